#include "link/tzkrs.h"

#include <algorithm>
#include <cctype>

namespace isp {

namespace {

// Splits a name into the part before its trailing digits and those digits.
std::pair<std::string_view, std::string_view> SplitTrailingNumber(std::string_view s) {
    // COM10 gives "COM" and "10"; without trailing digits the second part is empty.
    std::size_t i = s.size();
    while (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1]))) --i;
    return {s.substr(0, i), s.substr(i)};
}

// Compares two digit strings as numbers of any length.
int CompareDigits(std::string_view a, std::string_view b) {
    auto strip = [](std::string_view d) {
        while (d.size() > 1 && d.front() == '0') d.remove_prefix(1);
        return d;
    };
    a = strip(a);
    b = strip(b);
    // With leading zeros gone the longer string is the larger number, so nothing is converted and
    // nothing can overflow. Equal lengths compare by character, as in 12 against 15.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

}  // namespace

bool PortNameGreater(std::string_view a, std::string_view b) {
    const auto [pa, na] = SplitTrailingNumber(a);
    const auto [pb, nb] = SplitTrailingNumber(b);
    // COM2 and COM02 are equal here, neither being greater, so sorting leaves them in the order
    // they came.
    if (pa == pb && !na.empty() && !nb.empty()) return CompareDigits(na, nb) > 0;
    return a.compare(b) > 0;
}

void SortPortNames(std::vector<std::string>& names) {
    // Bubble sort: swaps only when the first is greater, so equal names keep
    // their order. Lists are a few hundred names at most.
    for (std::size_t end = names.size(); end > 1; --end) {
        bool swapped = false;
        for (std::size_t i = 0; i + 1 < end; ++i) {
            if (PortNameGreater(names[i], names[i + 1])) {
                std::swap(names[i], names[i + 1]);
                swapped = true;
            }
        }
        // A pass without a swap means the list is in order, so sorted input costs one pass.
        if (!swapped) break;
    }
}

std::vector<std::string> AcceleratorCaptions(const std::vector<std::string>& names) {
    // The remaining digits are shared by all names. COM1 takes the 1 and becomes COM&1, COM10 then
    // becomes COM1&0, and COM11 finds no digit left and stays plain.
    std::string digits = "1234567890";
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const auto& name : names) {
        std::string caption = name;
        for (std::size_t d = 0; d < digits.size(); ++d) {
            const auto at = caption.find(digits[d]);
            if (at == std::string::npos) continue;
            caption.insert(at, 1, '&');
            digits.erase(d, 1);
            break;
        }
        out.push_back(std::move(caption));
    }
    return out;
}

void TZKRS::ZKinit(bool accelerators) {
    RSdone();
    std::vector<std::string> list = backend_.ListPorts();
    SortPortNames(list);
    // The cut follows the sort, so the names dropped beyond kMaxPorts are the last in list order.
    count_ = static_cast<int>(std::min<std::size_t>(list.size(), kMaxPorts));
    list.resize(static_cast<std::size_t>(count_));

    selected_.clear();
    const std::vector<std::string> captions = accelerators ? AcceleratorCaptions(list) : list;
    // Index 0 stands for no port in both arrays, so button i and names_[i] belong together, while
    // the list itself is read at i - 1.
    buttons_.assign(static_cast<std::size_t>(count_) + 1, Button{});
    buttons_[0].caption = accelerators ? "&none" : "non&e";
    names_.assign(1, std::string());
    for (int i = 1; i <= count_; ++i) {
        buttons_[static_cast<std::size_t>(i)].caption = captions[static_cast<std::size_t>(i - 1)];
        names_.push_back(list[static_cast<std::size_t>(i - 1)]);
    }
    buttons_[0].checked = true;
}

const std::string& TZKRS::Name(int i) const {
    // Static because the caller receives a reference that must outlive this call.
    static const std::string kNone;  // immutable
    return (i >= 1 && i <= count_) ? names_[static_cast<std::size_t>(i)] : kNone;
}

bool TZKRS::PortExists(std::string_view name) {
    return backend_.Present(std::string(name));
}

void TZKRS::PumpBriefly() {
    for (int i = 0; i < 3; ++i) {
        pump_.ProcessMessages();
        clock_.SleepMs(8);
    }
    pump_.ProcessMessages();
}

void TZKRS::CheckAvail(bool all) {
    if (!buttons_.empty()) buttons_[0].enabled = true;
    for (int i = 1; i <= count_; ++i) {
        auto& b = buttons_[static_cast<std::size_t>(i)];
        if (all) {
            b.enabled = true;
            continue;
        }
        // Availability is found by really opening the port, at divisor 1 (115200 bit/s). This
        // overwrites LastOpenError, which afterwards tells of the last port probed.
        b.enabled = RSopen(names_[static_cast<std::size_t>(i)], 1, 'N');
        PumpBriefly();
        RSdone();
        PumpBriefly();
    }
    if (!all) {
        RSdone();
        PumpBriefly();
    }
}

void TZKRS::ZKdisable() {
    for (auto& b : buttons_) b.enabled = false;
}

void TZKRS::Click(int i) {
    if (i < 0 || i >= static_cast<int>(buttons_.size())) return;
    // A disabled button keeps the present choice, and the callback does not run.
    if (!buttons_[static_cast<std::size_t>(i)].enabled) return;
    for (std::size_t k = 0; k < buttons_.size(); ++k)
        buttons_[k].checked = (static_cast<int>(k) == i);
    PortClick();
}

void TZKRS::PortClick() {
    // With button 0 checked the loop finds nothing and the selection stays empty; the callback
    // runs all the same. A name given through SetSelected is replaced here.
    selected_.clear();
    for (int i = 1; i <= count_; ++i)
        if (buttons_[static_cast<std::size_t>(i)].checked)
            selected_ = names_[static_cast<std::size_t>(i)];
    if (clickCallback_) clickCallback_();
}

void TZKRS::Reset() {
    for (std::size_t k = 0; k < buttons_.size(); ++k) buttons_[k].checked = (k == 0);
    selected_.clear();
}

bool TZKRS::RSopen(const std::string& name, std::uint16_t divisor, char parity) {
    // The old port is closed before the arguments are checked, so a refused call also leaves no
    // port open.
    if (backend_.IsOpen()) RSdone();
    // A divisor of 0 names no speed; treat it as a port that cannot open.
    if (divisor == 0 || name.empty()) {
        lastOpenError_ = name.empty() ? "no port chosen" : "no speed";
        return false;
    }
    const char p = static_cast<char>(std::toupper(static_cast<unsigned char>(parity)));
    // Lower case is accepted, and a letter other than E or O means no parity.
    const char wire = (p == 'E' || p == 'O') ? p : 'N';
    // The divisor counts down from 115200: 12 gives 9600 bit/s.
    if (!backend_.Open(name, 115200u / divisor, wire)) {
        lastOpenError_ = backend_.LastOpenError();
        return false;
    }
    lastOpenError_.clear();
    baud_ = 115200u / divisor;
    // The estimate belonged to the previous port and must not delay the first exchange on this
    // one.
    lineBusy_ = false;
    backend_.SetDtr(false);
    backend_.SetRts(false);
    return true;
}

bool TZKRS::RSinit(std::uint16_t divisor, char parity) {
    // Bytes left over from an earlier port must not go out on the new one.
    fill_ = 0;
    if (selected_.empty()) {
        lastOpenError_ = "no port chosen";
        return false;
    }
    if (!RSopen(selected_, divisor, parity)) return false;
    // RSopen leaves both lines off, which is how a probe ends; a session turns them on.
    backend_.SetDtr(true);
    backend_.SetRts(true);
    return true;
}

bool TZKRS::RSread(std::uint8_t& b) {
    return backend_.IsOpen() && backend_.ReadByte(b);
}

void TZKRS::RSadd(std::span<const std::uint8_t> bytes) {
    if (!backend_.IsOpen()) return;
    for (const std::uint8_t b : bytes) {
        // A full buffer is written before the next byte is stored, so out_ is not overrun.
        // Starting empty, 1025 bytes cause one write of 1024 and leave one pending.
        if (fill_ >= kOutputSize) RSflush();
        out_[fill_++] = b;
    }
}

void TZKRS::RSadd(std::string_view bytes) {
    RSadd(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                        bytes.size()));
}

void TZKRS::RSflush() {
    if (!backend_.IsOpen() || fill_ == 0) return;
    // A port that is gone takes nothing more: the bytes are dropped.
    if (PortLost()) {
        fill_ = 0;
        return;
    }
    backend_.Write(std::span<const std::uint8_t>(out_.data(), fill_));
    const std::uint32_t now = clock_.TickUs();
    // New bytes queue behind those still leaving. If the line is free at 5000 and now is 4000, one
    // byte at 9600 bit/s moves the end to 6042. The signed difference keeps the order of nearby
    // times when the counter wraps.
    const std::uint32_t from =
        lineBusy_ && static_cast<std::int32_t>(lineFreeUs_ - now) > 0 ? lineFreeUs_ : now;
    lineFreeUs_ = from + LineUs(fill_);
    lineBusy_ = true;
    fill_ = 0;
}

std::uint32_t TZKRS::LineUs(std::uint32_t bytes) const {
    // 10 bits a byte (start, 8 data, stop), rounded up: the line is never
    // thought faster than it is.
    if (baud_ == 0) return 0;
    // The product needs 64 bits: a full buffer gives 10,240,000,000. One byte at 9600 bit/s takes
    // 1041.67, rounded up to 1042.
    return static_cast<std::uint32_t>((std::uint64_t{bytes} * 10'000'000 + baud_ - 1) / baud_);
}

std::uint32_t TZKRS::UsUntilLineFree() const {
    if (!lineBusy_) return 0;
    const auto left = static_cast<std::int32_t>(lineFreeUs_ - clock_.TickUs());
    return left > 0 ? static_cast<std::uint32_t>(left) : 0;
}

void TZKRS::RSwrite(std::span<const std::uint8_t> bytes) {
    RSadd(bytes);
    RSflush();
}

void TZKRS::RSwrite(std::string_view bytes) {
    RSadd(bytes);
    RSflush();
}

std::uint16_t TZKRS::RSclear(std::uint16_t ms) {
    const std::uint16_t t0 = static_cast<std::uint16_t>(clock_.TickMs());
    std::uint16_t elapsed = 0;
    do {
        std::uint8_t discard = 0;
        if (!RSread(discard)) {
            pump_.ProcessMessages();
            // Nothing waiting: sleep until input or the end of the drain
            // (50 ms at most, so the window's messages are served).
            if (elapsed < ms)
                pump_.WaitForInputUs(std::min<std::uint32_t>(ms - elapsed, 50) * 1000);
        }
        elapsed = static_cast<std::uint16_t>(static_cast<std::uint16_t>(clock_.TickMs()) - t0);
        // A port that is gone ends the drain: the next wait step ends the
        // operation.
        if (PortLost()) break;
    } while (elapsed < ms);
    drainedMs_ += elapsed;
    return elapsed;
}

bool TZKRS::RSgetCTS() {
    return backend_.IsOpen() && backend_.Cts();
}
void TZKRS::RSsetDTR() {
    if (backend_.IsOpen()) backend_.SetDtr(true);
}
void TZKRS::RSclrDTR() {
    if (backend_.IsOpen()) backend_.SetDtr(false);
}
void TZKRS::RSsetRTS() {
    if (backend_.IsOpen()) backend_.SetRts(true);
}
void TZKRS::RSclrRTS() {
    if (backend_.IsOpen()) backend_.SetRts(false);
}

// Repeated calls do no harm. Nothing is flushed here, so queued bytes go out only if RSflush comes
// first.
void TZKRS::RSdone() {
    if (backend_.IsOpen()) backend_.Close();
}

}  // namespace isp
