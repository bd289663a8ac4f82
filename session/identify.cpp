#include "session/identify.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

#include "common/code_pairs.h"
#include "common/confirm.h"
#include "common/device_constants.h"
#include "common/device_sets.h"
#include "common/hex_text.h"
#include "common/loader_commands.h"
#include "common/log_words.h"
#include "firmware/catalogue.h"
#include "firmware/version_tag.h"
#include "link/exchange.h"
#include "link/framing.h"
#include "session/block_address.h"
#include "session/entry.h"
#include "session/expanders.h"
#include "session/loader.h"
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
// The block fills 0xFF78 to 0xFF7F, so an image has to be at least 0xFF80 bytes long before
// anything here reads or writes it.
inline constexpr std::size_t kSerialBlockOffset = 0xFF78;
inline constexpr std::size_t kSerialBlockLength = 8;
inline constexpr std::size_t kTagSerialOffset = 56;

bool IsDigit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

// Characters n .. n+len-1 of a record (1-based), as far as they exist.
std::string Chars(const ShortString& r, std::size_t n, std::size_t len) {
    const std::string_view v = r.view();
    // A start beyond the end gives an empty string, and substr shortens a length that reaches too
    // far. An empty string sorts before every other one, so a missing version never compares as
    // newer.
    if (n == 0 || n > v.size()) return {};
    return std::string(v.substr(n - 1, len));
}

// The radio expander counts only when EntryCode maps it to itself, which depends on the loaded
// expanders and the rs485 option. The other bus expanders always count. The answer follows
// DeviceCode and can change when another program is loaded.
bool IsExpanderSession(const SessionEnv& env) {
    const std::uint16_t code = env.ctx.session.DeviceCode;
    if (IsBusExpander(code) && code != kRadioExpander) return true;
    return code == kRadioExpander &&
           EntryCode(code, Only199ExpanderLoaded(env.ctx.loader.ExpanderLoaded),
                     env.options.rs485) == kRadioExpander;
}

// The line under an update question that says what a Yes goes on to do:
// which device (and, behind a panel, which bus address) is updated from
// which version to which.
std::string UpdateDetail(const SessionEnv& env) {
    const SessionState& s = env.ctx.session;
    const auto trimmed = [](std::string_view v) {
        const auto first = v.find_first_not_of(' ');
        if (first == std::string_view::npos) return std::string();
        return std::string(v.substr(first, v.find_last_not_of(' ') - first + 1));
    };
    std::uint16_t code = s.DeviceCode;
    std::string line = "Update " + trimmed(DeviceDisplayName(code));
    if (IsExpanderSession(env) && s.TargetAddress < kAllExpanders)
        line += " at bus address " + std::to_string(s.TargetAddress);
    line += " from " + trimmed(RecordText(s.HwVersion)) + " to " +
            trimmed(RecordText(env.ctx.loader.FileVersion)) + " ?";
    if (line.size() > 255) line.resize(255);
    return line;
}

// The link layer keeps its own copy of the payload length. It must be refreshed after every
// OpenFile, or the link would go on with the length of the previous image; 0 stands for no layout.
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
    StatusWord(env.ctx.ui, hw);
    env.ctx.ui.ZKadd("Program version in file");
    StatusWord(env.ctx.ui, file);
}

// EndSession and SkipToRecord become the IdentifyResult values of the same names; Go lets the next
// step run.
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
    // Reached only for a value outside the enumerators; it is treated like a stop rather than as
    // permission to go on.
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
        // Only a short reply is asked for again, three times at most. A complete reply decides at
        // once: the accepted one goes on, any other is shown and skips to the record without
        // another try. Three short replies skip as well, without an error text.
        if (r.size() < 3) continue;
        // The two accepted middle values differ in a single bit: 0xAE ^ 0xA6 = 0x08.
        if (r[0] == 5 && (r[1] == 0xAE || r[1] == 0xA6) && r[2] == 0x82) {
            StatusOk(env.ctx.ui);
            return Step::Go;
        }
        StatusError(env.ctx.ui, "(0x" + HexByte(r[0]) + ", 0x" + HexByte(r[1]) + ", 0x" +
                                    HexByte(r[2]) + ")  ?");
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
    // The last byte brings the sum of the eight to the fixed value modulo 256. If the seven random
    // bytes add up to 0xF0 and the sum had to be 0x10, it would be 0x10 - 0xF0 = 0x20 in eight
    // bits.
    msg.push_back(static_cast<std::uint8_t>(sum - total));
    LinkEnv link = env.Link();
    SendCommand(link, msg, false);
    if (s.StopRequested) return Step::EndSession;
    msg[0] = 'T';
    // Starts at 1 because byte 0 is the command letter and is not part of the key. The cast cuts
    // the int that ~ yields back to eight bits.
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
    // Set once for the whole reply: the 64 bytes and the check byte after them share these 1200
    // ms.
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
    std::uint8_t check = cmd::kTagCheckStart;
    for (const std::uint8_t b : tag) check = static_cast<std::uint8_t>(check + b);
    std::optional<std::uint8_t> tail;
    while (!tail && WaitGoesOn(link.s)) {
        Pace(link);
        std::uint8_t b = 0;
        if (GetByte(link, b)) tail = b;
    }
    // A tag counts only when all its bytes came and the next byte equals kTagCheckStart plus their
    // sum modulo 256. A check byte that never came is an empty optional, which compares unequal to
    // any number.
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

// Repeats one read of the device until `once` answers, Stop, or
// kVersionReadTries reads without an answer.
template <class Once>
Step RetryRead(SessionState& s, Once once) {
    for (int tries = 0;; ++tries) {
        if (tries == kVersionReadTries) return GiveUp(s);
        const bool answered = once();
        // Stop is looked at before the answer, so a stop during a successful read still ends the
        // session. `once` runs 20 times at most; then GiveUp raises StopRequested, and callers see
        // the same EndSession as for a real stop.
        if (s.StopRequested) return Step::EndSession;
        if (answered) return Step::Go;
    }
}

void TakeTag(SessionState& s, const std::array<std::uint8_t, kTagLength>& tag) {
    const ParsedTag p = ParseVersionTag(VersionTag(tag));
    s.HwVersion = p.record;
    s.HwDeviceCode = p.deviceType;
    s.HwLanguage = p.language;
}

// Tagged layouts: the device's tag ("W").
Step ReadTaggedVersion(SessionEnv& env, std::array<std::uint8_t, kTagLength>& tag) {
    SessionState& s = env.ctx.session;
    LinkEnv link = env.Link();
    // RSclear and the command are both inside the lambda, so each retry repeats the whole
    // exchange. `tag` is written only by a read that passed its check, and a failed one leaves it
    // as it was.
    const Step got = RetryRead(s, [&] {
        link.rs.RSclear(kDrainMs);
        FrameBytes(link, {'W'});
        const auto t = ReadTagOnce(link, true);
        if (t) tag = *t;
        return t.has_value();
    });
    if (got == Step::Go) TakeTag(s, tag);
    return got;
}

// Classic layouts: the tag when the boot loader has one (1.06 and later),
// else (or when it is not a tagged record) the fingerprint of the chip's
// check word.
Step ReadClassicVersion(SessionEnv& env, std::array<std::uint8_t, kTagLength>& tag) {
    SessionState& s = env.ctx.session;
    LinkEnv link = env.Link();
    bool have64 = false;
    // IspVersion is three digits without the point, so "106" is 1.06 and text comparison gives the
    // numeric order. A loader that answered late has "000" and goes straight to the fingerprint.
    if (s.IspVersion >= "106") {
        const Step got = RetryRead(s, [&] {
            link.rs.RSclear(kDrainMs);
            SendTiming(link, kReadTiming);
            FrameBytes(link, {'W'});
            const auto t = ReadTagOnce(link, false);
            if (t) tag = *t;
            return t.has_value();
        });
        if (got != Step::Go) return got;
        have64 = true;
    }
    // The device type and language start afresh as well: a type left from
    // an earlier pass or session (perhaps another device) must not reach
    // the conflict rules when this device gives no tag.
    s.HwVersion = ShortString();
    s.HwDeviceCode = 0;
    s.HwLanguage = kLanguageUnknown;
    if (have64) {
        s.HwClock24 = true;
        TakeTag(s, tag);
    }
    // A tagged record is complete, so the fingerprint is not needed. Otherwise the fields set so
    // far are provisional, and all of them are replaced by the lookup result below.
    if (KindOf(s.HwVersion) == TagKind::Tagged) return Step::Go;
    std::vector<std::uint8_t> r;
    const Step got = RetryRead(s, [&] {
        SendTiming(link, kReadTiming);
        FrameBytes(link, {'L', 0x80, 0xFF});
        r = ReadBytes(link, 4, kReplyWaitMs);
        return r.size() == 4 && (r[2] == static_cast<std::uint8_t>(~r[0]) ||
                                 r[3] == static_cast<std::uint8_t>(~r[1]));
    });
    if (got != Step::Go) return got;
    // A 64-byte reply that was not a tagged record still helps the lookup; without one an empty
    // span is passed. The check word is built high byte first: 0x12, 0x34 gives 0x1234.
    const std::span<const std::uint8_t> second =
        have64 ? std::span<const std::uint8_t>(tag) : std::span<const std::uint8_t>();
    const FingerprintResult f =
        LookupFingerprint(second, static_cast<std::uint16_t>(r[0] * 256 + r[1]), s.HwDeviceCode);
    s.HwVersion = f.record;
    s.HwLanguage = f.language;
    s.HwClock24 = f.clock24;
    s.HwDeviceCode = f.deviceType;
    s.DoubleTiming = s.HwClock24;
    return Step::Go;
}

// A boot loader that reports its code names the device, whatever the record.
void ApplyReportedCode(SessionState& s) {
    if (s.IspReportedCode == 0) return;
    s.DoubleTiming = false;
    if (KindOf(s.HwVersion) != TagKind::Tagged) {
        s.HwVersion = PlaceholderRecord(s.IspReportedCode);
    } else {
        // The first character of a record is the low byte of the device code, so it is rewritten
        // to agree. HwDeviceCode receives all 16 bits, which that one character could not hold.
        std::string t = s.HwVersion.str();
        t[0] = static_cast<char>(s.IspReportedCode & 0xFF);
        s.HwVersion = ShortString(t);
    }
    s.HwDeviceCode = s.IspReportedCode;
}

// The version of the firmware in the device. Fills HwVersion, HwDeviceCode,
// HwLanguage, HwClock24 and DoubleTiming; `tag` receives the device's tag.
Step ReadHardwareVersion(SessionEnv& env, std::array<std::uint8_t, kTagLength>& tag) {
    SessionState& s = env.ctx.session;
    s.KeepAliveTicks = cmd::kKeepAliveTicks;
    // The version is read with double timing off. The final value is settled afterwards: by the
    // fingerprint, then cleared if the loader reported a code, then set by the hardware list
    // unless the file is on the single-timing list.
    s.DoubleTiming = false;
    env.ctx.ui.ZKadd("Program version in hardware");
    const Step got = IsClassic(env) ? ReadClassicVersion(env, tag) : ReadTaggedVersion(env, tag);
    if (got != Step::Go) return got;
    // Must precede the timing rule below, because it can replace HwDeviceCode, which that rule
    // looks up, and it clears DoubleTiming.
    ApplyReportedCode(s);
    if (KindOf(s.HwVersion) == TagKind::Tagged &&
        InSet(s.HwDeviceCode, sets::kDoubleTimingHardware)) {
        s.DoubleTiming = true;
        if (KindOf(env.ctx.loader.FileVersion) == TagKind::Tagged &&
            InSet(env.ctx.loader.FileDeviceCode, sets::kSingleTimingFiles))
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

// Accepts a reply only at its exact length for its first letter: 'v' 6, 'W' 7, 'Y' 8, 'V' 11, or
// one fixed four-byte form. On success it may rewrite its argument, so callers testing unfinished
// input must pass a copy. A rejected reply is left unchanged.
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
        // The last byte is the sum of all before it modulo 256. For "v1.06" that is 0x76 + 0x31 +
        // 0x2E + 0x30 + 0x36 = 0x13B, so the sixth byte has to be 0x3B.
        std::uint8_t sum = 0;
        for (std::size_t i = 1; i < n; ++i) sum = static_cast<std::uint8_t>(sum + at(i));
        return sum == at(n);
    }
    // Bytes 10 and 11 must be the complements of 8 and 9. Once checked, the four are overwritten
    // with constants, so that replies differing only there compare equal in QueryIspVersion; the
    // result still satisfies this same check.
    if ((at(8) ^ at(10)) != 0xFF || (at(9) ^ at(11)) != 0xFF) return false;
    std::string t = reply.str();
    t[7] = '\0';
    t[8] = '\0';
    t[9] = static_cast<char>(0xFF);
    t[10] = static_cast<char>(0xFF);
    reply = ShortString(t);
    return true;
}

// Asks up to nine times and wants the same valid reply three times. Empty is returned for Stop as
// well as for failure, so the caller has to test StopRequested to tell them apart.
std::optional<IspVersionReply> QueryIspVersion(SessionEnv& env) {
    SessionState& s = env.ctx.session;
    LinkEnv link = env.Link();
    const bool expander = IsExpanderSession(env);
    const bool paddedReports = IsHidDevice(s.DeviceCode) && !IsFramedHidDevice(s.DeviceCode);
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
            while (reply.size() < kMaxMessage && GetByte(link, b)) {
                reply.push_back(static_cast<char>(b));
                // Plain USB reports come padded with zeros to their size:
                // the reply ends where it is complete.
                ShortString probe = reply;
                if (paddedReports && ValidIspReply(probe)) break;
            }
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
        // Only a different valid reply restarts the count. An invalid try has already gone to the
        // next round, so A, A, invalid, A is accepted, while A, A, B, A, A needs one more A.
        if (!previous || !(*previous == reply)) matches = 0;
        previous = reply;
        if (++matches == kVersionMatches) {
            IspVersionReply out;
            out.reply = reply;
            // Judged on the read that completed the three matches, since the countdown is set anew
            // for each try.
            out.timely = s.WaitCountdownMs >= kWaitMarginMs;
            const std::uint8_t kind = reply.byte1(1);
            // 'W' carries one byte of device code, 'V' and 'Y' carry two, high byte first: 0x00,
            // 0xC7 gives 199. The other reply forms carry none.
            if (kind == 'W') out.word = reply.byte1(6);
            if (kind == 'V' || kind == 'Y')
                out.word = static_cast<std::uint16_t>(reply.byte1(6) * 256 + reply.byte1(7));
            return out;
        }
    }
    return std::nullopt;
}

// Puts the point back: "106" becomes "1.06", followed by " / " and the region text when there is
// one.
std::string IspVersionText(const SessionState& s) {
    std::string t;
    t += s.IspVersion.size() > 0 ? s.IspVersion[0] : '0';
    t += '.';
    t += s.IspVersion.substr(1, 2);
    if (!s.RegionText.empty()) t += " / " + s.RegionText;
    return t;
}

std::optional<std::string_view> MinimumVersion(std::uint16_t code) {
    const std::string_view v = MinimumVersionOf(code);
    if (v.empty()) return std::nullopt;
    return v;
}

bool RefuseBelowMinimum(SessionEnv& env) {
    SessionState& s = env.ctx.session;
    const LoaderState& ld = env.ctx.loader;
    const auto minimum = MinimumVersion(s.DeviceCode);
    // The minimum applies only to devices whose region text is known, so this has to run after
    // VersionAndRegion.
    if (!minimum || s.RegionText.empty()) return false;
    // Both sides have the form d.dd, so text order is version order: for code 127, "2.02" is
    // accepted and "2.01" refused. A file without a tagged record gives no such number and is
    // refused too.
    if (KindOf(ld.FileVersion) == TagKind::Tagged && Chars(ld.FileVersion, 3, 4) >= *minimum)
        return false;
    Ui& ui = env.ctx.ui;
    ui.ZKadd("");
    ui.ZKadd("");
    StatusError(ui, "Firmware for this device can not be downgraded below version " +
                        std::string(*minimum));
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
        // A record without a build number gets ".000", so it can be compared with one that has
        // three digits there. "1.06 2010-05-17" (15 characters) becomes "1.06.000 2010-05-17", the
        // same 19 characters that are cut from a longer record.
        t.insert(4, ".000");
    }
    return t;
}

// Languages 2 and 3 may replace each other, and so may 9 and 15; any other change conflicts. An
// unknown language is excused on the device's side only.
bool LanguagesConflict(std::uint8_t hw, std::uint8_t file) {
    if (hw == kLanguageUnknown || hw == file) return false;
    const auto pair = [&](std::uint8_t a, std::uint8_t b) {
        return (hw == a || hw == b) && (file == a || file == b);
    };
    return !pair(2, 3) && !pair(9, 15);
}

namespace {

// What a listed hardware/firmware pair does; true when it is a conflict.
bool ApplyCodePair(SessionEnv& env, const CodePair& pair,
                   std::span<const std::uint8_t, kTagLength> hwTag, AgeResult& out) {
    switch (pair.rule) {
        case PairRule::Allowed:
            out.allowedPair = true;
            return false;
        case PairRule::AllowedNewSerial:
            out.allowedPair = true;
            NewSerialBlock(env);
            return false;
        case PairRule::KeepsSerial:
            std::copy(hwTag.begin() + kTagSerialOffset, hwTag.end(),
                      env.ctx.loader.FirmwareImage.begin() + kSerialBlockOffset);
            return false;
        case PairRule::Conflict:
            return true;
        case PairRule::Overridden:
            env.ctx.ui.ZKadd("Overriding ORVE Dravo by ORVE kel !!!");
            return false;
        case PairRule::Accepted:
            return false;
    }
    return false;
}

}  // namespace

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
        if (const CodePair* pair = FindCodePair(hc, fc)) {
            if (ApplyCodePair(env, *pair, hwTag, out)) conflict = true;
        } else if (hc != fc) {
            conflict = true;  // another code is another device
        }
    }
    if (hw2 && f2 && s.HwClock24 != s.FileClock24) conflict = true;
    const auto fingerprintWith = [&](CodeSet set) {
        return (hw2 && InSet(fc, set)) || (InSet(hc, set) && f2);
    };
    if (fingerprintWith(sets::kFingerprintSameLeadingDigit))
        conflict = conflict || s.HwVersion.at1(3) != ld.FileVersion.at1(3);
    if (fingerprintWith(sets::kFingerprintNeverFits)) conflict = true;
    if (conflict && !s.ConflictOverride) {
        std::uint16_t h = hc, f = fc;
        ui.ZKadd("Hardware");
        ui.ZKstatus(DeviceDisplayName(h), 4, 1);
        ui.ZKadd("Firmware for");
        ui.ZKstatus(DeviceDisplayName(f), 4, 1);
        ui.ZKadd("");
        StatusError(ui, "Versions conflict !!!");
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
        const std::string detail = UpdateDetail(env);
        const bool yes = IsExpanderSession(env) && SelectableExpanders(env) > 1
                             ? Confirm(ui, s, kOlder, ConfirmKind::WarningYesNoAll,
                                       ConfirmCounter::OlderFirmwareExpander, detail)
                             : Confirm(ui, s, kOlder, ConfirmKind::WarningYesNo,
                                       ConfirmCounter::OlderFirmware, detail);
        if (!yes) out.verdict = AgeVerdict::RefusedOlder;
    }
    return out;
}

namespace {

// Where Identify goes after one of its steps: on (nothing) or to a result.
using Outcome = std::optional<IdentifyResult>;

// An expander set: loads the firmware of the code the boot loader reports.
// False when no program of the container is for it.
bool LoadReportedExpander(SessionEnv& env, std::uint16_t rc) {
    SessionState& s = env.ctx.session;
    LoaderState& ld = env.ctx.loader;
    const bool viaBus =
        (IsBusExpander(rc) && rc != kRadioExpander) ||
        (rc == kRadioExpander && EntryCode(rc, Only199ExpanderLoaded(ld.ExpanderLoaded),
                                           env.options.rs485) == kRadioExpander);
    if (!viaBus) return true;
    LoaderEnv lenv = env.ctx.LoaderEnvironment();
    s.ProgramIndex = 0;
    // OpenFile loads the program that ProgramIndex selects and changes DeviceCode. The search ends
    // at the reported code, or when the index has come back as 0, meaning no program is left.
    do {
        ++s.ProgramIndex;
        OpenFile(lenv, "", 0);
    } while (s.DeviceCode != rc && s.ProgramIndex != 0);
    if (s.ProgramIndex == 0 || ld.ImageLayout == nullptr) return false;
    SyncLayout(env);
    return true;
}

// The boot loader's version and, for the devices that keep one, the region
// (written again until it holds).
Outcome VersionAndRegion(SessionEnv& env, const IspVersionReply& version) {
    SessionState& s = env.ctx.session;
    Ui& ui = env.ctx.ui;
    LinkEnv link = env.Link();
    s.RegionText.clear();
    // Characters 2, 4 and 5 are the digits around the point: "W1.06" gives "106". A late reply
    // becomes "000", which lies below every later version gate, so the optional commands are not
    // sent.
    s.IspVersion = version.timely ? std::string{version.reply.at1(2), version.reply.at1(4),
                                                version.reply.at1(5)}
                                  : std::string("000");
    for (;;) {
        s.RegionLetter = 0;
        // From 5.00 on the loader must have reported a code and must give a region. With code 0
        // the region is not even asked for, and the session ends; the message is left out when the
        // cause was Stop.
        if (s.IspVersion >= "500" && (s.IspReportedCode == 0 || !ReadRegion(env))) {
            if (!s.StopRequested) {
                CommandBytes(link, {kEndCommand});
                ui.ZKstatus(IspVersionText(s) + " incorrect", 32, 9);
            }
            s.WaitCountdownMs = 0;
            return IdentifyResult::EndSession;
        }
        ui.ZKstatus(IspVersionText(s), 32, 0);
        if (!InSet(s.DeviceCode, sets::kRegionDevices)) return std::nullopt;
        const RegionUpdate r = UpdateRegion(env);
        if (r == RegionUpdate::EndSession) return IdentifyResult::EndSession;
        // Only Written goes round again, so the region is read back from the device after each
        // write instead of being assumed.
        if (r != RegionUpdate::Written) return std::nullopt;
    }
}

// The serial-number block the image will carry, for the devices that have one.
void ShowSerialBlock(SessionEnv& env) {
    const LoaderState& ld = env.ctx.loader;
    if (!InSet(ld.FileDeviceCode, sets::kSerialBlockInImage)) return;
    std::string text;
    for (std::size_t i = 0; i < kSerialBlockLength; ++i) {
        if (i) text += '-';
        text += HexByte(ld.FirmwareImage[kSerialBlockOffset + i]);
    }
    env.ctx.ui.ZKadd("SN");
    env.ctx.ui.ZKstatus(text, 4, 0);
}

// An old boot loader is updated first: its image replaces the program.
// False when the built-in image cannot be loaded.
bool LoaderUpdateFirst(SessionEnv& env) {
    SessionState& s = env.ctx.session;
    LoaderState& ld = env.ctx.loader;
    if (!(InSet(s.DeviceCode, sets::kTakesBuiltInLoaderUpdate) && s.IspVersion < "109"))
        return true;
    LoaderEnv lenv = env.ctx.LoaderEnvironment();
    OpenFile(lenv, kLoaderImageResource, 32'772);
    if (ld.ImageLayout == nullptr) return false;
    SyncLayout(env);
    env.ctx.ui.ZKadd("Program version in hardware");
    ShowVersions(env);
    s.LoaderUpdatePending = true;
    return true;
}

// How the device's and the file's versions are known, and their numbers.
struct VersionKinds {
    bool hwFingerprint, hwTagged, fileFingerprint, fileTagged;
    std::string hwNum, fileNum;
};

VersionKinds KindsOf(const SessionState& s, const LoaderState& ld) {
    const TagKind hk = KindOf(s.HwVersion), fk = KindOf(ld.FileVersion);
    return {hk == TagKind::Fingerprint, hk == TagKind::Tagged,    fk == TagKind::Fingerprint,
            fk == TagKind::Tagged,      Chars(s.HwVersion, 3, 4), Chars(ld.FileVersion, 3, 4)};
}

// Whether the versions alone show the firmware differs.
bool VersionsDiffer(const VersionKinds& k, const SessionState& s, const LoaderState& ld) {
    // A fingerprinted device against a tagged file counts as different only from loader 1.06 on,
    // where a tag would have been read. Below that, or when the device's version is of neither
    // kind, the flash comparison has to decide.
    return (k.hwFingerprint && k.fileFingerprint && k.hwNum != k.fileNum) ||
           (k.hwTagged && k.fileTagged && RecordText(s.HwVersion) != RecordText(ld.FileVersion)) ||
           (k.hwTagged && k.fileFingerprint) ||
           (k.hwFingerprint && k.fileTagged && s.IspVersion >= "106");
}

// Same versions: the flash is compared; the same flash with the option
// registers as the image wants them is up to date.
Outcome CompareWithDevice(SessionEnv& env) {
    SessionState& s = env.ctx.session;
    Ui& ui = env.ctx.ui;
    const bool same = Compare_uP(env, "Comparing", false);
    if (s.StopRequested) return IdentifyResult::EndSession;
    if (!same) {
        StatusWord(ui, "new");
        return std::nullopt;
    }
    StatusWord(ui, "the same");
    const std::uint8_t r = OptionRegisters(env, false);
    if (s.StopRequested) return IdentifyResult::EndSession;
    if (r != kOptionsFailed) {
        // The region letter goes into the second byte of the exit code: 'A' (65) adds 65 * 256 =
        // 16640, and a letter of 0 leaves the plain code.
        env.ctx.ExitCode = kExitUpToDate + 256u * s.RegionLetter;
        return IdentifyResult::UpToDate;
    }
    StatusWord(ui, "need update");
    return std::nullopt;
}

// The user's agreement to the update (none asked in automatic mode).
bool UserAgrees(SessionEnv& env, const VersionKinds& k, const AgeResult& age) {
    SessionState& s = env.ctx.session;
    Ui& ui = env.ctx.ui;
    if (s.AutoMode || s.LoaderUpdated) return true;
    const std::string detail = UpdateDetail(env);
    if (s.LoaderUpdatePending)
        return Confirm(ui, s, "ISP module should be updated.  Continue ?", ConfirmKind::YesNo,
                       ConfirmCounter::LoaderUpdate, detail);
    if (k.hwNum != k.fileNum && InSet(s.DeviceCode, sets::kLosesSettingsFrom100) &&
        k.hwNum == "1.00")
        return Confirm(ui, s, "Updating firmware will result in settings loss.  Continue ?",
                       ConfirmKind::YesNo, ConfirmCounter::SettingsLoss, detail);
    if (age.older) return true;
    if (IsExpanderSession(env) && SelectableExpanders(env) > 1)
        return Confirm(ui, s, "Continue ?", ConfirmKind::YesNoAll, ConfirmCounter::ContinueExpander,
                       detail);
    return Confirm(ui, s, "Continue ?", ConfirmKind::YesNo, ConfirmCounter::Continue, detail);
}

// Steps 6 to 8: option registers of the head-tag layouts, the classic key
// step, and the firmware in the device.
Outcome BeforeTheVersions(SessionEnv& env, std::array<std::uint8_t, kTagLength>& hwTag) {
    SessionState& s = env.ctx.session;
    // ImageLayout is used without a test, because Identify has already ended the session if there
    // was none.
    if (env.ctx.loader.ImageLayout->group == LayoutGroup::HeadTag) {
        const Step r = HeadTagOptionRegisters(env);
        if (r == Step::EndSession) return IdentifyResult::EndSession;
        if (r == Step::SkipToRecord) return IdentifyResult::SkipToRecord;
    }
    // The key step needs a loader of 1.03 or later; one with "000" skips it and goes on to the
    // version.
    if (IsClassic(env) && s.IspVersion >= "103" && ClassicKeyStep(env) == Step::EndSession)
        return IdentifyResult::EndSession;
    if (ReadHardwareVersion(env, hwTag) == Step::EndSession) return IdentifyResult::EndSession;
    return std::nullopt;
}

}  // namespace

IdentifyResult Identify(SessionEnv& env) {
    SessionState& s = env.ctx.session;
    LoaderState& ld = env.ctx.loader;
    Ui& ui = env.ctx.ui;
    SyncLayout(env);
    if (ld.ImageLayout == nullptr) return IdentifyResult::EndSession;
    s.DeviceRegionRecord.clear();
    s.RegionWrites = 0;

    // 1. The bus address and the expander's name head the pass.
    if (IsExpanderSession(env)) {
        ui.ZKadd("");
        ui.ZKstatus(ExpanderHeaderLine(env.ctx), 0, 8);
    }

    // 2. The boot loader's version and the code it reports.
    ui.ZKadd("ISP module version");
    const auto version = QueryIspVersion(env);
    // Tested before the missing version, because a stop also yields an empty result and must end
    // the session, not skip to the record.
    if (s.StopRequested) return IdentifyResult::EndSession;
    if (!version) return IdentifyResult::SkipToRecord;
    s.IspReportedCode = version->word;

    // 3. An expander set: the firmware of the reported code.
    if (!LoadReportedExpander(env, s.IspReportedCode)) return IdentifyResult::EndSession;

    // 4. Version and region; 5. minimum firmware version.
    if (const Outcome o = VersionAndRegion(env, *version)) return *o;
    if (RefuseBelowMinimum(env)) return IdentifyResult::EndSession;

    // 6.-8. Option registers, key step, the firmware in the device.
    std::array<std::uint8_t, kTagLength> hwTag{};
    if (const Outcome o = BeforeTheVersions(env, hwTag)) return *o;

    // 9. Conflicts and age.
    const AgeResult age = CheckConflictAndAge(env, hwTag);
    // A conflict and a declined older version both end as Refused; the messages have already told
    // the user which it was.
    if (age.verdict != AgeVerdict::Go) return IdentifyResult::Refused;

    // 10. The serial-number block; 11. line speed.
    ShowSerialBlock(env);
    const Step speed = RaiseSpeedAgain(env);
    if (speed == Step::EndSession) return IdentifyResult::EndSession;
    if (speed == Step::SkipToRecord) return IdentifyResult::SkipToRecord;

    // 12. An old boot loader is updated first.
    if (!LoaderUpdateFirst(env)) return IdentifyResult::EndSession;

    // 13. Does the firmware need an update?
    const VersionKinds kinds = KindsOf(s, ld);
    if (!VersionsDiffer(kinds, s, ld))
        if (const Outcome o = CompareWithDevice(env)) return *o;

    // 14. The user's agreement.
    env.ctx.ExitCode = kExitNotCompleted;
    if (!UserAgrees(env, kinds, age)) return IdentifyResult::Refused;

    // 15. Language.
    if (LanguagesConflict(s.HwLanguage, ld.FileLanguage) && !age.allowedPair &&
        !env.ctx.loaderInputs.testModeMarker)
        return IdentifyResult::LanguageConflict;
    return IdentifyResult::Program;
}

}  // namespace isp
