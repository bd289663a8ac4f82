#include "session/usb_modules.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/device_constants.h"
#include "common/device_sets.h"
#include "link/byte_buffer.h"
#include "link/exchange.h"
#include "link/framing.h"
#include "link/hid_link.h"
#include "session/entry.h"
#include "session/identify.h"

namespace isp {

namespace {

constexpr int kListLineHeight = 14;
// Pixels kept free between infoTop and the top of the fully grown list.
constexpr int kListMargin = 20;
// Added to the height only, so the lower edge of the list stays at savedListTop + 32 for any
// number of lines.
constexpr int kListExtra = 32;

constexpr std::uint32_t kRearrivalMs = 14700;
constexpr std::uint32_t kStageOneRearrivalMs = 12200;
constexpr std::uint32_t kRestartPauseMs = 500;
constexpr std::uint32_t kStageTwoPauseMs = 1300;
constexpr std::uint32_t kTextWaitMs = 600;
constexpr int kSwitchTries = 3;
constexpr int kStageOneTries = 4;
constexpr int kStageTwoTries = 16;
constexpr int kProgressScale = 20;
constexpr int kBootPhraseTries = 16;
constexpr std::uint32_t kPortReturnMs = 58000;
constexpr std::uint32_t kPortCheckMs = 125;
// How long an automatic run waits for the USB device --usb names.
constexpr std::uint32_t kWantedDeviceMs = 60'000;
constexpr std::uint32_t kEndCheckMs = 250;
// Bytes taken at most from one step's input: a flooding line cannot hold a wait.
constexpr std::size_t kMaxText = 1024;

constexpr std::string_view kStartIsp = dc::StartIspText;

// ---- The device groups of these steps ----

bool IsHidSwitchModule(std::uint16_t code) {
    return InSet(code, sets::kHidSwitchModules);
}
bool IsHidTwoStageModule(std::uint16_t code) {
    return InSet(code, sets::kHidTwoStageModules);
}
bool IsUsbSerialSwitchModule(std::uint16_t code) {
    return InSet(code, sets::kUsbSwitchModules);
}
// Modules that say "run" on their port when their update is done.
bool SaysRunWhenDone(std::uint16_t code) {
    return InSet(code, sets::kSaysRunWhenDone);
}
// Modules whose boot loader says '?' again when their update is done.
bool SaysReadyMarkWhenDone(std::uint16_t code) {
    return InSet(code, sets::kSaysReadyMarkWhenDone);
}
// Modules that say "rdy" through the link when their update is done.
bool SaysRdyWhenDone(std::uint16_t code) {
    return InSet(code, sets::kSaysRdyWhenDone);
}
bool HidModuleWhenDone(std::uint16_t code) {
    return InSet(code, sets::kHidModulesFinishing);
}
// The port the end-of-programming pass listens on, as a divisor.
std::uint16_t EndPassDivisor(std::uint16_t code) {
    if (SaysReadyMarkWhenDone(code)) return divisor::k19200;
    if (SaysRunWhenDone(code) || SaysRdyWhenDone(code)) return divisor::k115200;
    // 0 tells AwaitEndOfProgramming to open no port: the remaining groups are followed through the
    // HID binding or the presence of their port.
    return 0;
}
std::uint32_t EndPassBudget(std::uint16_t code) {
    // Looked at first, so a code that is also a two-stage module gets 32 seconds and not 90.
    if (InSet(code, sets::kShortEndWait)) return 32000;
    if (IsHidTwoStageModule(code)) return 90000;
    return 75000;
}

// One wait step, and every byte it brought in as one text.
std::string PaceText(LinkEnv& link) {
    Pace(link);
    // The size is tested before GetByte takes a byte, so at the limit the next byte is left for a
    // later step and not lost.
    std::string text;
    std::uint8_t b = 0;
    while (text.size() < kMaxText && GetByte(link, b)) text.push_back(static_cast<char>(b));
    return text;
}

// Waits up to ms for a text equal to `want`. True when it came; false on
// time-out (no Stop) or Stop.
bool WaitText(SessionEnv& env, std::string_view want, std::uint32_t ms) {
    // The text of one wait step must equal `want` as a whole. Nothing is carried over between
    // steps: "ISP-" in one and "Ready" in the next do not match, nor does the right text with a
    // byte before or after it. At least one step runs, even with ms = 0. Callers tell a time-out
    // from Stop by StopRequested.
    LinkEnv link = env.Link();
    SessionState& s = env.ctx.session;
    s.WaitCountdownMs = ms;
    do {
        if (PaceText(link) == want) return true;
    } while (WaitGoesOn(s));
    return false;
}

void Sleep(SessionEnv& env, std::uint32_t ms) {
    env.ctx.clock.SleepMs(ms);
}

void SendText(SessionEnv& env, std::string_view text) {
    LinkEnv link = env.Link();
    SendFrame(link, AsBytes(text));
}

void Progress(SessionEnv& env, std::int64_t position, std::int64_t total) {
    env.ctx.ui.ZKprogress(position, total, 1);
}

// Present in the system's list (or, for a path, a character device).
bool PortPresent(SessionEnv& env) {
    TZKRS& rs = *env.ctx.ports;
    return rs.PortExists(rs.Selected());
}

}  // namespace

// Example: 5 lines, savedListTop 300, infoTop 100. The growth is 14 x 5 - 28 = 42, the room 200 -
// 20 = 180, so the list gets top 258 and height 74. With 20 lines the growth of 252 is cut to 180:
// top 120, height 212.
HidListPlace HidListPlacement(int lines, int savedListTop, int infoTop) {
    int h = kListLineHeight * lines - 2 * kListLineHeight;
    const int room = (savedListTop - infoTop) - kListMargin;
    if (room < h) h = room;
    return {savedListTop - h, h + kListExtra};
}

namespace {

// Binds the line of the device the command line names, when it is listed.
bool BindWanted(HidController& hid, const std::string& wanted) {
    if (const auto line = hid.LineWithSerial(wanted)) {
        hid.Bind(*line);
        return true;
    }
    return false;
}

// The command line names the device: only that one is taken. Only Stop ends
// this wait; an automatic run has none and waits for the named device a
// minute at most.
bool AwaitWantedDevice(SessionEnv& env, HidController& hid) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    const std::string& wanted = hid.WantedSerial();
    if (BindWanted(hid, wanted) && hid.Bound()) return true;
    ctx.ui.ZKadd("Plug the USB cable");
    LinkEnv link = env.Link();
    s.WaitCountdownMs = 0;
    const std::uint32_t start = ctx.clock.TickMs();
    do {
        Pace(link);
        if (s.AutoMode && !s.StopRequested && ctx.clock.TickMs() - start >= kWantedDeviceMs)
            StopAtLimit(s, "no USB device with serial number " + wanted + " came within " +
                               std::to_string(kWantedDeviceMs / 1000) + " s");
    } while (!BindWanted(hid, wanted) && !s.StopRequested);
    if (s.StopRequested) return false;
    ctx.ui.ZKstatus("ok", 4, 0);
    return hid.Bound();
}

// None or several devices listed: the user plugs one in or picks one from
// the list. False on Stop or a cancelled choice.
bool AwaitChosenDevice(SessionEnv& env, HidController& hid) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    if (hid.Lines() > 0) {
        ctx.ui.ZKadd("Select USB device");
        ctx.ui.ShowHidDevices(true);
    } else {
        ctx.ui.ZKadd("Plug the USB cable");
    }
    LinkEnv link = env.Link();
    s.WaitCountdownMs = 0;
    do {
        Pace(link);
        if (const auto picked = ctx.ui.PickedHidDevice()) {
            if (*picked >= 0) {
                hid.Bind(static_cast<std::size_t>(*picked));
            } else {
                // The choice was cancelled (a terminal without an answer).
                s.StopRequested = true;
                s.UserAborted = true;
            }
        }
    } while (!hid.Bound() && hid.Lines() != 1 && !s.StopRequested);
    ctx.ui.ShowHidDevices(false);
    if (s.StopRequested) return false;
    ctx.ui.ZKstatus("ok", 4, 0);
    return true;
}

}  // namespace

bool ChooseHidDevice(SessionEnv& env) {
    HidController* hid = env.ctx.hidController;
    if (!hid) {
        env.ctx.session.StopRequested = true;
        return false;
    }
    hid->Release();
    hid->RebuildIfStale();
    if (!hid->WantedSerial().empty()) return AwaitWantedDevice(env, *hid);
    if (hid->Lines() != 1 && !AwaitChosenDevice(env, *hid)) return false;
    if (hid->Lines() == 1 && !hid->Bound()) hid->Bind(0);
    return true;
}

// Has no return value: a device that stays away, or a missing controller, shows only in
// StopRequested, which the caller must test before it sends anything.
void WaitForRearrival(SessionEnv& env, std::uint32_t limitMs) {
    SessionState& s = env.ctx.session;
    HidController* hid = env.ctx.hidController;
    if (!hid) {
        s.StopRequested = true;
        return;
    }
    hid->Release();
    // Switched on just for this wait and off again on both outcomes, so that a device arriving
    // later is not bound behind the session's back.
    hid->SetRebindOnArrival(true);
    s.WaitCountdownMs = limitMs;
    LinkEnv link = env.Link();
    do Pace(link);
    while (!hid->Bound() && WaitGoesOn(s));
    hid->SetRebindOnArrival(false);
    if (!hid->Bound()) s.StopRequested = true;
}

// The version query opens each round, so a module already in ISP mode gets no switch command.
// Otherwise the round sends the command, lets the module restart and waits for it to return.
void EnterHidSwitch(SessionEnv& env) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    const std::uint16_t code = s.DeviceCode;
    for (int tries = 1;; ++tries) {
        // Round 4 sets Stop before its query and leaves right after it, so the switch command goes
        // out three times at most.
        if (tries > kSwitchTries) s.StopRequested = true;
        const auto version = QueryIspVersion(env);
        if (s.StopRequested) return;
        if (version) {
            ctx.ui.ZKstatus("ok", 4, 0);
            return;
        }
        SendText(env, dc::UsbSwitchCommand(code));
        // The result is not used: the answer only shortens the wait. A module that restarts
        // without a word takes the same way after 600 ms.
        WaitText(env, "ISP-Ready", kTextWaitMs);
        if (s.StopRequested) return;
        // Let go before the pause, so that the session does not stay bound to a device that is
        // restarting.
        if (ctx.hidController) ctx.hidController->Release();
        Sleep(env, kRestartPauseMs);
        WaitForRearrival(env, kRearrivalMs);
        if (s.StopRequested) return;
        Sleep(env, kRestartPauseMs);
    }
}

namespace {

// Stage 1 of a two-stage module: its USB boot stage answers an empty
// message; otherwise it gets the switch command and comes back. False on
// Stop.
bool ReachUsbBootStage(SessionEnv& env, std::uint16_t code) {
    SessionState& s = env.ctx.session;
    for (int j = 0;;) {
        Progress(env, j, kProgressScale);
        if (++j > kStageOneTries) s.StopRequested = true;
        if (s.StopRequested) return false;
        SendText(env, "");
        if (WaitText(env, "ISP", kTextWaitMs)) return true;
        if (s.StopRequested) return false;
        SendText(env, dc::UsbSwitchCommand(code));
        const bool ready = WaitText(env, "ISP-Ready", kTextWaitMs);
        if (s.StopRequested) return false;
        if (ready) {
            WaitForRearrival(env, kStageOneRearrivalMs);
            if (s.StopRequested) return false;
        }
    }
}

// Try `k` of the boot phrase that starts a module's boot loader: the phrase
// and its '?', then the ready handshake, with the waits of that try.
void SendBootPhrase(SessionEnv& env, std::uint16_t code, int k) {
    const BootPhraseWaits w = BootPhraseTiming(k);
    SendText(env, dc::UsbBootPhrase(code));
    WaitText(env, "?", w.t1);
    if (env.ctx.session.StopRequested) return;
    SendText(env, kStartIsp);
    WaitText(env, "ISP-Ready", w.t2);
}

// Stage 2: the boot loader answers in checked frames, or the boot phrase
// starts it.
void ReachLoaderStage(SessionEnv& env, std::uint16_t code) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    for (int k = 0;;) {
        Progress(env, 4 + k, kProgressScale);
        if (++k > kStageTwoTries) s.StopRequested = true;
        ctx.link.HidCheckedFrames = true;
        const auto version = QueryIspVersion(env);
        if (s.StopRequested) return;
        if (version) {
            ctx.ui.ZKstatus("ok", 4, 0);
            return;
        }
        ctx.link.HidCheckedFrames = false;
        SendBootPhrase(env, code, k);
        if (s.StopRequested) return;
    }
}

}  // namespace

void EnterHidTwoStage(SessionEnv& env) {
    const std::uint16_t code = env.ctx.session.DeviceCode;
    Sleep(env, kRestartPauseMs);
    if (!ReachUsbBootStage(env, code)) return;
    Sleep(env, kStageTwoPauseMs);
    ReachLoaderStage(env, code);
}

void EnterUsbBootPhrase(SessionEnv& env) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    OpenAt(env, divisor::k115200);
    ctx.ports->RSclear(kSettleMs);
    for (int k = 1;; ++k) {
        if (k > kBootPhraseTries) s.StopRequested = true;
        const auto version = QueryIspVersion(env);
        if (s.StopRequested) return;
        if (version) return;  // in ISP mode: the ready handshake is skipped
        OpenAt(env, divisor::k19200);
        ctx.ports->RSclear(kSettleMs);
        SendBootPhrase(env, s.DeviceCode, k);
        if (s.StopRequested) return;
    }
}

// The waits come in pairs of tries, short and long in turn, and grow by 2 seconds from try 9.
// Tries 1 and 2 wait 2400 and 4200 ms, tries 3 and 4 wait 5400 and 7200, try 9 waits 4400 and
// 6200, try 16 waits 7400 and 9200.
BootPhraseWaits BootPhraseTiming(int k) {
    BootPhraseWaits w{2400, 4200};
    const int phase = (k - 1) % 4;
    if (phase == 2 || phase == 3) w = {5400, 7200};
    if (k > 8) {
        w.t1 += 2000;
        w.t2 += 2000;
    }
    return w;
}

bool EnterUsbModule(SessionEnv& env, std::uint16_t entry) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    if (IsHidSwitchModule(entry)) {
        EnterHidSwitch(env);
    } else if (IsHidTwoStageModule(entry)) {
        EnterHidTwoStage(env);
    } else if (!dc::UsbBootPhrase(entry).empty()) {  // the USB serial boot stage
        EnterUsbBootPhrase(env);
    } else if (IsUsbSerialSwitchModule(entry)) {
        // The module restarts on USB after its switch command; the ready
        // handshake and the port's return follow.
        OpenAt(env, divisor::k115200);
        ctx.ports->RSclear(kSettleMs);
        if (!s.RestartMode) SendText(env, dc::UsbSwitchCommand(entry));
    } else {
        return false;
    }
    return true;
}

namespace {

// The 58 s of the port's return are counted on the clock: a Pace takes at
// most 100 ms off a countdown, and each turn here also sleeps 125 ms, so the
// countdown alone would run for 72 s and more.
struct PortReturnLimit {
    std::uint32_t start;

    // True (and the run stopped, naming what the port did not do) once the
    // time is up.
    bool Over(SessionEnv& env, const char* what) const {
        IspContext& ctx = env.ctx;
        if (ctx.clock.TickMs() - start < kPortReturnMs - kWaitMarginMs) return false;
        StopAtLimit(ctx.session, "the port " + ctx.ports->Selected() + " " + what + " within " +
                                     std::to_string(kPortReturnMs / 1000) + " s");
        return true;
    }
};

// Gone: absent in four checks in a row.
void AwaitPortGone(SessionEnv& env, LinkEnv& link, const PortReturnLimit& limit) {
    IspContext& ctx = env.ctx;
    for (int c = 0; c < 4 && !ctx.session.StopRequested && !limit.Over(env, "did not go away");) {
        Pace(link);
        c = PortPresent(env) ? 0 : c + 1;
        Sleep(env, kPortCheckMs);
        ctx.pump.ProcessMessages();
    }
}

// Back: present in four checks in a row, then opened twice.
void AwaitPortBack(SessionEnv& env, LinkEnv& link, const PortReturnLimit& limit) {
    IspContext& ctx = env.ctx;
    for (int c = 0; c < 6 && !ctx.session.StopRequested && !limit.Over(env, "did not come back");) {
        Pace(link);
        c = PortPresent(env) ? c + 1 : 0;
        Sleep(env, kPortCheckMs);
        ctx.pump.ProcessMessages();
        if (c > 3) {
            c = OpenAt(env, divisor::k115200) ? c + 1 : 0;
            Sleep(env, kPortCheckMs);
        }
    }
}

}  // namespace

bool AwaitPortReturn(SessionEnv& env) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    const bool prompts = InSet(s.DeviceCode, sets::kAsksToUnplug);
    for (int i = 0; i < 3; ++i) ctx.ports->RSdone();
    s.WaitCountdownMs = kPortReturnMs;
    if (prompts) ctx.ui.ZKadd("Unplug the USB cable");
    LinkEnv link = env.Link();
    const PortReturnLimit limit{ctx.clock.TickMs()};
    AwaitPortGone(env, link, limit);
    if (s.StopRequested) return false;
    if (prompts) {
        ctx.ui.ZKstatus("ok", 4, 0);
        ctx.ui.ZKadd("Plug the USB cable");
    }
    AwaitPortBack(env, link, limit);
    if (s.StopRequested) return false;
    if (prompts) ctx.ui.ZKstatus("ok", 4, 0);
    return true;
}

namespace {

// What the wait for the end of programming keeps from one turn to the next.
struct EndWait {
    HidController* hid = nullptr;
    std::string last;       // the last three characters received
    int presentChecks = 0;  // the port's return: checks in a row it was there
    bool gone = false;      // the HID module has left
    bool done = false;

    void Keep(std::uint8_t b) {
        last.push_back(static_cast<char>(b));
        if (last.size() > 3) last.erase(0, last.size() - 3);
    }
};

// The module says "run" on its port.
void AwaitRun(SessionEnv& env, LinkEnv& link, EndWait& w) {
    Pace(link);
    std::uint8_t b = 0;
    if (env.ctx.ports->RSread(b)) w.Keep(b);
    w.done = w.last == "run";
}

// The module's boot loader says '?' again.
void AwaitReadyMark(SessionEnv& env, LinkEnv& link, EndWait& w) {
    Pace(link);
    std::uint8_t b = 0;
    w.done = env.ctx.ports->RSread(b) && b == '?';
}

// A two-stage module reports each part it has updated as "OK:<part>".
void ShowUpdatedParts(SessionEnv& env, LinkEnv& link) {
    const std::string text = PaceText(link);
    for (const std::string_view part : {"ETH", "GW", "KALDO"})
        if (text == "OK:" + std::string(part)) {
            env.ctx.ui.ZKstatus(std::string(part) + " updated", 0, 0);
            env.ctx.ui.ZKadd("");
        }
}

// The HID module leaves and comes back bound again.
void AwaitHidReturn(SessionEnv& env, LinkEnv& link, std::uint16_t code, EndWait& w) {
    SessionState& s = env.ctx.session;
    if (IsHidTwoStageModule(code))
        ShowUpdatedParts(env, link);
    else
        Pace(link);
    const bool bound = w.hid && w.hid->Bound();
    if (!w.gone && !bound) {
        // The module left: its removal raised Stop, which is expected here.
        if (w.hid) w.hid->SetRebindOnArrival(true);
        w.gone = true;
        s.StopRequested = false;
        s.UserAborted = false;
    }
    if (w.gone && bound) {
        w.done = true;
        Sleep(env, kRestartPauseMs);
    }
}

// The module says "rdy" through the link.
void AwaitRdy(SessionEnv& env, LinkEnv& link, EndWait& w) {
    SessionState& s = env.ctx.session;
    Pace(link);
    s.RestartMode = true;
    std::uint8_t b = 0;
    if (GetByte(link, b)) w.Keep(b);
    if (w.last == "rdy") {
        w.done = true;
        s.PowerCyclePrompt = false;
    }
}

// The module restarts on USB: its port goes and comes back, and is opened.
void AwaitUsbPort(SessionEnv& env, LinkEnv& link, EndWait& w) {
    Pace(link);
    int& c = w.presentChecks;
    c = PortPresent(env) ? c + 1 : 0;
    Sleep(env, kEndCheckMs);
    env.ctx.pump.ProcessMessages();
    if (c == 4) {
        c = OpenAt(env, divisor::k115200) ? c + 1 : 0;
        Sleep(env, kEndCheckMs);
    }
}

// One turn of the wait, by the way the module says it is done.
void EndTurn(SessionEnv& env, LinkEnv& link, std::uint16_t code, EndWait& w) {
    if (SaysRunWhenDone(code))
        AwaitRun(env, link, w);
    else if (SaysReadyMarkWhenDone(code))
        AwaitReadyMark(env, link, w);
    else if (HidModuleWhenDone(code))
        AwaitHidReturn(env, link, code, w);
    else if (SaysRdyWhenDone(code))
        AwaitRdy(env, link, w);
    else
        AwaitUsbPort(env, link, w);
}

}  // namespace

bool AwaitEndOfProgramming(SessionEnv& env) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    const std::uint16_t code = s.DeviceCode;
    ctx.ui.ZKadd("Waiting for end of programming");
    if (const std::uint16_t d = EndPassDivisor(code)) OpenAt(env, d);
    s.WaitBudgetMs = EndPassBudget(code);
    s.WaitCountdownMs = s.WaitBudgetMs;
    LinkEnv link = env.Link();
    EndWait w;
    w.hid = ctx.hidController;
    while (!w.done && w.presentChecks < 6) {
        const std::uint32_t left = std::min(s.WaitCountdownMs, s.WaitBudgetMs);
        Progress(env, s.WaitBudgetMs - left, s.WaitBudgetMs);
        EndTurn(env, link, code, w);
        if (s.StopRequested) break;
    }
    if (w.hid) w.hid->SetRebindOnArrival(false);
    if (s.StopRequested) return false;
    ctx.ui.ZKstatus("ok", 4, 0);
    return true;
}

}  // namespace isp
