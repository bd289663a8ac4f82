#include "session/identify.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

#include "common/confirm.h"
#include "common/device_constants.h"
#include "common/hex_text.h"
#include "firmware/catalogue.h"
#include "firmware/loader.h"
#include "firmware/version_tag.h"
#include "link/exchange.h"
#include "link/framing.h"
#include "session/block_address.h"
#include "session/entry.h"
#include "session/later_features.h"
#include "session/option_registers.h"
#include "session/region.h"
#include "session/step_io.h"

namespace isp {

namespace {

inline constexpr int kVersionTries = 9;
inline constexpr int kVersionMatches = 3;
inline constexpr std::uint32_t kVersionWaitMs = 600;
inline constexpr std::uint32_t kReplyWaitMs = 1200;
inline constexpr std::uint16_t kDrainMs = 60;
inline constexpr std::uint8_t kTagCheckStart = 13;
inline constexpr std::size_t kSerialBlockOffset = 0xFF78;
inline constexpr std::size_t kSerialBlockLength = 8;
inline constexpr std::size_t kTagSerialOffset = 56;

bool IsDigit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

// Characters n .. n+len-1 of a record (1-based), as far as they exist.
std::string Chars(const ShortString& r, std::size_t n, std::size_t len) {
    const std::string_view v = r.view();
    if (n == 0 || n > v.size()) return {};
    return std::string(v.substr(n - 1, len));
}

bool IsExpanderSession(const SessionEnv& env) {
    const std::uint16_t code = env.ctx.session.DeviceCode;
    if (IsBusExpander(code) && code != kRadioExpander) return true;
    return code == kRadioExpander &&
           EntryCode(code, Only199ExpanderLoaded(env.ctx.loader.ExpanderLoaded),
                     env.options.rs485) == kRadioExpander;
}

void SyncLayout(SessionEnv& env) {
    const LayoutInfo* l = env.ctx.loader.ImageLayout;
    env.ctx.link.ImageLayout = l ? l->payloadLength : 0;
}

bool IsClassic(const SessionEnv& env) {
    const LayoutInfo* l = env.ctx.loader.ImageLayout;
    return l && l->group == LayoutGroup::Classic;
}

// Both version texts, padded to one length: hardware on the current line,
// then the file's line.
void ShowVersions(SessionEnv& env) {
    std::string hw(RecordText(env.ctx.session.HwVersion));
    std::string file(RecordText(env.ctx.loader.FileVersion));
    const std::size_t width = std::max(hw.size(), file.size());
    hw.resize(width, ' ');
    file.resize(width, ' ');
    env.ctx.ui.ZKstatus(hw, 4, 0);
    env.ctx.ui.ZKadd("Program version in file");
    env.ctx.ui.ZKstatus(file, 4, 0);
}

struct MinimumRow {
    std::string_view version;
    std::initializer_list<std::uint32_t> codes;
};

enum class Step { Go, EndSession, SkipToRecord };

// Raises the line speed once more when the boot loader can take it (the
// speed increase of the entry step).
Step RaiseSpeedAgain(SessionEnv& env) {
    switch (IncreaseSpeed(env)) {
        case isp::SpeedIncrease::NotNeeded:
        case isp::SpeedIncrease::Raised:
            return Step::Go;
        case isp::SpeedIncrease::PassEnds:
            return Step::SkipToRecord;
        case isp::SpeedIncrease::Stopped:
            return Step::EndSession;
    }
    return Step::EndSession;
}

// The chip's option registers of layouts 57348 and 28676.
Step HeadTagOptionRegisters(SessionEnv& env) {
    SessionState& s = env.ctx.session;
    LinkEnv link = env.Link();
    CommandBytes(link, {'8', 0x56});
    if (s.StopRequested) return Step::EndSession;
    CommandBytes(link, {'6', 0xAE});
    if (s.StopRequested) return Step::EndSession;
    env.ctx.ui.ZKadd("Option registers");
    for (int t = 0; t < 3; ++t) {
        FrameBytes(link, {'5'});
        const auto r = ReadBytes(link, 3, kReplyWaitMs);
        if (s.StopRequested) return Step::EndSession;
        if (r.size() < 3) continue;
        if (r[0] == 5 && (r[1] == 0xAE || r[1] == 0xA6) && r[2] == 0x82) {
            env.ctx.ui.ZKstatus("ok", 4, 0);
            return Step::Go;
        }
        env.ctx.ui.ZKstatus(
            "(0x" + HexByte(r[0]) + ", 0x" + HexByte(r[1]) + ", 0x" + HexByte(r[2]) + ")  ?", 4, 9);
        s.WaitCountdownMs = 0;
        return Step::SkipToRecord;
    }
    return Step::SkipToRecord;
}

// The key step of the classic layouts: eight random bytes with a fixed sum,
// then their complements.
Step ClassicKeyStep(SessionEnv& env) {
    SessionState& s = env.ctx.session;
    const std::uint8_t sum = env.ctx.loader.ImageLayout->payloadLength == 65'540
                                 ? dc::ClassicKeySum65540
                                 : dc::ClassicKeySum32772;
    std::vector<std::uint8_t> msg{'('};
    std::uint8_t total = 0;
    for (int i = 0; i < 7; ++i) {
        const auto b = static_cast<std::uint8_t>(env.ctx.random.Next(256));
        msg.push_back(b);
        total = static_cast<std::uint8_t>(total + b);
    }
    msg.push_back(static_cast<std::uint8_t>(sum - total));
    LinkEnv link = env.Link();
    SendCommand(link, msg, false);
    if (s.StopRequested) return Step::EndSession;
    msg[0] = 'T';
    for (std::size_t i = 1; i < msg.size(); ++i) msg[i] = static_cast<std::uint8_t>(~msg[i]);
    SendCommand(link, msg, false);
    return s.StopRequested ? Step::EndSession : Step::Go;
}

// Reads the firmware version tag of the device ("W"): 64 bytes and a check.
// A byte missing at the end of the countdown repeats the last one received.
std::optional<std::array<std::uint8_t, kTagLength>> ReadTagOnce(LinkEnv& link, bool repeatLast) {
    std::array<std::uint8_t, kTagLength> tag{};
    std::size_t got = 0;
    std::uint8_t last = 0;
    link.s.WaitCountdownMs = kReplyWaitMs;
    while (got < tag.size()) {
        Pace(link);
        std::uint8_t b = 0;
        if (GetByte(link, b)) {
            tag[got++] = b;
            last = b;
        } else if (!WaitGoesOn(link.s)) {
            break;
        }
    }
    if (got < tag.size()) {
        if (!repeatLast) return std::nullopt;
        std::fill(tag.begin() + static_cast<std::ptrdiff_t>(got), tag.end(), last);
    }
    std::uint8_t check = kTagCheckStart;
    for (const std::uint8_t b : tag) check = static_cast<std::uint8_t>(check + b);
    std::optional<std::uint8_t> tail;
    while (!tail && WaitGoesOn(link.s)) {
        Pace(link);
        std::uint8_t b = 0;
        if (GetByte(link, b)) tail = b;
    }
    if (got < tag.size() || tail != check) return std::nullopt;
    return tag;
}

// A device that never gives a readable version would keep an automatic run
// (where Stop is disabled) waiting for ever: after this many reads the
// session ends as if stopped.
constexpr int kVersionReadTries = 20;

Step GiveUp(SessionState& s) {
    s.StopRequested = true;
    return Step::EndSession;
}

// The version of the firmware in the device. Fills HwVersion, HwDeviceCode,
// HwLanguage, HwClock24 and DoubleTiming; `tag` receives the device's tag.
Step ReadHardwareVersion(SessionEnv& env, std::array<std::uint8_t, kTagLength>& tag) {
    SessionState& s = env.ctx.session;
    LinkEnv link = env.Link();
    s.KeepAliveTicks = 8;
    s.DoubleTiming = false;
    env.ctx.ui.ZKadd("Program version in hardware");
    if (!IsClassic(env)) {
        for (int tries = 0;; ++tries) {
            if (tries == kVersionReadTries) return GiveUp(s);
            link.rs.RSclear(kDrainMs);
            FrameBytes(link, {'W'});
            const auto t = ReadTagOnce(link, true);
            if (s.StopRequested) return Step::EndSession;
            if (t) {
                tag = *t;
                break;
            }
        }
        const ParsedTag p = ParseVersionTag(VersionTag(tag));
        s.HwVersion = p.record;
        s.HwDeviceCode = p.deviceType;
        s.HwLanguage = p.language;
    } else {
        bool have64 = false;
        if (s.IspVersion >= "106") {
            for (int tries = 0;; ++tries) {
                if (tries == kVersionReadTries) return GiveUp(s);
                link.rs.RSclear(kDrainMs);
                SendTiming(link, 5);
                FrameBytes(link, {'W'});
                const auto t = ReadTagOnce(link, false);
                if (s.StopRequested) return Step::EndSession;
                if (t) {
                    tag = *t;
                    have64 = true;
                    break;
                }
            }
        }
        // The device type and language start afresh as well: a type left from
        // an earlier pass or session (perhaps another device) must not reach
        // the conflict rules when this device gives no tag.
        s.HwVersion = ShortString();
        s.HwDeviceCode = 0;
        s.HwLanguage = kLanguageUnknown;
        if (have64) {
            s.HwClock24 = true;
            const ParsedTag p = ParseVersionTag(VersionTag(tag));
            s.HwVersion = p.record;
            s.HwDeviceCode = p.deviceType;
            s.HwLanguage = p.language;
        }
        if (KindOf(s.HwVersion) != TagKind::Tagged) {
            std::vector<std::uint8_t> r;
            for (int tries = 0;; ++tries) {
                if (tries == kVersionReadTries) return GiveUp(s);
                SendTiming(link, 5);
                FrameBytes(link, {'L', 0x80, 0xFF});
                r = ReadBytes(link, 4, kReplyWaitMs);
                if (s.StopRequested) return Step::EndSession;
                if (r.size() == 4 && (r[2] == static_cast<std::uint8_t>(~r[0]) ||
                                      r[3] == static_cast<std::uint8_t>(~r[1])))
                    break;
            }
            const std::span<const std::uint8_t> second =
                have64 ? std::span<const std::uint8_t>(tag) : std::span<const std::uint8_t>();
            const FingerprintResult f = LookupFingerprint(
                second, static_cast<std::uint16_t>(r[0] * 256 + r[1]), s.HwDeviceCode);
            s.HwVersion = f.record;
            s.HwLanguage = f.language;
            s.HwClock24 = f.clock24;
            s.HwDeviceCode = f.deviceType;
            s.DoubleTiming = s.HwClock24;
        }
    }
    if (s.IspReportedCode != 0) {
        s.DoubleTiming = false;
        if (KindOf(s.HwVersion) != TagKind::Tagged) {
            s.HwVersion = PlaceholderRecord(s.IspReportedCode);
        } else {
            std::string t = s.HwVersion.str();
            t[0] = static_cast<char>(s.IspReportedCode & 0xFF);
            s.HwVersion = ShortString(t);
        }
        s.HwDeviceCode = s.IspReportedCode;
    }
    if (KindOf(s.HwVersion) == TagKind::Tagged &&
        OneOf(s.HwDeviceCode, {4,  11, 12, 24, 25, 27, 28, 29, 30, 33,  34,  36,  37,  38, 39,
                               40, 41, 42, 44, 45, 51, 61, 65, 86, 106, 107, 108, 110, 254})) {
        s.DoubleTiming = true;
        if (KindOf(env.ctx.loader.FileVersion) == TagKind::Tagged &&
            OneOf(env.ctx.loader.FileDeviceCode, {1, 7, 9, 19, 56, 58, 66, 104}))
            s.DoubleTiming = false;
    }
    ShowVersions(env);
    return Step::Go;
}

// A new serial-number block in the image: tick count, three session bytes,
// three random bytes.
void NewSerialBlock(SessionEnv& env) {
    const std::uint32_t tick = env.ctx.clock.TickMs();
    const auto& id = env.ctx.session.SessionId;
    const std::array<std::uint8_t, kSerialBlockLength> block{
        static_cast<std::uint8_t>(tick >> 8),
        static_cast<std::uint8_t>(tick),
        id[0],
        id[7],
        id[2],
        static_cast<std::uint8_t>(env.ctx.random.Next(256)),
        static_cast<std::uint8_t>(env.ctx.random.Next(256)),
        static_cast<std::uint8_t>(env.ctx.random.Next(256))};
    std::copy(block.begin(), block.end(),
              env.ctx.loader.FirmwareImage.begin() + kSerialBlockOffset);
}

}  // namespace

bool ValidIspReply(ShortString& reply) {
    const std::size_t n = reply.size();
    auto at = [&](std::size_t i) { return reply.byte1(i); };
    if (n == 4 && at(1) == '1' && at(2) == '0' && at(3) == '3' && at(4) == 0x94) {
        std::string t = reply.str();
        t[0] = '-';
        reply = ShortString(t);
        return true;
    }
    if (n == 0) return false;
    const std::uint8_t first = at(1);
    const bool summed =
        (first == 'v' && n == 6) || (first == 'W' && n == 7) || (first == 'Y' && n == 8);
    const bool paired = first == 'V' && n == 11;
    if (!summed && !paired) return false;
    if (!IsDigit(at(2)) || at(3) != '.' || !IsDigit(at(4)) || !IsDigit(at(5))) return false;
    if (summed) {
        std::uint8_t sum = 0;
        for (std::size_t i = 1; i < n; ++i) sum = static_cast<std::uint8_t>(sum + at(i));
        return sum == at(n);
    }
    if ((at(8) ^ at(10)) != 0xFF || (at(9) ^ at(11)) != 0xFF) return false;
    std::string t = reply.str();
    t[7] = '\0';
    t[8] = '\0';
    t[9] = static_cast<char>(0xFF);
    t[10] = static_cast<char>(0xFF);
    reply = ShortString(t);
    return true;
}

std::optional<IspVersionReply> QueryIspVersion(SessionEnv& env) {
    SessionState& s = env.ctx.session;
    LinkEnv link = env.Link();
    const bool expander = IsExpanderSession(env);
    std::optional<ShortString> previous;
    int matches = 0;
    for (int t = 0; t < kVersionTries; ++t) {
        link.rs.RSclear(kDrainMs);
        FrameBytes(link, {'Y'});
        s.WaitCountdownMs = kVersionWaitMs;
        ShortString reply;
        bool valid = false;
        do {
            Pace(link);
            std::uint8_t b = 0;
            while (reply.size() < kMaxMessage && GetByte(link, b))
                reply.push_back(static_cast<char>(b));
            ShortString shaped = reply;
            valid = ValidIspReply(shaped);
            if (valid) reply = shaped;
        } while (!valid && WaitGoesOn(s));
        if (s.StopRequested) return std::nullopt;
        if (!valid) {
            if (expander) {
                const std::array<std::uint8_t, 1> wake{0xA4};
                SendRaw(link, wake, 0);
                link.rs.RSclear(120);
            }
            continue;
        }
        if (!previous || !(*previous == reply)) matches = 0;
        previous = reply;
        if (++matches == kVersionMatches) {
            IspVersionReply out;
            out.reply = reply;
            out.timely = s.WaitCountdownMs >= kWaitMarginMs;
            const std::uint8_t kind = reply.byte1(1);
            if (kind == 'W') out.word = reply.byte1(6);
            if (kind == 'V' || kind == 'Y')
                out.word = static_cast<std::uint16_t>(reply.byte1(6) * 256 + reply.byte1(7));
            return out;
        }
    }
    return std::nullopt;
}

std::string IspVersionText(const SessionState& s) {
    std::string t;
    t += s.IspVersion.size() > 0 ? s.IspVersion[0] : '0';
    t += '.';
    t += s.IspVersion.substr(1, 2);
    if (!s.RegionText.empty()) t += " / " + s.RegionText;
    return t;
}

std::optional<std::string_view> MinimumVersion(std::uint16_t code) {
    static constexpr std::array<MinimumRow, 17> kRows{{
        {"1.01", {103}},
        {"1.03", {22, 23, 114, 115}},
        {"1.07", {53, 54, 55, 131, 142, 144}},
        {"1.12", {21, 52}},
        {"1.14", {49}},
        {"2.01", {200}},
        {"2.02", {81, 127}},
        {"2.03", {90, 118, 135, 143}},
        {"2.04", {194, 195, 196, 197, 203, 204, 205, 206}},
        {"2.05", {198, 207}},
        {"2.15", {93, 132, 199}},
        {"3.01", {101}},
        {"5.02", {128, 133}},
        {"5.04", {193, 201, 202}},
        {"6.15", {19, 56, 104}},
        {"", {}},
        {"", {}},
    }};
    for (const MinimumRow& r : kRows)
        if (!r.version.empty() && OneOf(code, r.codes)) return r.version;
    return std::nullopt;
}

bool RefuseBelowMinimum(SessionEnv& env) {
    SessionState& s = env.ctx.session;
    const LoaderState& ld = env.ctx.loader;
    const auto minimum = MinimumVersion(s.DeviceCode);
    if (!minimum || s.RegionText.empty()) return false;
    if (KindOf(ld.FileVersion) == TagKind::Tagged && Chars(ld.FileVersion, 3, 4) >= *minimum)
        return false;
    Ui& ui = env.ctx.ui;
    ui.ZKadd("");
    ui.ZKadd("");
    ui.ZKstatus(
        "Firmware for this device can not be downgraded below version " + std::string(*minimum), 4,
        9);
    LinkEnv link = env.Link();
    CommandBytes(link, {kEndCommand});
    s.WaitCountdownMs = 0;
    return true;
}

ShortString PlaceholderRecord(std::uint16_t code) {
    std::string t;
    t += static_cast<char>(code & 0xFF);
    t += static_cast<char>(0x03);
    t += "?.\?\? \?\?\?\?-\?\?-\?\?";
    t += std::string(33, ' ');  // a blank after the date, then the text's 32
    return ShortString(t);
}

std::string NormalisedVersion(const ShortString& record) {
    std::string t = Chars(record, 3, 19);
    if (t.size() >= 5 && t[4] == ' ') {
        t.resize(std::min<std::size_t>(t.size(), 15));
        t.insert(4, ".000");
    }
    return t;
}

bool LanguagesConflict(std::uint8_t hw, std::uint8_t file) {
    if (hw == kLanguageUnknown || hw == file) return false;
    const auto pair = [&](std::uint8_t a, std::uint8_t b) {
        return (hw == a || hw == b) && (file == a || file == b);
    };
    return !pair(2, 3) && !pair(9, 15);
}

AgeResult CheckConflictAndAge(SessionEnv& env, std::span<const std::uint8_t, kTagLength> hwTag) {
    SessionState& s = env.ctx.session;
    LoaderState& ld = env.ctx.loader;
    Ui& ui = env.ctx.ui;
    AgeResult out;
    bool conflict = ReportsDeviceCode(s.DeviceCode) && s.IspReportedCode == 0;
    const TagKind hk = KindOf(s.HwVersion);
    const TagKind fk = KindOf(ld.FileVersion);
    const bool hw2 = hk == TagKind::Fingerprint, hw3 = hk == TagKind::Tagged;
    const bool f2 = fk == TagKind::Fingerprint, f3 = fk == TagKind::Tagged;
    if (!conflict && !hw2 && !hw3) return out;

    const std::uint16_t hc = s.HwDeviceCode, fc = ld.FileDeviceCode;
    if (hc != 0 && fc != 0) {
        const auto is = [&](std::uint16_t h, std::uint16_t f) { return hc == h && fc == f; };
        if (is(76, 111) || is(111, 76) || is(120, 119) || is(119, 120) || is(110, 44)) {
            out.allowedPair = true;
        } else if (is(44, 110)) {
            out.allowedPair = true;
            NewSerialBlock(env);
        } else if (is(110, 110)) {
            std::copy(hwTag.begin() + kTagSerialOffset, hwTag.end(),
                      ld.FirmwareImage.begin() + kSerialBlockOffset);
        } else if (is(15, 14)) {
            conflict = true;
        } else if (is(14, 15)) {
            ui.ZKadd("Overriding ORVE Dravo by ORVE kel !!!");
        } else if (is(140, 135)) {
        } else if (hc != fc) {
            conflict = true;
        }
    }
    if (hw2 && f2 && s.HwClock24 != s.FileClock24) conflict = true;
    if ((hw2 && fc == 44) || (hc == 44 && f2))
        conflict = conflict || s.HwVersion.at1(3) != ld.FileVersion.at1(3);
    if ((hw2 && fc == 45) || (hc == 45 && f2)) conflict = true;
    if (conflict && !s.ConflictOverride) {
        std::uint16_t h = hc, f = fc;
        ui.ZKadd("Hardware");
        ui.ZKstatus(DeviceDisplayName(h), 4, 1);
        ui.ZKadd("Firmware for");
        ui.ZKstatus(DeviceDisplayName(f), 4, 1);
        ui.ZKadd("");
        ui.ZKstatus("Versions conflict !!!", 4, 9);
        out.verdict = AgeVerdict::Conflict;
        return out;
    }
    if (!(s.RestoreDefaults && s.FullAuto)) {
        const std::string hwNum = Chars(s.HwVersion, 3, 4), fileNum = Chars(ld.FileVersion, 3, 4);
        if (hw2 && f2 && hwNum > fileNum) out.older = true;
        if (hw3 && f3 && NormalisedVersion(s.HwVersion) > NormalisedVersion(ld.FileVersion))
            out.older = true;
        if (hw3 && f2) out.older = true;
        if (hw2 && f3 && s.IspVersion < "106" && hwNum > fileNum) out.older = true;
        if (Chars(s.HwVersion, 2, 16) == Chars(PlaceholderRecord(0), 2, 16)) out.older = false;
    }
    if (!s.AutoMode && out.older) {
        static constexpr std::string_view kOlder =
            "Firmware version in file is older than in device.\n\nContinue ?";
        const bool yes =
            IsExpanderSession(env) && SelectableExpanders(env) > 1
                ? Confirm(ui, s, kOlder, ConfirmKind::WarningYesNoAll,
                          ConfirmCounter::OlderFirmwareExpander)
                : Confirm(ui, s, kOlder, ConfirmKind::WarningYesNo, ConfirmCounter::OlderFirmware);
        if (!yes) out.verdict = AgeVerdict::RefusedOlder;
    }
    return out;
}

IdentifyResult Identify(SessionEnv& env) {
    SessionState& s = env.ctx.session;
    LoaderState& ld = env.ctx.loader;
    Ui& ui = env.ctx.ui;
    LinkEnv link = env.Link();
    SyncLayout(env);
    if (ld.ImageLayout == nullptr) return IdentifyResult::EndSession;
    s.DeviceRegionRecord.clear();
    s.RegionWrites = 0;

    // 1. The bus address and the expander's name head the pass.
    if (IsExpanderSession(env)) {
        std::uint16_t code = s.DeviceCode;
        ui.ZKadd("");
        ui.ZKstatus("0x" + HexDigits(s.TargetAddress, 4) + ": " + DeviceDisplayName(code), 0, 8);
    }

    // 2. The boot loader's version and the code it reports.
    ui.ZKadd("ISP module version");
    const auto version = QueryIspVersion(env);
    if (s.StopRequested) return IdentifyResult::EndSession;
    if (!version) return IdentifyResult::SkipToRecord;
    s.IspReportedCode = version->word;

    // 3. An expander set: load the firmware of the code the boot loader reports.
    const std::uint16_t rc = s.IspReportedCode;
    if ((IsBusExpander(rc) && rc != kRadioExpander) ||
        (rc == kRadioExpander && EntryCode(rc, Only199ExpanderLoaded(ld.ExpanderLoaded),
                                           env.options.rs485) == kRadioExpander)) {
        LoaderEnv lenv = env.ctx.LoaderEnvironment();
        s.ProgramIndex = 0;
        do {
            ++s.ProgramIndex;
            OpenFile(lenv, "", 0);
        } while (s.DeviceCode != rc && s.ProgramIndex != 0);
        if (s.ProgramIndex == 0 || ld.ImageLayout == nullptr) return IdentifyResult::EndSession;
        SyncLayout(env);
    }

    // 4. Version and region.
    s.RegionText.clear();
    s.IspVersion = version->timely ? std::string{version->reply.at1(2), version->reply.at1(4),
                                                 version->reply.at1(5)}
                                   : std::string("000");
    for (;;) {
        s.RegionLetter = 0;
        if (s.IspVersion >= "500") {
            if (s.IspReportedCode == 0 || !ReadRegion(env)) {
                if (!s.StopRequested) {
                    CommandBytes(link, {kEndCommand});
                    ui.ZKstatus(IspVersionText(s) + " incorrect", 32, 9);
                }
                s.WaitCountdownMs = 0;
                return IdentifyResult::EndSession;
            }
        }
        ui.ZKstatus(IspVersionText(s), 32, 0);
        if (OneOf(s.DeviceCode, {19, 56, 104})) {
            const RegionUpdate r = UpdateRegion(env);
            if (r == RegionUpdate::EndSession) return IdentifyResult::EndSession;
            if (r == RegionUpdate::Written) continue;
        }
        break;
    }

    // 5. Minimum firmware version of devices that report a region.
    if (RefuseBelowMinimum(env)) return IdentifyResult::EndSession;

    // 6. Option registers of the head-tag layouts.
    if (ld.ImageLayout->group == LayoutGroup::HeadTag) {
        const Step r = HeadTagOptionRegisters(env);
        if (r == Step::EndSession) return IdentifyResult::EndSession;
        if (r == Step::SkipToRecord) return IdentifyResult::SkipToRecord;
    }

    // 7. Key step of the classic layouts.
    if (IsClassic(env) && s.IspVersion >= "103" && ClassicKeyStep(env) == Step::EndSession)
        return IdentifyResult::EndSession;

    // 8. The firmware in the device.
    std::array<std::uint8_t, kTagLength> hwTag{};
    if (ReadHardwareVersion(env, hwTag) == Step::EndSession) return IdentifyResult::EndSession;

    // 9. Conflicts and age.
    const AgeResult age = CheckConflictAndAge(env, hwTag);
    if (age.verdict != AgeVerdict::Go) return IdentifyResult::Refused;

    // 10. The serial-number block the image will carry.
    if (ld.FileDeviceCode == 110) {
        std::string text;
        for (std::size_t i = 0; i < kSerialBlockLength; ++i) {
            if (i) text += '-';
            text += HexByte(ld.FirmwareImage[kSerialBlockOffset + i]);
        }
        ui.ZKadd("SN");
        ui.ZKstatus(text, 4, 0);
    }

    // 11. Line speed.
    const Step speed = RaiseSpeedAgain(env);
    if (speed == Step::EndSession) return IdentifyResult::EndSession;
    if (speed == Step::SkipToRecord) return IdentifyResult::SkipToRecord;

    // 12. An old boot loader is updated first.
    if (s.DeviceCode == 40 && s.IspVersion < "109") {
        LoaderEnv lenv = env.ctx.LoaderEnvironment();
        OpenFile(lenv, kLoaderImageResource, 32'772);
        if (ld.ImageLayout == nullptr) return IdentifyResult::EndSession;
        SyncLayout(env);
        ui.ZKadd("Program version in hardware");
        ShowVersions(env);
        s.LoaderUpdatePending = true;
    }

    // 13. Does the firmware need an update?
    const TagKind hk = KindOf(s.HwVersion), fk = KindOf(ld.FileVersion);
    const bool hw2 = hk == TagKind::Fingerprint, hw3 = hk == TagKind::Tagged;
    const bool f2 = fk == TagKind::Fingerprint, f3 = fk == TagKind::Tagged;
    const std::string hwNum = Chars(s.HwVersion, 3, 4), fileNum = Chars(ld.FileVersion, 3, 4);
    const bool differs = (hw2 && f2 && hwNum != fileNum) ||
                         (hw3 && f3 && RecordText(s.HwVersion) != RecordText(ld.FileVersion)) ||
                         (hw3 && f2) || (hw2 && f3 && s.IspVersion >= "106");
    if (!differs) {
        const bool same = Compare_uP(env, "Comparing", false);
        if (s.StopRequested) return IdentifyResult::EndSession;
        if (same) {
            ui.ZKstatus("the same", 4, 0);
            const std::uint8_t r = OptionRegisters(env, false);
            if (s.StopRequested) return IdentifyResult::EndSession;
            if (r != kOptionsFailed) {
                env.ctx.ExitCode = kExitUpToDate + 256u * s.RegionLetter;
                return IdentifyResult::UpToDate;
            }
            ui.ZKstatus("need update", 4, 0);
        } else {
            ui.ZKstatus("new", 4, 0);
        }
    }

    // 14. The user's agreement.
    env.ctx.ExitCode = kExitNotCompleted;
    if (!s.AutoMode && !s.LoaderUpdated) {
        bool yes = true;
        if (s.LoaderUpdatePending) {
            yes = Confirm(ui, s, "ISP module should be updated.  Continue ?", ConfirmKind::YesNo,
                          ConfirmCounter::LoaderUpdate);
        } else if (hwNum != fileNum && s.DeviceCode == 50 && hwNum == "1.00") {
            yes = Confirm(ui, s, "Updating firmware will result in settings loss.  Continue ?",
                          ConfirmKind::YesNo, ConfirmCounter::SettingsLoss);
        } else if (!age.older) {
            yes = IsExpanderSession(env) && SelectableExpanders(env) > 1
                      ? Confirm(ui, s, "Continue ?", ConfirmKind::YesNoAll,
                                ConfirmCounter::ContinueExpander)
                      : Confirm(ui, s, "Continue ?", ConfirmKind::YesNo, ConfirmCounter::Continue);
        }
        if (!yes) return IdentifyResult::Refused;
    }

    // 15. Language.
    if (LanguagesConflict(s.HwLanguage, ld.FileLanguage) && !age.allowedPair &&
        !env.ctx.loaderInputs.testModeMarker)
        return IdentifyResult::LanguageConflict;
    return IdentifyResult::Program;
}

}  // namespace isp
