#include "sim/device.h"
#include "sim/line_device.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <numeric>

#include "common/device_constants.h"
#include "common/device_sets.h"
#include "common/hex_text.h"
#include "common/loader_commands.h"
#include "firmware/catalogue.h"
#include "sim/entry_devices.h"

namespace isp::sim {

namespace {

// How long a module that finishes by itself takes after the end command
// (longer than the tool's pause before it listens again).
constexpr std::uint32_t kCompletionMs = 4000;
// How long code 40's update program takes to replace its boot loader.
constexpr std::uint32_t kLoaderUpdateMs = 2000;

struct CompletionSignal {
    std::uint32_t baud;
    std::string_view text;
};

// What a module that finishes the update by itself says when it is done,
// and at what speed.
std::optional<CompletionSignal> CompletionSignalOf(std::uint16_t code) {
    if (InSet(code, sets::kSaysRunWhenDone)) return CompletionSignal{115200, "run"};
    if (InSet(code, sets::kSaysReadyMarkWhenDone)) return CompletionSignal{19200, "?"};
    if (InSet(code, sets::kSaysRdyWhenDone)) return CompletionSignal{115200, "rdy"};
    return std::nullopt;
}

}  // namespace

namespace {

constexpr std::array<std::uint32_t, 11> kCommonBauds{1200,  2400,  4800,  6400,  9600,  14400,
                                                     19200, 28800, 38400, 57600, 115200};

// Every valid boot-loader command is one of these (first message byte).
constexpr std::uint8_t kTiming = 0x8A;
using cmd::kBlankCheck;
using cmd::kEraseNew;
using cmd::kEraseOld;
using cmd::kWriteNew;
using cmd::kWriteOld;
constexpr std::uint8_t kKeyD = 0xCC;  // byte-reversed key pairs and finishing keys

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<std::uint32_t> BaudOfSpeedWord(std::uint16_t word, std::uint32_t clockHz) {
    const std::uint32_t reload = 65536u - word;
    if (word == 0 || clockHz == 0) return std::nullopt;
    const double baud = static_cast<double>(clockHz) / 32.0 / reload;
    for (const std::uint32_t b : kCommonBauds)
        if (std::abs(baud - b) <= 0.03 * b) return b;
    return std::nullopt;
}

std::optional<std::uint32_t> BaudOfSpeedCommand(std::uint8_t b1, std::uint8_t b2) {
    // data bytes        line speed
    struct Setting {
        std::uint8_t b1, b2;
        std::uint32_t baud;
    };
    constexpr std::array<Setting, 9> kSettings{{
        {0x00, 0x4E, 6400},   // keypad bus modules
        {0x00, 0x1A, 19200},  // divider 499200 / value, high byte first
        {0x00, 0x0D, 38400},
        {0x0B, 0x08, 115200},  // fast modules (also the word 0x080B)
        {0x01, 0x34, 19200},   // the 199 expander on RS-232
        {0xF6, 0xFF, 38400},   // timer reload words, low byte first
        {0xF3, 0xFF, 57600},
        {0xD9, 0xFF, 9600},
        {0x0F, 0xDD, 57600},
    }};
    for (const Setting& s : kSettings)
        if (s.b1 == b1 && s.b2 == b2) return s.baud;
    return std::nullopt;
}

// Written from the boot loader's side by layout group, independent of the
// tool's ready-text column on purpose, so the two check each other.
std::string ReadyTextOf(std::uint32_t layout) {
    const LayoutInfo* info = ClassifyLength(layout);
    if (info == nullptr) return "ISP ready";
    if (layout == 524'292) return "SP-Ready";
    switch (info->group) {
        case LayoutGroup::OptionByte:
        case LayoutGroup::HeadTag:
            return "ISP READY";
        case LayoutGroup::Classic:
            return "ISP ready";
        default:
            return layout == 262'088 || layout == 1'266'868 ? "ISP ready" : "ISP-Ready";
    }
}

namespace {
DeviceConfig WithCodeDefaults(DeviceConfig c) {
    ApplyCodeDefaults(c);
    return c;
}
}  // namespace

VirtualDevice::VirtualDevice(DeviceConfig config)
    : config_(WithCodeDefaults(std::move(config))),
      flash_(FlashLayoutOf(config_.layout).value_or(*FlashLayoutOf(29'636))) {
    if (!FlashLayoutOf(config_.layout))
        error_ = "layout " + std::to_string(config_.layout) + " is not one of the 28 layouts";
    else if (!config_.flash.empty() && !flash_.Load(config_.flash))
        error_ = "the flash image holds " + std::to_string(config_.flash.size()) +
                 " bytes; layout " + std::to_string(config_.layout) + " needs " +
                 std::to_string(flash_.Bytes().size());
    const std::string& v = config_.loaderVersion;
    if (v.size() != 4 || !IsDigit(v[0]) || v[1] != '.' || !IsDigit(v[2]) || !IsDigit(v[3]))
        error_ = "the boot-loader version must read d.dd, not \"" + v + "\"";
    refuseLeft_ = config_.faults.refuseNext;
    keyOffersToRefuse_ = config_.faults.refuseKeyOffers;
    exchange_ = SeedExchangeResponder(config_.greeting.value_or(GreetingOf(config_.deviceCode)),
                                      config_.seedFaults);
    deviceBaud_ = config_.startInLoader ? config_.loaderBaud : config_.entryBaud;
    if (config_.startInLoader) mode_ = Mode::Loader;
    announceOnOpen_ = config_.startInLoader;
}

void VirtualDevice::Note(const std::string& line) const {
    if (trace_) trace_->Line(line);
}

bool VirtualDevice::SpeedsMatch() const {
    return toolBaud_ == 0 || toolBaud_ == deviceBaud_;
}

void VirtualDevice::LineSpeed(std::uint32_t baud, std::uint32_t now) {
    toolBaud_ = baud;
    decoder_.Abort();
    // A device the user restarts by hand comes up in its boot loader again
    // for the next session (the tool talking to its firmware at the
    // firmware's own speed right after the update is not a next session).
    const bool firmwareService =
        (HasSerialNumber(config_.deviceCode) || OffersDefaults(config_.deviceCode)) &&
        baud == FirmwareBaudOf(config_);
    // Nor is the tool listening for a module that is still finishing its
    // update by itself.
    const bool completing = completingUntil_ != 0 && !TickReached(completingUntil_, now);
    if (mode_ == Mode::Finished && config_.startInLoader && !firmwareService && !completing) {
        mode_ = Mode::Loader;
        textTail_.clear();
        registers_.Restarted();
        deviceBaud_ = config_.loaderBaud;
        announceOnOpen_ = true;
    }
    // The running firmware listens at its entry speed and at its own speed.
    if (mode_ != Mode::Loader && (baud == config_.entryBaud || baud == FirmwareBaudOf(config_)))
        deviceBaud_ = baud;
    // A device restarted into its boot loader announces itself once the
    // line is up at its speed (a pseudo-terminal's own speed before the tool
    // sets it up, or a reopen on the way to another speed, is not that).
    if (announceOnOpen_ && mode_ == Mode::Loader && baud == config_.loaderBaud) {
        announceOnOpen_ = false;
        Greet(config_.readyMarkMs, now);
    }
    LineOpened(baud, now);
}

void VirtualDevice::Hear(std::span<const std::uint8_t> bytes, std::uint32_t now) {
    for (std::uint8_t x : bytes) {
        ++heard_;
        if (config_.faults.dropEvery != 0 && heard_ % config_.faults.dropEvery == 0) continue;
        if (config_.faults.garbleEvery != 0 && heard_ % config_.faults.garbleEvery == 0)
            x = static_cast<std::uint8_t>(~x);
        // At another line speed the device's receiver makes nothing of it.
        if (!SpeedsMatch()) continue;
        unwrapped_.clear();
        envelope_.Feed(x, unwrapped_);
        for (const std::uint8_t b : unwrapped_) HearPayload(b, now);
    }
}

void VirtualDevice::HearPayload(std::uint8_t x, std::uint32_t now) {
    switch (mode_) {
        case Mode::Application:
            HearInFirmware(x, now);
            break;
        case Mode::Loader:
            HearInLoader(x, now);
            break;
        case Mode::Finished:  // restarted: the new firmware runs
            HearInFirmware(x, now);
            break;
    }
}

// The firmware answers its service commands at its own speed and takes its
// entry at the entry speed.
void VirtualDevice::HearInFirmware(std::uint8_t x, std::uint32_t now) {
    const std::uint32_t own = FirmwareBaudOf(config_);
    if (deviceBaud_ == own) {
        const std::vector<std::uint8_t> answer = firmware_.Hear(x);
        if (!answer.empty()) Say(answer, config_.replyMs, now);
        if (own != config_.entryBaud) return;
    }
    HearInApplication(x, now);
}

void VirtualDevice::Say(std::span<const std::uint8_t> bytes, std::uint32_t delayMs,
                        std::uint32_t now) {
    if (config_.faults.silent) return;
    // Answers leave in order: none before the one queued last (a write
    // heard during a long erase is answered after the erase's '+', and a
    // second erase takes its own time after the first).
    std::uint32_t at = now + delayMs;
    if (busy_ && TickReached(at, busyUntil_)) at = busyUntil_;
    for (std::uint8_t b : envelope_.Wrap(bytes)) {
        ++said_;
        if (config_.faults.garbleReplyEvery != 0 && said_ % config_.faults.garbleReplyEvery == 0)
            b = static_cast<std::uint8_t>(~b);
        out_.push_back({at, b, 0});
    }
    busy_ = true;
    busyUntil_ = at;
    OwnTime(now, at);
}

void VirtualDevice::OwnTime(std::uint32_t now, std::uint32_t until) {
    const std::uint32_t from = TickReached(ownUntil_, now) ? now : ownUntil_;
    if (TickReached(until, from)) return;
    ownMs_ += until - from;
    ownUntil_ = until;
}

void VirtualDevice::Say(std::uint8_t b, std::uint32_t delayMs, std::uint32_t now) {
    Say(std::span<const std::uint8_t>(&b, 1), delayMs, now);
}

void VirtualDevice::ChangeSpeedAfterReply(std::uint32_t baud, std::uint32_t now) {
    // Right behind the acknowledgement just queued.
    const std::uint32_t at = busy_ ? busyUntil_ : now;
    out_.push_back({at, 0, baud});
}

void VirtualDevice::Collect(std::uint32_t now, std::vector<std::uint8_t>& out) {
    while (!out_.empty() && TickReached(out_.front().due, now)) {
        const Out o = out_.front();
        out_.pop_front();
        if (o.newBaud != 0) {
            deviceBaud_ = o.newBaud;
            decoder_.Abort();
            Note("line speed " + std::to_string(o.newBaud));
            continue;
        }
        if (SpeedsMatch()) out.push_back(o.byte);
    }
    if (out_.empty() && busy_ && TickReached(busyUntil_, now)) busy_ = false;
}

std::optional<std::uint32_t> VirtualDevice::NextDue() const {
    if (out_.empty()) return std::nullopt;
    return out_.front().due;
}

void VirtualDevice::StartLoader(std::uint32_t baud, std::uint32_t now, std::uint32_t restartMs) {
    mode_ = Mode::Loader;
    decoder_ = LoaderFrameDecoder{};  // a fresh boot loader: no key yet
    textTail_.clear();
    registers_.Restarted();
    Note("boot loader at " + std::to_string(baud) + " bit/s");
    out_.push_back({now, 0, baud});
    Greet(config_.readyMarkMs + restartMs, now);
}

void VirtualDevice::Greet(std::uint32_t delayMs, std::uint32_t now) {
    decoder_ = LoaderFrameDecoder{};
    const SeedExchangeResponder::Greeting g = exchange_.Start();
    Say(g.first, delayMs, now);
    // The repeat comes after a gap, whatever else is queued.
    if (config_.faults.silent) return;
    for (const std::uint8_t b : g.repeat)
        out_.push_back({now + delayMs + SeedExchangeResponder::kRepeatAfterMs, b, 0});
}

void VirtualDevice::HearInExchange(std::uint8_t x, std::uint32_t now) {
    const SeedExchangeResponder::Step step = exchange_.Feed(x, now);
    if (!step.say.empty()) Say(step.say, config_.replyMs, now);
    if (!step.ready) return;
    // The expanders' link is never scrambled (the 199 on RS-232 agrees a key
    // all the same).
    if (const auto key = exchange_.AgreedKey(); key && !IsBusExpander(config_.deviceCode))
        decoder_.SetKey(*key);
    Note("seed exchange done");
    Say('?', config_.readyMarkMs, now);
}

void VirtualDevice::SwitchMode(Mode m) {
    if (m == mode_) return;
    mode_ = m;
    decoder_ = LoaderFrameDecoder{};
    textTail_.clear();
    registers_.Restarted();
}

void VirtualDevice::HearBusMessage(std::span<const std::uint8_t> m, std::uint32_t now) {
    if (mode_ != Mode::Loader) return;
    ++count_.frames;
    Command(m, now);
}

bool VirtualDevice::NewCommandSet() const {
    return config_.loaderVersion[0] >= '5';
}

void VirtualDevice::HearInLoader(std::uint8_t x, std::uint32_t now) {
    // The handshake text arrives raw; it holds no 0x00, so it never disturbs
    // the frame decoder.
    textTail_.push_back(static_cast<char>(x));
    const std::string_view start = cmd::kStartText;
    if (textTail_.size() > start.size()) textTail_.erase(0, textTail_.size() - start.size());
    if (textTail_ == start) {
        textTail_.clear();
        exchange_.Abandon();  // the tool skipped the exchange
        const std::string ready = config_.faults.readyText.value_or(ReadyTextOf(config_.layout));
        Note("ready text " + ready);
        Say(AsBytes(ready), config_.replyMs, now);
        return;
    }
    if (exchange_.Active()) return HearInExchange(x, now);
    switch (decoder_.Feed(x)) {
        case LoaderFrameDecoder::Event::Frame:
            ++count_.frames;
            Command(decoder_.Message(), now);
            break;
        case LoaderFrameDecoder::Event::BadCheck:
            ++count_.badChecks;
            Note("frame with a bad check: no answer");
            break;
        case LoaderFrameDecoder::Event::KeyReset:
            ++count_.keyResets;
            break;
        case LoaderFrameDecoder::Event::None:
            break;
    }
}

void VirtualDevice::Command(std::span<const std::uint8_t> m, std::uint32_t now) {
    if (trace_ && trace_->On()) {
        std::string line = "rx frame";
        for (const std::uint8_t b : m) line += " " + HexByte(b);
        Note(line);
    }
    if (m.empty()) return Refuse(now);
    const std::uint8_t op = m[0];
    // The key offer is always taken: it is how the tool gets back in step.
    if (op == kKeyOffer && m.size() == 5 && !decoder_.Scrambling()) {
        decoder_.SetKey(std::uint32_t{m[1]} | std::uint32_t{m[2]} << 8 | std::uint32_t{m[3]} << 16 |
                        std::uint32_t{m[4]} << 24);
        ++count_.keyOffers;
        if (keyOffersToRefuse_ > 0) {
            --keyOffersToRefuse_;
            ++count_.refused;
            return Refuse(now);
        }
        return Ack(config_.replyMs, now);
    }
    if (refuseLeft_ > 0) {
        --refuseLeft_;
        ++count_.refused;
        return Refuse(now);
    }
    const std::size_t addrLen = flash_.AddressLength();
    const bool newSet = NewCommandSet();
    if (op == 'Y' && m.size() == 1) return AnswerVersion(now);
    if (op == 'W' && m.size() == 1) return AnswerTag(now);
    if ((op == 'L' || op == 'C') && m.size() == 1 + addrLen) {
        const auto block = flash_.BlockAt(m.subspan(1));
        if (!block) return Refuse(now);
        return Say(flash_.BlockCheck(*block), config_.replyMs, now);
    }
    if (op == (newSet ? kWriteNew : kWriteOld) && m.size() == 1 + addrLen + kBlockLength) {
        const auto block = flash_.BlockAt(m.subspan(1, addrLen));
        if (!block) return Refuse(now);
        // The modules that are written without an erase keep the image in a
        // memory that takes each block as it comes.
        if (InSet(config_.deviceCode, sets::kNoEraseStep))
            flash_.Store(*block, m.subspan(1 + addrLen).first<128>());
        else
            flash_.Write(*block, m.subspan(1 + addrLen).first<128>());
        ++count_.writes;
        return Ack(config_.writeMs, now);
    }
    if (op == (newSet ? kEraseNew : kEraseOld) && m.size() == 1) {
        flash_.Erase();
        ++count_.erases;
        Note("erasing for " + std::to_string(config_.eraseMs) + " ms");
        return Ack(config_.eraseMs, now);
    }
    if (op == kBlankCheck && m.size() == 1) return BlankCheck(now);
    if ((op == kTiming && m.size() == 3) || (op == 'Z' && m.size() == 2 && m[1] == 0x08))
        return Ack(config_.replyMs, now);
    if (op == ':' && m.size() == 3) {
        const auto baud = BaudOfSpeedCommand(m[1], m[2]);
        if (!baud) return Refuse(now);
        Ack(config_.replyMs, now);
        return ChangeSpeedAfterReply(*baud, now);
    }
    if (op == kEndCommand && m.size() == 1) {
        Ack(config_.replyMs, now);
        mode_ = Mode::Finished;
        Note("end of ISP mode");
        // Code 40's boot loaders before 1.09 are replaced by the update
        // program just written: run at the end command, it installs boot
        // loader 1.09 and restarts into it, which greets like any restarted
        // boot loader. The update program stays in the program memory.
        if (config_.deviceCode == 40 && config_.loaderVersion < "1.09" && count_.writes != 0) {
            config_.loaderVersion = "1.09";
            StartLoader(config_.loaderBaud, now, kLoaderUpdateMs);
            return;
        }
        // A module that finishes the update by itself says so on its line
        // when it is done.
        if (const auto done = CompletionSignalOf(config_.deviceCode)) {
            completingUntil_ = now + kCompletionMs;
            // The '?' is its boot loader's: it has restarted into it.
            if (done->text == "?") {
                StartLoader(done->baud, now, kCompletionMs);
                return;
            }
            ChangeSpeedAfterReply(done->baud, now);
            Say(std::span<const std::uint8_t>(
                    reinterpret_cast<const std::uint8_t*>(done->text.data()), done->text.size()),
                kCompletionMs, now);
            if (done->text == "rdy") {
                // Then it restarts into its boot loader, which greets again.
                StartLoader(config_.loaderBaud, now, kCompletionMs);
                return;
            }
            // Then the new firmware runs at its own line speed.
            out_.push_back({now + kCompletionMs, 0, config_.entryBaud});
            return;
        }
        ChangeSpeedAfterReply(config_.entryBaud, now);  // the firmware's own line speed
        return;
    }
    // The region record and the option registers of the chip.
    if (auto a = registers_.Command(m)) {
        if (!a->bytes.empty()) Say(a->bytes, config_.replyMs, now);
        return Restart(a->after, now);
    }
    // Option registers of the head-tag chips: the unlock keys, then "5".
    if ((op == '8' && m.size() == 2 && m[1] == 0x56) ||
        (op == '6' && m.size() == 2 && m[1] == 0xAE))
        return Ack(config_.replyMs, now);
    if (op == '5' && m.size() == 1) {
        const std::array<std::uint8_t, 3> reply{5, config_.optionRegisters[0],
                                                config_.optionRegisters[1]};
        return Say(reply, config_.replyMs, now);
    }
    // Flash keys and key steps ('(' and 'T' pairs, 0xCC pairs), the chips'
    // finishing commands ("2", 0xCC 'V' 0xAE) and the pre- and post-write
    // commands (0x1D) are taken as they come.
    if (op == '(' || op == 'T' || op == kKeyD || op == 0x1D || (op == '2' && m.size() == 1))
        return Ack(config_.replyMs, now);
    Refuse(now);
}

void VirtualDevice::Restart(ChipRegisters::After how, std::uint32_t now) {
    if (how == ChipRegisters::After::Nothing) return;
    registers_.Restarted();
    decoder_ = LoaderFrameDecoder{};
    textTail_.clear();
    // A device that starts in its boot loader does so after any restart.
    if (how == ChipRegisters::After::RestartToLoader || config_.startInLoader) {
        mode_ = Mode::Loader;
        announceOnOpen_ = true;
        ChangeSpeedAfterReply(config_.loaderBaud, now);
        Note("restarting into the boot loader at " + std::to_string(config_.loaderBaud) + " bit/s");
        return;
    }
    // Otherwise the firmware runs and waits for its entry again.
    mode_ = Mode::Application;
    ChangeSpeedAfterReply(config_.entryBaud, now);
    Note("restarting: the firmware runs");
}

void VirtualDevice::AnswerVersion(std::uint32_t now) {
    const std::string& v = config_.loaderVersion;
    const std::uint16_t code = config_.reportedCode.value_or(config_.deviceCode);
    std::vector<std::uint8_t> r;
    auto withSum = [&r] {
        r.push_back(static_cast<std::uint8_t>(std::accumulate(r.begin(), r.end(), 0u)));
    };
    const auto hi = static_cast<std::uint8_t>(code >> 8), lo = static_cast<std::uint8_t>(code);
    switch (config_.versionShape) {
        case VersionShape::Old103:
            r = {'1', '0', '3', 0x94};
            break;
        case VersionShape::LowerV:
            r = {'v', std::uint8_t(v[0]), '.', std::uint8_t(v[2]), std::uint8_t(v[3])};
            withSum();
            break;
        case VersionShape::W:
            r = {'W', std::uint8_t(v[0]), '.', std::uint8_t(v[2]), std::uint8_t(v[3]), lo};
            withSum();
            break;
        case VersionShape::Y:
            r = {'Y', std::uint8_t(v[0]), '.', std::uint8_t(v[2]), std::uint8_t(v[3]), hi, lo};
            withSum();
            break;
        case VersionShape::UpperV: {
            const std::uint8_t x = static_cast<std::uint8_t>(now), y = 0x5A;
            r = {'V',
                 std::uint8_t(v[0]),
                 '.',
                 std::uint8_t(v[2]),
                 std::uint8_t(v[3]),
                 hi,
                 lo,
                 x,
                 y,
                 static_cast<std::uint8_t>(~x),
                 static_cast<std::uint8_t>(~y)};
            break;
        }
    }
    Say(r, config_.replyMs, now);
}

void VirtualDevice::AnswerTag(std::uint32_t now) {
    const auto tag = PatchTag(flash_.Tag(), config_.faults.tagCode, config_.faults.tagLanguage);
    std::array<std::uint8_t, 65> r{};
    std::copy(tag.begin(), tag.end(), r.begin());
    r[64] = static_cast<std::uint8_t>(std::accumulate(tag.begin(), tag.end(), 13u));
    Say(r, config_.replyMs, now);
}

void VirtualDevice::BlankCheck(std::uint32_t now) {
    const std::uint32_t dots = std::max<std::uint32_t>(config_.blankCheckDots, 1);
    const std::uint32_t step = std::max<std::uint32_t>(config_.blankCheckMs / dots, 1);
    for (std::uint32_t i = 0; i < dots; ++i) Say('.', step, busy_ ? busyUntil_ : now);
    Say(flash_.Blank() ? '+' : '-', step, busy_ ? busyUntil_ : now);
}

PhraseEntryDevice::PhraseEntryDevice(DeviceConfig config)
    : VirtualDevice(std::move(config)), phrase_(dc::EntryPhrase16(config_.deviceCode)) {}

void PhraseEntryDevice::HearInApplication(std::uint8_t x, std::uint32_t now) {
    if (phrase_.empty()) return;
    tail_.push_back(static_cast<char>(x));
    if (tail_.size() > phrase_.size() + 2) tail_.erase(0, tail_.size() - phrase_.size() - 2);
    if (tail_.size() != phrase_.size() + 2 || tail_.compare(0, phrase_.size(), phrase_) != 0)
        return;
    const auto word = static_cast<std::uint16_t>(static_cast<std::uint8_t>(tail_[16]) |
                                                 static_cast<std::uint8_t>(tail_[17]) << 8);
    tail_.clear();
    const auto baud = BaudOfSpeedWord(word, config_.clockHz);
    if (!baud) {
        Note("entry phrase with a speed word this clock cannot make: " +
             HexByte(static_cast<std::uint8_t>(word >> 8)) +
             HexByte(static_cast<std::uint8_t>(word)));
        return;
    }
    StartLoader(*baud, now);
}

}  // namespace isp::sim
