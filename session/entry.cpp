#include "session/entry.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/device_sets.h"
#include "common/layout_table.h"
#include "common/loader_commands.h"
#include "common/log_words.h"
#include "firmware/catalogue.h"
#include "link/exchange.h"
#include "link/framing.h"
#include "session/usb_modules.h"

namespace isp {

namespace {

constexpr std::uint32_t kReadyTextMs = 1400;
constexpr std::uint32_t kSpeedIncreaseWaitMs = 1200;
// Tries 0 and 1 use the current speed and tries 2 and 3 the new one, so a limit below three would
// drop the tries at the new speed.
constexpr int kSpeedIncreaseTries = 4;
// Input dropped at most before a wait for the ready mark.
constexpr int kDropLimit = 4096;

bool Only199(const IspContext& ctx) {
    return Only199ExpanderLoaded(ctx.loader.ExpanderLoaded);
}

std::uint16_t CurrentEntryCode(const IspContext& ctx) {
    return LinkEntryCode(ctx.session, ctx.link);
}

bool ServiceMarker(const IspContext& ctx) {
    return ctx.loaderInputs.testModeMarker;
}

}  // namespace

PortOptions VisibleOptions(const IspContext& ctx) {
    const std::uint16_t code = ctx.session.DeviceCode;
    PortOptions v;
    v.slow = OffersSlowMode(code);
    // Where a restart is the default the box is not offered, because the session turns RestartMode
    // on for such codes anyway.
    v.restart = !RestartsByDefault(code, CurrentEntryCode(ctx));
    v.rs485 = Only199(ctx);
    v.direct = ServiceMarker(ctx) && IsGatewayDevice(code);
    return v;
}

// A mark counts only if the loaded device offers that option: slow marked for a code without slow
// mode becomes false, and the speed raises then run. The restart mark passes through unmasked.
PortOptions EffectiveOptions(const IspContext& ctx, PortOptions marks) {
    const PortOptions v = VisibleOptions(ctx);
    marks.slow = marks.slow && v.slow;
    marks.rs485 = marks.rs485 && v.rs485;
    marks.direct = marks.direct && v.direct;
    return marks;
}

bool ChooseTransport(SessionEnv& env) {
    IspContext& ctx = env.ctx;
    if (IsHidDevice(ctx.session.DeviceCode)) return ChooseHidDevice(env);
    TZKRS& rs = *ctx.ports;
    // A port that is already selected is not asked for again, so restarts within a session keep
    // it.
    if (rs.Selected().empty()) {
        const auto port = ctx.ui.ChoosePort(VisibleOptions(ctx));
        if (!port || port->empty()) {
            rs.Reset();
            // Cancel counts as the user's abort, which also keeps the Program command from trying
            // the container's next program.
            ctx.session.UserAborted = true;
            return false;
        }
        rs.SetSelected(*port);
    }
    ctx.ui.SetStatusPanel1(" " + rs.Selected());
    return true;
}

void ShowPrompts(SessionEnv& env) {
    IspContext& ctx = env.ctx;
    const SessionState& s = ctx.session;
    const std::uint16_t code = s.DeviceCode;
    const std::uint16_t entry = CurrentEntryCode(ctx);
    if (s.RestartMode) {
        // No instruction is needed when the operator does not have to cycle the power; the line
        // only reports the restart.
        if (!s.PowerCyclePrompt) {
            ctx.ui.ZKadd("Restarting");
            return;
        }
        // A bus entry code outside this set gets no line at all.
        if (InSet(entry, sets::kPowerCyclePrompt))
            ctx.ui.ZKadd("Power off and next power on the device");
        else if (!IsBusEntryCode(entry))
            ctx.ui.ZKadd("Waiting for ISP mode");
        return;
    }
    // The first matching set wins, so a code gets at most one instruction before the closing line.
    if (InSet(code, sets::kServiceFunctions11To15))
        ctx.ui.ZKadd("Enter service mode and run service functions  11, 12, 13, 15  in this order");
    else if (InSet(code, sets::kServiceFunction244))
        ctx.ui.ZKadd("Enter service mode and run service function 244");
    else if (InSet(code, sets::kPowerCycleOnEntry))
        ctx.ui.ZKadd("Power off and next power on the device");
    else if (InSet(code, sets::kServiceFunction09))
        ctx.ui.ZKadd("Enter service mode and run service function 09");
    ctx.ui.ZKadd("Starting ISP mode");
}

// Closes the port first, so it also serves to change the speed of an open port. A failure sets
// neither StopRequested nor ExitCode; that is left to the caller.
bool OpenAt(SessionEnv& env, std::uint16_t d) {
    TZKRS& rs = *env.ctx.ports;
    rs.RSdone();
    if (rs.RSinit(d, 'N')) return true;
    // The log keeps the device's words; the system's reason goes to the trace.
    if (env.ctx.trace.On())
        env.ctx.trace.Line("port " + rs.Selected() + " not opened: " + rs.LastOpenError());
    return false;
}

void DropPending(SessionEnv& env) {
    LinkEnv link = env.Link();
    std::uint8_t b = 0;
    // The limit keeps a device that sends without pause from holding the loop forever.
    for (int i = 0; i < kDropLimit && GetByte(link, b); ++i) {
    }
}

bool WaitReadyMark(SessionEnv& env, std::uint32_t ms) {
    LinkEnv link = env.Link();
    SessionState& s = env.ctx.session;
    // Old input goes first, or a '?' received earlier would pass for the new ready mark.
    DropPending(env);
    s.WaitCountdownMs = ms;
    do {
        Pace(link);
        std::uint8_t b = 0;
        // Bytes before the '?' are discarded, and those after it stay unread for the next step.
        while (GetByte(link, b))
            if (b == '?') return true;
    } while (WaitGoesOn(s));
    s.StopRequested = true;
    return false;
}

std::string_view ReadyText(std::uint32_t layout) {
    const LayoutInfo* l = ClassifyLength(layout);
    return l ? l->readyText : "ISP ready";
}

bool IsReadyText(std::uint32_t layout, std::string_view last9) {
    const std::string_view want = ReadyText(layout);
    // The 512 KiB layout's boot loader sends its ready text among other bytes.
    const LayoutInfo* l = ClassifyLength(layout);
    if (l && l->group == LayoutGroup::Kib512) return last9.find(want) != std::string_view::npos;
    // An exact match needs the text to be the latest input: after "xISP ready" the caller's window
    // has dropped the "x" and matches, while "ISP read" does not yet.
    return last9 == want;
}

namespace {

// The ready handshake: "Start ISP mode" and the layout's ready text.
bool ReadyHandshake(SessionEnv& env) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    LinkEnv link = env.Link();
    const std::uint16_t code = s.DeviceCode;
    if (!InSet(code, sets::kNoStartText)) {
        const std::string_view start = cmd::kStartText;
        SendRaw(link,
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(start.data()),
                                              start.size()),
                0);
    }
    std::string last;
    bool ready = false;
    // One countdown covers the whole text; arriving bytes do not extend it.
    s.WaitCountdownMs = kReadyTextMs;
    do {
        Pace(link);
        std::uint8_t b = 0;
        // Reading stops at the match, so that bytes following the ready text are left for the next
        // exchange.
        while (!ready && GetByte(link, b)) {
            last.push_back(static_cast<char>(b));
            if (last.size() > 9) last.erase(0, last.size() - 9);
            ready = IsReadyText(ctx.link.ImageLayout, last);
        }
    } while (!ready && WaitGoesOn(s));
    if (!ready) {
        s.StopRequested = true;
        return false;
    }
    if (InSet(code, sets::kNumberedReadyCards) && !s.RestartMode)
        StatusWord(ctx.ui, "ok #" + std::to_string(s.TargetAddress));
    else
        StatusOk(ctx.ui);
    return true;
}

struct SpeedRaise {
    std::uint16_t entryCode;
    std::string_view line;
    std::uint8_t hi, lo;
    std::uint16_t divisor;
};
// Keyed by the link's entry code, not the device code. The bytes go out after ':' as hi, then lo;
// an entry code without a row keeps its speed.
constexpr std::array<SpeedRaise, 10> kSpeedRaises{{
    {21, "Setting up RS 6400 bps", 0x00, 0x4E, divisor::k6400},
    {49, "Setting up RS 19200 bps", 0x00, 0x1A, divisor::k19200},
    {92, "Setting up RS 19200 bps", 0x00, 0x1A, divisor::k19200},
    {52, "Setting up RS 38400 bps", 0x00, 0x0D, divisor::k38400},
    {90, "Setting up RS 115200 bps", 0x0B, 0x08, divisor::k115200},
    {99, "Setting up RS 115200 bps", 0x0B, 0x08, divisor::k115200},
    {112, "Setting up RS 115200 bps", 0x0B, 0x08, divisor::k115200},
    {143, "Setting up RS 115200 bps", 0x0B, 0x08, divisor::k115200},
    {149, "Setting up RS 115200 bps", 0x0B, 0x08, divisor::k115200},
    {kDirectRadioExpander, "Setting up RS 19200 bps", 0x01, 0x34, divisor::k19200},
}};

// True means the session may go on, also when no raise applies; false means a stop during the
// command.
bool RaiseSpeedAfterEntry(SessionEnv& env) {
    if (env.options.slow) return true;
    const std::uint16_t entry = CurrentEntryCode(env.ctx);
    const auto it = std::find_if(kSpeedRaises.begin(), kSpeedRaises.end(),
                                 [entry](const SpeedRaise& r) { return r.entryCode == entry; });
    if (it == kSpeedRaises.end()) return true;
    LinkEnv link = env.Link();
    env.ctx.ui.ZKadd(it->line);
    const std::array<std::uint8_t, 3> cmd{':', it->hi, it->lo};
    // The command must go out at the old speed, before the port is reopened at the new one.
    SendCommand(link, cmd, false);
    if (env.ctx.session.StopRequested) return false;
    OpenAt(env, it->divisor);
    env.ctx.ports->RSclear(0);
    StatusOk(env.ctx.ui);
    return true;
}

}  // namespace

bool AfterEntry(SessionEnv& env) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    const std::uint16_t code = s.DeviceCode;
    const std::uint16_t entry = CurrentEntryCode(ctx);
    const bool serial = !IsHidDevice(code);
    const bool usbSwitch = InSet(code, sets::kUsbSwitchModules);
    const bool handshake = !s.RestartMode || (!IsBusExpander(entry) && !usbSwitch);
    // Some entries end only once the boot loader answered the version query:
    // the handshake is behind them.
    if (serial && handshake && !InSet(code, sets::kHandshakeInEntry) && !ReadyHandshake(env)) {
        if (s.FullAuto) s.QuitRequested = true;
        return false;
    }
    // The USB serial modules restart on USB: their port goes and comes back.
    if (usbSwitch && !s.RestartMode && !AwaitPortReturn(env)) return false;
    // The boot loader answered its ready handshake (or announced itself
    // after a restart): it stays in ISP mode until it takes the end command.
    s.DeviceInIspMode = true;
    // A key offer the device did not acknowledge does not end the session:
    // scrambling goes on with the key last offered, and the next acknowledged
    // command resynchronises again. Only Stop ends it here.
    LinkEnv link = env.Link();
    Resync(link);
    if (s.StopRequested) return false;
    s.IspReached = true;
    return RaiseSpeedAfterEntry(env);
}

namespace {

std::uint16_t SpeedIncreaseWord(std::uint16_t code) {
    return SpeedWord(code);
}

std::uint16_t SpeedIncreaseDivisor(std::uint16_t code) {
    if (InSet(code, sets::kSpeedWordFFF6)) return divisor::k38400;
    if (InSet(code, sets::kSpeedWordFFD9)) return divisor::k9600;
    if (InSet(code, sets::kSpeedWord080B)) return divisor::k115200;
    // Words 0xFFF3 and 0xDD0F end here. A new word with another speed needs its own branch above,
    // or host and device would part.
    return divisor::k57600;
}

}  // namespace

SpeedIncrease IncreaseSpeed(SessionEnv& env) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    const std::uint16_t code = s.DeviceCode;
    if (env.options.slow || s.IspVersion < std::string("106")) return SpeedIncrease::NotNeeded;
    const std::uint16_t word = SpeedIncreaseWord(code);
    if (word == 0 || word == s.EntrySpeedWord) return SpeedIncrease::NotNeeded;
    LinkEnv link = env.Link();
    ctx.ui.ZKadd("Increase RS speed");
    const std::uint16_t d = SpeedIncreaseDivisor(code);
    bool acknowledged = false;
    for (int attempt = 0; attempt < kSpeedIncreaseTries && !acknowledged; ++attempt) {
        if (attempt == 2) OpenAt(env, d);
        const std::array<std::uint8_t, 3> cmd{':', static_cast<std::uint8_t>(word),
                                              static_cast<std::uint8_t>(word >> 8)};
        SendFrame(link, cmd);
        const auto reply = WaitByte(link, kSpeedIncreaseWaitMs);
        if (s.UserAborted) return SpeedIncrease::Stopped;
        acknowledged = reply == '+';
        if (!acknowledged) {
            // Let the line settle before the next try.
            s.StopRequested = false;
            s.WaitCountdownMs = kSpeedIncreaseWaitMs;
            do Pace(link);
            while (WaitGoesOn(s));
            if (s.UserAborted) return SpeedIncrease::Stopped;
            s.StopRequested = false;
        }
    }
    if (!acknowledged) return SpeedIncrease::PassEnds;
    OpenAt(env, d);
    StatusOk(ctx.ui);
    return SpeedIncrease::Raised;
}

}  // namespace isp
