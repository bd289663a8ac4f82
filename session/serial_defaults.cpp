#include "session/serial_defaults.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "common/device_constants.h"
#include "common/device_sets.h"
#include "common/hex_text.h"
#include "link/byte_buffer.h"
#include "link/exchange.h"
#include "link/framing.h"
#include "session/entry.h"
#include "session/step_io.h"

namespace isp {

namespace {

// ---- Default settings ----

constexpr std::string_view kDefaultsQuery = dc::DefaultsQuery;
constexpr std::string_view kDefaultsReady = dc::DefaultsReady;
constexpr std::string_view kDefaultsRestore = dc::DefaultsRestore;
constexpr std::string_view kDefaultsDoneHead = dc::DefaultsDoneHead;
constexpr std::string_view kLineEnd = "\r\n";
// The firmware is looked for at 19200, 9600 and 4800 bit/s in turn.
constexpr std::array<std::uint16_t, 3> kDefaultsDivisors{divisor::k19200, divisor::k9600,
                                                         divisor::k4800};
// 42 attempts over three speeds make 14 full rounds.
constexpr int kDefaultsAttempts = 42;
constexpr int kRestoreTries = 3;
constexpr std::uint16_t kDefaultsDrainMs = 100;
constexpr std::uint32_t kDefaultsReplyMs = 1200;
constexpr std::uint32_t kRestoreReplyMs = 12000;
// The pause after the restore: a countdown of 1000 run down to 750.
constexpr std::uint32_t kAfterRestoreMs = 1000;
constexpr std::uint32_t kAfterRestoreEndMs = 750;
constexpr std::string_view kLowestDefaultsVersion = "09";
// Bounds the text when no '$' arrives. Further bytes are dropped until the next '$' empties it.
constexpr std::size_t kTextLimit = 255;

// ---- Serial number ----

constexpr int kSerialReadTries = 7;
constexpr std::uint32_t kSerialReplyMs = 1000;
constexpr std::uint16_t kSerialDrainMs = 60;
constexpr std::size_t kSerialComparedBytes = 14;
constexpr std::uint32_t kComplementMask = dc::SerialComplementMask;
constexpr std::string_view kWriteAck = dc::SerialWriteAck;

// Adds a byte of the firmware's text answers: a '$' starts a new answer.
void AddTextByte(std::string& text, std::uint8_t b) {
    // The '$' itself is stored after the clearing, so noise before an answer vanishes: "xx$82"
    // leaves "$82".
    if (b == '$') text.clear();
    if (text.size() < kTextLimit) text.push_back(static_cast<char>(b));
}

// Collects text answers for `ms` until `done` takes the text; false when
// the wait ran down or Stop came first.
template <typename Done>
bool CollectText(LinkEnv& link, std::uint32_t ms, Done done) {
    SessionState& s = link.s;
    std::string text;
    s.WaitCountdownMs = ms;
    do {
        Pace(link);
        std::uint8_t b = 0;
        while (GetByte(link, b)) {
            AddTextByte(text, b);
            // Tested after each byte, so the wait ends on the byte that completes the answer. Each
            // call starts with empty text, and half an answer from an earlier call is not carried
            // over.
            if (done(text)) return true;
        }
    } while (WaitGoesOn(s));
    return false;
}

// Reads hex digits of either case, highest first: "01E240" gives 123456. One bad digit voids the
// field. Eight digits fill the result; a longer field would lose its top digits.
std::optional<std::uint32_t> HexField(std::span<const std::uint8_t> digits) {
    std::uint32_t v = 0;
    for (const std::uint8_t d : digits) {
        std::uint32_t x = 0;
        if (d >= '0' && d <= '9')
            x = d - '0';
        else if (d >= 'A' && d <= 'F')
            x = d - 'A' + 10u;
        else if (d >= 'a' && d <= 'f')
            x = d - 'a' + 10u;
        else
            return std::nullopt;
        v = v << 4 | x;
    }
    return v;
}

}  // namespace

std::string DefaultsCode(Random& random) {
    std::string code;
    do {
        code.clear();
        // Next(26) has to stay within 0..25 for the result to be a letter. A repeated letter
        // discards the whole code, not just that letter: "abca" is drawn again.
        for (int i = 0; i < 4; ++i) code.push_back(static_cast<char>('a' + random.Next(26)));
    } while (code[0] == code[1] || code[0] == code[2] || code[0] == code[3] || code[1] == code[2] ||
             code[1] == code[3] || code[2] == code[3]);
    return code;
}

bool RestoreDefaultsProc(SessionEnv& env) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    LinkEnv link = env.Link();
    bool found = false;
    for (int a = 0; a < kDefaultsAttempts && !found && !s.StopRequested; ++a) {
        ctx.ui.ZKprogress(a, kDefaultsAttempts - 1, 1);
        // Attempts 0, 1 and 2 use 19200, 9600 and 4800, and attempt 3 starts over at 19200. A
        // match ends the loop before the next opening, so the port stays at the speed that worked
        // for the restore command.
        OpenAt(env, kDefaultsDivisors[static_cast<std::size_t>(a) % kDefaultsDivisors.size()]);
        ctx.ports->RSclear(kDefaultsDrainMs);
        SendRaw(link, AsBytes(kDefaultsQuery), 0);
        ctx.ports->RSclear(0);
        found = CollectText(link, kDefaultsReplyMs,
                            [](const std::string& t) { return t == kDefaultsReady; });
    }
    bool restored = false;
    // Does not run at all when the search failed, and the result is then false. Each try may wait
    // 12 seconds, so three tries take up to about 36.
    for (int i = 0; found && i < kRestoreTries && !restored && !s.StopRequested; ++i) {
        Pace(link);
        SendRaw(link, AsBytes(kDefaultsRestore), 0);
        ctx.ports->RSclear(0);
        // Waits for the complete line: "$8F" with more text is not accepted until CR LF has come.
        // A late "$8295" answer fails the head test.
        restored = CollectText(link, kRestoreReplyMs, [](const std::string& t) {
            return t.starts_with(kDefaultsDoneHead) && t.size() > kDefaultsDoneHead.size() &&
                   t.ends_with(kLineEnd);
        });
    }
    // Reached on success, failure and Stop alike, since neither loop returns early.
    ctx.ports->RSdone();
    return restored;
}

bool DefaultsApply(std::uint16_t deviceCode, std::string_view fileVersion) {
    if (!OffersDefaults(deviceCode)) return false;
    // Firmware from version x.09 on takes the defaults command.
    const std::string_view minor =
        fileVersion.size() > 4 ? fileVersion.substr(4, 2) : std::string_view();
    return minor >= kLowestDefaultsVersion;
}

void OfferDefaults(SessionEnv& env) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    if (!DefaultsApply(s.DeviceCode, ctx.loader.FileVersion.view())) return;

    if (!s.RestoreDefaults && !s.AutoMode) {
        ctx.ui.RaiseMainWindow();
        const std::string code = DefaultsCode(ctx.random);
        const std::string prompt =
            "Restore default settings ?  If yes, enter the following text (4 chars): " + code + ".";
        for (;;) {
            const auto typed = ctx.ui.InputText("Restoring default settings", prompt, "");
            if (!typed) break;
            if (*typed == code) {
                s.RestoreDefaults = true;
                break;
            }
        }
    }
    if (!s.RestoreDefaults) return;
    ctx.ui.ZKadd("Restoring default settings");
    if (RestoreDefaultsProc(env))
        ctx.ui.ZKstatus("ok", 0, 0);
    else
        ctx.ui.ZKstatus("ERROR", 0, 9);
    // The firmware takes a moment to settle on its new settings.
    LinkEnv link = env.Link();
    s.WaitCountdownMs = kAfterRestoreMs;
    while (s.WaitCountdownMs >= kAfterRestoreEndMs && !s.StopRequested) Pace(link);
    s.RestoreDefaults = false;
}

bool SerialRecord::Valid() const {
    // For serial 123456 (01E240) the complement must be FE1DBF. Serial 0 is refused even with a
    // matching complement.
    return (serial ^ kComplementMask) == complement && serial >= 1 && serial <= kSerialMax;
}

std::optional<SerialRecord> ParseSerialRecord(std::span<const std::uint8_t> r) {
    // The length is tested first, which makes the indexing after it valid. The layout is 2 + 6 + 6
    // + 8 + 1 = 23 bytes, with the CR at index 22.
    if (r.size() != kSerialRecordLength || r[0] != '#' || r[1] != '+' || r[22] != '\r')
        return std::nullopt;
    const auto serial = HexField(r.subspan(2, 6));
    const auto complement = HexField(r.subspan(8, 6));
    const auto guard = HexField(r.subspan(14, 8));
    if (!serial || !complement || !guard) return std::nullopt;
    // The complement is not compared here. A well-formed record with a wrong one is still
    // returned, so the caller can tell an invalid number from an unreadable one.
    return SerialRecord{*serial, *complement, *guard};
}

std::array<std::uint8_t, kSerialWriteLength> SerialWriteRecord(std::uint32_t serial,
                                                               std::uint32_t guardNext) {
    const std::string text =
        std::string(dc::SerialWriteHead) + HexDigits(serial & kComplementMask, 6) +
        HexDigits((serial ^ kComplementMask) & kComplementMask, 6) + HexDigits(guardNext, 8) + "\r";
    std::array<std::uint8_t, kSerialWriteLength> out{};
    std::copy_n(text.begin(), kSerialWriteLength, out.begin());
    return out;
}

std::optional<std::uint32_t> ParseSerialNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The end check refuses trailing characters such as "12x". Signs, leading blanks and values
    // beyond 32 bits are refused as well, while leading zeros pass.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (n < 1 || n > kSerialMax) return std::nullopt;
    return n;
}

SetSnRequest ParseSetSn(std::string_view p) {
    static constexpr std::string_view kSetSn = "SetSN";
    SetSnRequest r;
    if (!p.starts_with(kSetSn)) return r;
    if (p == kSetSn) {
        r.ask = true;
    } else if (p[kSetSn.size()] == '=') {
        // A number out of range, as in "SetSN=0", leaves both fields unset, so the request counts
        // as none. Text such as "SetSNx" does the same.
        r.write = ParseSerialNumber(p.substr(kSetSn.size() + 1));
    }
    return r;
}

namespace {

// Up to seven reads, each at 4800 bit/s; a read counts when its first 14
// bytes repeat those of the read before, so at least two are needed.
// Nothing when unreadable or on Stop.
std::optional<SerialRecord> ReadSerialNumber(SessionEnv& env) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    LinkEnv link = env.Link();
    static constexpr std::array<std::uint8_t, 4> kQuery{0xFF, '#', '?', '\r'};
    std::vector<std::uint8_t> previous;
    for (int t = 0; t < kSerialReadTries; ++t) {
        OpenAt(env, divisor::k4800);
        ctx.ports->RSclear(kSerialDrainMs);
        SendRaw(link, kQuery, 0);
        std::vector<std::uint8_t> reply = ReadBytes(link, kSerialRecordLength, kSerialReplyMs);
        if (s.StopRequested) return std::nullopt;
        const bool complete = reply.size() == kSerialRecordLength;
        // The 14 bytes cover "#+", the serial and its complement. The guard begins at index 14, so
        // it may differ between two reads that count as alike.
        const bool alike =
            complete && previous.size() >= kSerialComparedBytes &&
            std::equal(reply.begin(), reply.begin() + kSerialComparedBytes, previous.begin());
        const auto record = ParseSerialRecord(reply);
        // Must come after parsing, because the move empties reply. Short replies are kept too, so
        // the two matching reads have to be consecutive. The record returned is the later one,
        // with the latest guard.
        previous = std::move(reply);
        if (alike && record) return record;
    }
    return std::nullopt;
}

// Sends the write record and waits for "#+" CR; false when none came.
bool WriteSerialNumber(SessionEnv& env, std::uint32_t serial, std::uint32_t guardNext) {
    LinkEnv link = env.Link();
    SendRaw(link, SerialWriteRecord(serial, guardNext), 0);
    std::string tail;
    link.s.WaitCountdownMs = kSerialReplyMs;
    do {
        Pace(link);
        std::uint8_t b = 0;
        while (GetByte(link, b)) {
            tail.push_back(static_cast<char>(b));
            // Keeps the last three bytes, so the acknowledgement is found behind other bytes:
            // "x#+" becomes "#+" CR when the CR arrives.
            if (tail.size() > kWriteAck.size()) tail.erase(0, tail.size() - kWriteAck.size());
            if (tail == kWriteAck) return true;
        }
    } while (WaitGoesOn(link.s));
    return false;
}

}  // namespace

bool SerialNumberStep(SessionEnv& env) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    Ui& ui = ctx.ui;
    if (!HasSerialNumber(s.DeviceCode)) return true;
    const std::vector<std::string>& args = ctx.loaderInputs.args;
    const SetSnRequest request = args.empty() ? SetSnRequest{} : ParseSetSn(args.back());
    bool firstPass = true;
    // The number sent to the device, once its write was acknowledged.
    std::optional<std::uint32_t> written;
    // The update itself stands whatever happens here: a production line
    // must learn exactly what of the serial number did not.
    const auto note = [&](const std::string& what) {
        s.SerialNumberNote =
            std::string(s.Programmed ? "firmware updated and verified; " : "") + what;
    };
    const auto writtenText = [&] {
        return "serial number " + std::to_string(*written) + " written";
    };
    for (;;) {
        ui.ZKadd("Reading serial number");
        const auto record = ReadSerialNumber(env);
        if (s.StopRequested) {
            note(written ? writtenText() + ", not read back (stopped)"
                         : "serial number not read (stopped)");
            return false;
        }
        if (!record) {
            ui.ZKstatus("?", 4, 0);
            note(written ? writtenText() + ", but it could not be read back"
                         : "the serial number could not be read");
            return false;
        }
        ui.ZKstatus("ok", 4, 0);
        const std::uint32_t guardNext = dc::SerialGuardNext(record->guard);
        const bool valid = record->Valid();
        const std::string text = valid ? std::to_string(record->serial) : "???";
        std::uint32_t serial = record->serial;
        bool ask = !valid;
        bool write = false;
        if (request.ask) ask = true;
        if (request.write) {
            serial = *request.write;
            write = true;
            ask = false;
        }
        // Only a service station may set a serial number.
        if (!ctx.loaderInputs.testModeMarker) ask = write = false;

        if (ask && firstPass) {
            // Nobody answers in automatic mode: as a Cancel.
            if (s.AutoMode) {
                s.SerialNumberNotGiven = true;
                return false;
            }
            const std::string prompt = text == "???"
                                           ? "Serial number in device is invalid. Enter new serial "
                                             "number:"
                                           : "Enter new serial number:";
            std::optional<std::uint32_t> typed;
            while (!typed) {
                const auto answer = ui.InputText("Serial number", prompt, std::to_string(serial));
                if (!answer) {
                    s.SerialNumberNotGiven = true;
                    return false;
                }
                typed = ParseSerialNumber(*answer);
            }
            serial = *typed;
            write = true;
        }
        if (write && firstPass) {
            firstPass = false;
            ui.ZKadd("Writing serial number");
            const bool acknowledged = WriteSerialNumber(env, serial, guardNext);
            if (s.StopRequested) {
                note("serial number " + std::to_string(serial) + " not confirmed (stopped)");
                return false;
            }
            if (!acknowledged) {
                ui.ZKstatus("?", 4, 0);
                note("serial number " + std::to_string(serial) +
                     " not written (the device did not acknowledge it)");
                return false;
            }
            ui.ZKstatus("ok", 4, 0);
            written = serial;
            continue;  // read it back
        }
        // The read-back confirms the write only when it shows the number sent.
        const bool confirmed = !written || (valid && record->serial == *written);
        if (!confirmed)
            note(writtenText() + ", but the device reads back " +
                 (valid ? std::to_string(record->serial) : std::string("an invalid number")));
        ui.ZKstatus("SN = " + text, 0, valid && confirmed ? 12 : 9);
        return true;
    }
}

}  // namespace isp
