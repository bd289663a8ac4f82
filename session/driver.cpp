#include "session/driver.h"

#include <array>
#include <string>
#include <vector>

#include "common/confirm.h"
#include "common/device_sets.h"
#include "common/log_words.h"
#include "firmware/catalogue.h"
#include "link/exchange.h"
#include "link/framing.h"
#include "session/entry.h"
#include "session/entry_table.h"
#include "session/expanders.h"
#include "session/loader.h"
#include "session/serial_defaults.h"
#include "session/session_env.h"
#include "session/steps.h"
#include "session/usb_modules.h"

namespace isp {

namespace {

constexpr std::uint32_t kCompletionPauseMs = 2700;
constexpr std::uint16_t kBusSettleMs = 400;
constexpr std::uint16_t kNoExpanderBatch = 0xFFFF;

// Where a pass goes on after a step.
enum class Next {
    EndSession,  // leave the session, ExitCode as it stands
    Record,      // the pass is over: record the result for an expander batch
    RestartT,    // again from the transport choice
    RestartE,    // again from the entry
    SkipEntry,   // on after the entry: the device is in its boot loader already
};

// What the technician reads last when the boot loader stays in ISP mode: it
// refuses the next entry until the device restarts. A device that the next
// run waits for to restart (by default, or with the port dialog's Restart
// box, which only a run with the window can check) is restarted after
// starting that run.
std::string LeftInIspModeText(const SessionState& s, std::uint16_t entryCode) {
    if (RestartsByDefault(s.DeviceCode, entryCode))
        return "device left in ISP mode: try again, then restart it (power)";
    if (!s.AutoMode && !IsHidDevice(s.DeviceCode))
        return "device left in ISP mode: check Restart, try again, then restart it (power)";
    return "device left in ISP mode: restart it (power) before trying again";
}

std::uint32_t RegionExit(const SessionState& s, std::uint32_t base) {
    return base + 256u * s.RegionLetter;
}

bool OnlyExpander199(const IspContext& ctx) {
    return Only199ExpanderLoaded(ctx.loader.ExpanderLoaded);
}

// Expander firmware other than that of the 199 module is loaded.
bool OtherExpanderLoaded(const IspContext& ctx) {
    return ExpanderSetLoaded(ctx.loader.ExpanderLoaded) && !OnlyExpander199(ctx);
}

void EndProgramIfFullAuto(SessionState& s) {
    if (s.FullAuto) s.QuitRequested = true;
}

// The link settings of the loaded program and the port dialog's marks.
void ApplyLinkChoice(SessionEnv& env) {
    IspContext& ctx = env.ctx;
    const PortOptions marks = ctx.ui.PortMarks();
    ctx.link.EntryCode = EntryCode(ctx.session.DeviceCode, OnlyExpander199(ctx), marks.rs485);
    ctx.link.ImageLayout = ctx.loader.ImageLayout ? ctx.loader.ImageLayout->payloadLength : 0;
    env.options = EffectiveOptions(ctx, marks);
    ctx.link.Rs485 = env.options.rs485;
    ctx.link.DirectConnection = env.options.direct;
}

// The program dialog, when the container holds several programs and the
// user (or a restart) wants to choose. False on Cancel.
bool ChooseProgram(IspContext& ctx) {
    SessionState& s = ctx.session;
    if (s.LoaderUpdated || s.ProgramList.size() <= 1 || s.ChosenProgram != 0) return true;
    // Nobody answers in automatic mode: the Program command tries the
    // programs in turn instead.
    if (s.AutoMode) return true;
    if (!ctx.ui.ManualProgramChoice() && !s.RestartMode) return true;
    std::vector<ChoiceLine> lines;
    for (const ProgramEntry& p : s.ProgramList) lines.push_back({p.name, p.index});
    const auto chosen = ctx.ui.Choose(
        "Choose program", "File contains several programs. Please choose program to use.", lines);
    if (!chosen || *chosen <= 0 || *chosen > 0xFFFF) return false;
    s.ChosenProgram = static_cast<std::uint16_t>(*chosen);
    // The choice holds for the rest of the run: the box that asks for it
    // is not offered again.
    s.OfferProgramChoice = false;
    return true;
}

// The card-address dialog for the addressed cards. False on Cancel.
bool ChooseCardAddress(IspContext& ctx) {
    SessionState& s = ctx.session;
    if (InSet(s.DeviceCode, sets::kAddressedCards) && !s.RestartMode) {
        const int preselect = s.CardAddress > 15 ? 255 : s.CardAddress;
        const auto chosen =
            ctx.cardAddressAnswer ? ctx.cardAddressAnswer : ctx.ui.ChooseCardAddress(preselect);
        if (!chosen || !(*chosen == 255 || (*chosen >= 0 && *chosen <= 15))) return false;
        s.CardAddress = static_cast<std::uint16_t>(*chosen);
    }
    s.TargetAddress = s.CardAddress;
    return true;
}

// Codes 6 and 57 carry four fresh bytes per session at 0x3FFC..0x3FFF:
// R, K, NOT R, NOT K with K at least 28.
void StampSessionBytes(IspContext& ctx) {
    auto& image = ctx.loader.FirmwareImage;
    if (image.size() < 0x4000) return;
    const auto r = static_cast<std::uint8_t>(ctx.random.Next(256));
    const auto k = static_cast<std::uint8_t>(28 + ctx.random.Next(256 - 28));
    image[0x3FFC] = r;
    image[0x3FFD] = k;
    image[0x3FFE] = static_cast<std::uint8_t>(~r);
    image[0x3FFF] = static_cast<std::uint8_t>(~k);
}

// Steps from the transport restart point T up to the entry.
Next TransportSteps(SessionEnv& env) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    ctx.link.HidCheckedFrames = false;
    ctx.link.HidLengthMarker = false;
    s.LoaderUpdatePending = false;
    s.AwaitCompletion = false;
    s.ScramblingOn = false;

    ApplyLinkChoice(env);
    if (!ChooseTransport(env)) return Next::EndSession;
    s.RestartMode = ctx.ui.PortMarks().restart || s.LoaderUpdated;
    if (!ChooseProgram(ctx)) return Next::EndSession;
    if (s.ChosenProgram != 0) s.ProgramIndex = s.ChosenProgram;
    LoaderEnv loader = ctx.LoaderEnvironment();
    if (s.ProgramIndex != 0) OpenFile(loader, "", 0);
    if (s.ProgramIndex == 0 || !IsProgramLoaded(loader) || s.DeviceCode == 0) {
        ctx.ExitCode = kExitNothingLoaded;
        EndProgramIfFullAuto(s);
        return Next::EndSession;
    }
    ApplyLinkChoice(env);
    s.QuitWhenDone = false;
    s.AttemptStarted = false;
    s.SessionSeed = (ctx.clock.TickMs() << 16) | ctx.random.Next(65535);
    const std::uint16_t code = s.DeviceCode;
    if (InSet(code, sets::kSessionBytes)) StampSessionBytes(ctx);
    if (s.FullAuto && InSet(code, sets::kRestartInFullAuto)) s.RestartMode = true;
    if (RestartsByDefault(code, ctx.link.EntryCode)) s.RestartMode = true;
    if (!ChooseCardAddress(ctx)) return Next::EndSession;

    if (s.WaitingForEnd) {
        // The wait for a module that completes its update by itself.
        if (!AwaitEndOfProgramming(env)) return Next::EndSession;
        if (InSet(code, sets::kSaysReadyMarkWhenDone)) return Next::SkipEntry;
        if (RestartsByDefault(code, ctx.link.EntryCode) &&
            !InSet(code, sets::kEnteredAgainAfterWait)) {
            // The module has finished the image verified in the pass before
            // and runs it: that is an update, not the failure the exit code
            // of the questions (4) would report.
            if (s.Programmed) {
                SuccessLine(ctx.ui);
                ctx.ExitCode = RegionExit(s, kExitUpdated);
            }
            s.WaitCountdownMs = 0;
            return Next::Record;
        }
    }
    if (!IsHidDevice(code) && !OpenAt(env, divisor::k115200)) {
        ctx.ExitCode = kExitPortFailure;
        EndProgramIfFullAuto(s);
        return Next::EndSession;
    }
    ShowPrompts(env);
    return Next::RestartE;  // on to the entry
}

// Discards input for `ms` while serving window messages; false on Stop.
bool DiscardFor(IspContext& ctx, std::uint16_t ms) {
    ctx.ports->RSclear(ms);
    return !ctx.session.StopRequested;
}

// The closing step: leave ISP mode, the success line, and the exit code.
Next Closing(SessionEnv& env) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    const std::uint16_t code = s.DeviceCode;
    LinkEnv link = env.Link();
    if (!(s.WaitingForEnd && InSet(code, sets::kNoEndCommandWhileWaiting))) {
        ctx.ui.ZKadd("Restarting");
        static constexpr std::array<std::uint8_t, 1> kEnd{kEndCommand};
        SendCommand(link, kEnd, false);
        // The HID devices restart now; the modules that finish by themselves
        // stay bound for the wait.
        if (IsHidDevice(code) && !InSet(code, sets::kHidModulesFinishing)) {
            if (ctx.hidController) ctx.hidController->Release();
            ctx.ui.SetStatusPanel1(" ");
        }
        if (s.StopRequested) return Next::EndSession;
        StatusOk(ctx.ui);
    }
    if (s.AwaitCompletion && InSet(code, sets::kHidModulesFinishing)) {
        s.WaitingForEnd = true;
        return Next::RestartT;
    }
    if (s.AwaitCompletion) {
        ctx.ports->RSdone();
        if (!DiscardFor(ctx, kCompletionPauseMs)) return Next::EndSession;
        s.WaitingForEnd = true;
        return Next::RestartT;
    }
    if (InSet(code, sets::kHidTwoStageModules)) {
        // An empty message with the length marker restarts the module.
        ctx.link.HidCheckedFrames = false;
        ctx.link.HidLengthMarker = true;
        SendFrame(link, {});
    }
    if (InSet(code, sets::kBusSettlesAfterEnd) && !DiscardFor(ctx, kBusSettleMs))
        return Next::EndSession;
    if (s.AttemptStarted) {
        if (s.LoaderUpdatePending) {
            s.LoaderUpdated = true;
            return Next::RestartT;
        }
        // Bus expanders report in the batch summary instead (the 199 module
        // on RS-232 is a single device).
        if (!IsBusExpander(LinkEntryCode(s, ctx.link))) {
            if (InSet(code, sets::kSerialNumberDevices)) {
                s.SerialPending = true;
            } else {
                SuccessLine(ctx.ui);
            }
        }
        OfferDefaults(env);
        // Its own failures end the session: no success line, ExitCode stays.
        if (!SerialNumberStep(env)) return Next::EndSession;
    }
    if (s.SerialPending) {
        SuccessLine(ctx.ui);
    }
    const std::uint32_t low = ctx.ExitCode & 0xFF;
    if (low != kExitUpToDate && s.Programmed) ctx.ExitCode = RegionExit(s, kExitUpdated);
    if (low == kExitUpToDate && CompletesByItself(code) && s.Programmed) {
        SuccessLine(ctx.ui);
        ctx.ExitCode = RegionExit(s, kExitUpdated);
    }
    s.WaitCountdownMs = 0;
    if (s.AutoMode) s.QuitWhenDone = true;
    return Next::Record;
}

// Entry, identification, programming and closing: from the restart point E.
Next EntryToClosing(SessionEnv& env, const SessionSteps& steps, bool skipEntry) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    for (; !skipEntry;) {
        Enter(env);
        // No chosen expander left: the batch step ends the batch.
        if (ctx.expanders.NoTargetLeft) return Next::Record;
        if (s.StopRequested && !s.UserAborted && !s.PortLost &&
            ctx.link.EntryCode == kDirectRadioExpander && s.EntryRetry == 0 &&
            s.DeviceCode == kRadioExpander) {
            s.EntryRetry = 1;
            s.StopRequested = false;
            continue;
        }
        break;
    }
    if (s.StopRequested) {
        EndProgramIfFullAuto(s);
        return Next::EndSession;
    }
    if (!AfterEntry(env)) return Next::EndSession;

    switch (steps.identify(env)) {
        case IdentifyResult::Program:
            break;
        case IdentifyResult::UpToDate:
        case IdentifyResult::Refused:
            return Closing(env);
        case IdentifyResult::LanguageConflict:
            ctx.ui.ZKadd("");
            StatusError(ctx.ui, "Language versions conflict !!!");
            return Closing(env);
        case IdentifyResult::EndSession:
            return Next::EndSession;
        case IdentifyResult::SkipToRecord:
            return Next::Record;
    }
    s.AttemptStarted = true;
    s.KeepAliveTicks = 0;
    switch (steps.program(env)) {
        case ProgramResult::Verified:
            s.Programmed = true;
            return Closing(env);
        case ProgramResult::Failed:
            ctx.ExitCode = kExitNotCompleted;
            return Next::EndSession;
        case ProgramResult::Stopped:
            return Next::EndSession;
        case ProgramResult::SkipToRecord:
            return Next::Record;
        case ProgramResult::RestartT:
            return Next::RestartT;
        case ProgramResult::RestartE:
            return Next::RestartE;
    }
    return Next::EndSession;
}

// One pass (one target of an expander batch), with its restarts.
Next RunPass(SessionEnv& env, const SessionSteps& steps) {
    Next at = Next::RestartT;
    for (;;) {
        if (at == Next::RestartT) {
            at = TransportSteps(env);
            if (at != Next::RestartE && at != Next::SkipEntry) return at;
        }
        at = EntryToClosing(env, steps, at == Next::SkipEntry);
        if (at != Next::RestartT && at != Next::RestartE) return at;
    }
}

}  // namespace

void Programowanie(IspContext& ctx, const SessionSteps& steps) {
    SessionState& s = ctx.session;
    SessionEnv env{ctx, {}};
    ctx.ui.AllDisable(s.AutoMode);
    // Busy: a new session starts without the previous one's Stop.
    s.StopRequested = false;
    s.LimitCause.clear();
    s.SerialNumberNote.clear();
    s.UserAborted = false;
    s.DeviceInIspMode = false;
    s.ExpanderCursor = kNoExpanderBatch;
    s.EntryRetry = 0;
    for (;;) {
        s.PowerCyclePrompt = true;
        s.IspReached = false;
        s.LoaderUpdated = false;
        s.WaitingForEnd = false;
        s.FlashKeysSent = false;
        s.Programmed = false;
        s.SerialPending = false;
        if (RunPass(env, steps) != Next::Record) {
            if (s.PortLost) EndBatchOnLostPort(env);
            return;
        }
        // The end of a pass for an expander batch: the result of this bus
        // address and the next pass, or the summary after the last.
        if (!RecordExpanderResult(env)) return;
    }
}

namespace {

// The last lines after a session that ended with the device in trouble: a
// port that went away (and whether the flash may be half written), and a
// boot loader left in ISP mode, which refuses the next entry until the
// device restarts.
void ReportDeviceState(IspContext& ctx) {
    const SessionState& s = ctx.session;
    const auto say = [&ctx](const std::string& line) {
        ctx.ui.ZKadd("");
        ctx.ui.ZKstatus(line, 0, 9);
    };
    if (s.PortLost) {
        say("port " + s.LostPortName + " lost");
        if (s.AttemptStarted && !s.Programmed) say("the device may hold a partial image");
    }
    if (s.DeviceInIspMode) say(LeftInIspModeText(s, ctx.link.EntryCode));
}

// Whether the Program command tries the next program of the container: the
// last one did not bring the device into ISP mode, nothing was chosen by hand
// or stopped, and no expander set decides the program.
bool TryNextProgram(const IspContext& ctx) {
    const SessionState& s = ctx.session;
    // A USB device is chosen before the program is loaded: without a next
    // program the try would only wait for a device to be plugged in.
    if (IsHidDevice(s.DeviceCode) && s.ProgramIndex >= s.ProgramList.size()) return false;
    return ctx.ExitCode == kExitNoIspMode && s.ProgramIndex != 0 && s.ChosenProgram == 0 &&
           s.DeviceCode != 0 && !s.UserAborted && !s.IspReached && !s.PortLost &&
           !s.QuitRequested && !OtherExpanderLoaded(ctx) &&
           !(ctx.ui.PortMarks().rs485 && OnlyExpander199(ctx));
}

}  // namespace

void IprogramClick(IspContext& ctx, const SessionSteps& steps) {
    SessionState& s = ctx.session;
    s.RegionLetter = 0;
    s.ConfirmCounters.fill(0);
    s.AutoYesGiven.fill(false);
    s.BytesWritten = 0;
    s.DeclinedQuestion = -1;
    s.SerialNumberNotGiven = false;
    s.PortLost = false;
    s.LostPortName.clear();
    ctx.random.Reseed();
    for (auto& b : s.SessionId) b = static_cast<std::uint8_t>(ctx.random.Next(256));
    ctx.ui.ZKclear();
    s.ProgramIndex = 0;
    // Whether the last session that reached the device ended on an expired
    // wait (its countdown left behind and the Stop the expiry raised; a wait
    // that succeeded leaves the rest of its countdown too). A try that finds
    // no further program does not change it.
    bool timedOut = false;
    do {
        ++s.ProgramIndex;
        Programowanie(ctx, steps);
        s.KeepAliveTicks = 0;
        if (ctx.hidController) ctx.hidController->Release();
        if (ctx.ExitCode != kExitNothingLoaded)
            timedOut = s.StopRequested && s.WaitCountdownMs != 0;
    } while (TryNextProgram(ctx));
    if (!s.UserAborted && s.ProgramIndex == 0) ctx.ExitCode = kExitNoIspMode;
    // After a stop the device list is rebuilt.
    if (s.UserAborted && IsHidDevice(s.DeviceCode) && ctx.hidController)
        ctx.hidController->HIDChange();
    ctx.ports->RSdone();
    // A session that ended on an expired wait marks its last line.
    if (timedOut && !s.PortLost) StatusWord(ctx.ui, "?");
    ReportDeviceState(ctx);
    // The window returns to idle; the port stays chosen only after a result.
    const bool keepPort = PortStaysChosen(ctx);
    ctx.ui.AllEnable(true);
    if (!keepPort) {
        ctx.ports->Reset();
        if (!IsHidDevice(s.DeviceCode)) ctx.ui.SetStatusPanel1(" ");
    }
    if (s.QuitWhenDone || (s.IspReached && s.FullAuto)) s.QuitRequested = true;
    s.AutoMode = false;
    ctx.ui.RaiseMainWindow();
    s.StopRequested = false;
    s.UserAborted = false;
}

bool PortStaysChosen(const IspContext& ctx) {
    const std::uint32_t low = ctx.ExitCode & 0xFF;
    const bool result = low == kExitNotCompleted || low == kExitUpToDate || low == kExitUpdated;
    // A port that went away may come back under another name: ask again.
    return result && !ctx.session.UserAborted && !ctx.session.PortLost;
}

void IstopClick(IspContext& ctx) {
    ctx.session.WaitCountdownMs = 0;
    ctx.session.StopRequested = true;
    ctx.session.UserAborted = true;
}

void TimerTick(IspContext& ctx) {
    if (!ctx.ports) return;
    LinkEnv link = ctx.LinkEnvironment();
    KeepAlive(link);
}

}  // namespace isp
