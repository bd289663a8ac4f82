#include "link/exchange.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/confirm.h"
#include "common/device_constants.h"
#include "common/hex_text.h"
#include "common/layout_table.h"
#include "link/framing.h"
#include "link/link_groups.h"

namespace isp {

namespace {

constexpr std::uint32_t kResyncAttempts = 4;
constexpr std::uint32_t kCommandAttempts = 4;
constexpr std::uint32_t kResyncWaitMs = 1200;
constexpr std::uint32_t kGatewayPauseMs = 125;
constexpr std::uint32_t kSilenceMs = 1000;
constexpr std::uint32_t kSilenceMarginMs = 199;
// The error text of the retry question keeps the first bytes heard (a
// burst of noise adds no more).
constexpr std::size_t kErrorTextMax = 200;
// An automatic run has no Stop: a line that never falls quiet (a frozen
// device that still sends a byte now and then) ends the wait here.
constexpr std::uint32_t kSilenceLimitMs = 10'000;
constexpr std::uint16_t kKeepAliveDrainMs = 60;
constexpr std::int16_t kKeepAliveTicks = cmd::kKeepAliveTicks;
// At most this many waiting bytes are thrown away by one discard, so a
// flooding line cannot hold a wait for ever.
constexpr std::uint32_t kMaxDiscards = 65536;
// Upper bound of bytes taken in one keep-alive drain step, so a flooding
// line cannot hold the timer handler.
constexpr int kDrainPerStep = 2048;
// After a late acknowledgement the answers to the frames sent while waiting
// for it come right behind: the line is drained until it has been quiet this
// long, for at most kLateDrainMaxMs.
constexpr std::uint32_t kLateQuietMs = 50;
constexpr std::uint32_t kLateDrainMaxMs = 1000;
// The longest idle wait of one Pace while a countdown runs: the wait still
// looks at the window's messages this often.
constexpr std::uint32_t kIdleWaitCapMs = 50;
// Paces in a row that skip the idle wait while input is pending.
constexpr std::uint32_t kBusyPacesWithoutWait = 1024;
// How long before the first byte of an answer can be in the idle wait ends.
// A processor that has slept through a whole frame is slow to wake when the
// answer comes (on a virtual machine, tens of microseconds more per answer);
// one that napped only this long is not.
constexpr std::uint32_t kWakeBeforeAnswerUs = 300;

}  // namespace

void DiscardWaitingInput(LinkEnv& env) {
    if (IsHidDevice(env.s.DeviceCode)) return;
    std::uint8_t discard = 0;
    for (std::uint32_t i = 0; i < kMaxDiscards && InputPending(env); ++i) GetByte(env, discard);
}

namespace {

// Throws away what arrives until the line has been quiet for kLateQuietMs
// (at most kLateDrainMaxMs, or until Stop).
void DrainLateAnswers(LinkEnv& env) {
    SessionState& s = env.s;
    s.WaitCountdownMs = 0;
    const std::uint32_t start = env.clock.TickMs();
    std::uint32_t lastByte = start;
    std::uint32_t dropped = 0;
    while (!s.StopRequested) {
        Pace(env);
        std::uint8_t b = 0;
        for (std::uint32_t i = 0; i < kMaxDiscards && GetByte(env, b); ++i) {
            lastByte = env.clock.TickMs();
            ++dropped;
        }
        const std::uint32_t now = env.clock.TickMs();
        if (now - lastByte >= kLateQuietMs || now - start >= kLateDrainMaxMs) break;
    }
    if (dropped != 0) env.trace.Line("late answers dropped: " + std::to_string(dropped));
}

}  // namespace

CommandTimeouts TimeoutsFor(std::uint32_t layout) {
    const LayoutInfo* l = ClassifyLength(layout);
    if (l == nullptr) return {};
    return {l->longMs, l->normalMs, l->group != LayoutGroup::Classic};
}

bool IsOptionByteLayout(std::uint32_t layout) {
    const LayoutInfo* l = ClassifyLength(layout);
    return l && HasOptionBytes(*l);
}

void Pace(LinkEnv& env) {
    // Input waiting: go straight back to the caller's read. The messages
    // (window events, Stop, USB arrivals) are looked at on the next idle
    // turn, which follows as soon as the input has been read: an answer is
    // never held up behind them.
    const bool inputFirst = InputPending(env) && env.link.BusyPaces < kBusyPacesWithoutWait;
    if (!inputFirst) env.pump.ProcessMessages();
    SessionState& s = env.s;
    if (env.rs.PortLost()) {
        // A vanished port ends every wait at once, like Stop, and keeps
        // ending them: nothing is retried on a line that is gone.
        if (!s.PortLost) env.trace.Line("port " + env.rs.Selected() + " lost");
        if (!s.PortLost) s.LostPortName = env.rs.Selected();
        s.PortLost = true;
        s.StopRequested = true;
        s.WaitCountdownMs = 0;
        env.link.LastPaceTick = env.clock.TickMs();
        return;
    }
    // The messages may have brought input (USB reports). A caller that
    // leaves the input unread still gives the pump an idle turn now and
    // then, so messages are served, time moves on and its countdown ends.
    if (inputFirst || (InputPending(env) && env.link.BusyPaces < kBusyPacesWithoutWait)) {
        ++env.link.BusyPaces;
    } else {
        env.link.BusyPaces = 0;
        // Idle: block until input arrives or the running wait would give up
        // (fewer than the margin left), 50 ms at most. A wait without a
        // countdown keeps its own clock (pauses, drains, the secure-frame
        // wait) or waits for Stop alone, and looks every millisecond.
        std::uint32_t idleUs = 1000;
        if (s.WaitCountdownMs > kWaitMarginMs)
            idleUs = std::min(s.WaitCountdownMs - kWaitMarginMs + 1, kIdleWaitCapMs) * 1000;
        // Wake shortly before the first byte of an answer can be in: once the
        // frame has left the line and one byte has come back. A shorter wait
        // is left whole: the processor does not sleep deeply in it.
        if (const std::uint32_t onLine = env.rs.UsUntilLineFree(); onLine > 0) {
            const std::uint32_t soonest = onLine + env.rs.UsPerByte();
            if (soonest > kWakeBeforeAnswerUs)
                idleUs = std::min(idleUs, soonest - kWakeBeforeAnswerUs);
        }
        env.pump.WaitForInputUs(idleUs);
    }
    const std::uint32_t now = env.clock.TickMs();
    const std::uint32_t elapsed = std::min(now - env.link.LastPaceTick, kPaceCapMs);
    if (s.WaitCountdownMs != 0) {
        s.WaitCountdownMs = s.WaitCountdownMs > elapsed ? s.WaitCountdownMs - elapsed : 0;
        if (s.WaitCountdownMs == 0) {
            s.WaitCountdownMs = 1;
            s.StopRequested = true;
        }
    }
    env.link.LastPaceTick = now;
}

bool WaitGoesOn(const SessionState& s) {
    return !s.StopRequested && (s.WaitCountdownMs == 0 || s.WaitCountdownMs >= kWaitMarginMs);
}

std::optional<std::uint8_t> WaitByte(LinkEnv& env, std::uint32_t ms) {
    env.s.WaitCountdownMs = ms;
    do {
        Pace(env);
        std::uint8_t b = 0;
        if (GetByte(env, b)) return b;
    } while (WaitGoesOn(env.s));
    return std::nullopt;
}

void SendCommand(LinkEnv& env, std::span<const std::uint8_t> msg, bool longOp) {
    SessionState& s = env.s;
    const CommandTimeouts to = TimeoutsFor(env.link.ImageLayout);
    const std::uint32_t t = longOp ? to.longMs : to.normalMs;
    for (;;) {
        std::string errors = "Errors:";
        std::uint32_t attempt = 0;
        bool acknowledged = false;
        // An attempt ran out without an answer: frames sent since may owe
        // answers that arrive behind the acknowledgement.
        bool late = false;
        do {
            if (attempt != 0) Resync(env);
            ++attempt;
            // What waits on the line now came before the command: it cannot
            // be the command's answer.
            DiscardWaitingInput(env);
            SendFrame(env, msg);
            std::optional<std::uint8_t> reply;
            const auto await = [&] {
                s.WaitCountdownMs = t;
                do {
                    if (to.progress && longOp) {
                        const std::uint32_t left = std::min(s.WaitCountdownMs, t);
                        env.ui.ZKprogress(t - left, t, 1);
                    }
                    Pace(env);
                    std::uint8_t b = 0;
                    while (!reply && GetByte(env, b)) {
                        if (errors.size() < kErrorTextMax) errors += " 0x" + HexByte(b);
                        // The boot loader answers a command with '+' or '-':
                        // any other byte is line noise, never the answer, so
                        // a burst cannot use up the attempts in no time.
                        if (b == '+' || b == '-') reply = b;
                    }
                } while (!reply && WaitGoesOn(s));
            };
            await();
            if (!reply) late = true;
            // A long operation (an erase) may outlast its time-out. Its late
            // answer is awaited once more before anything else goes to the
            // device; otherwise the answers to the resynchronisation and the
            // repeated command, queued behind it, would be taken for the
            // answers of the steps that follow.
            if (!reply && longOp && !s.StopRequested) {
                env.trace.Line("long command: no answer yet, waiting once more");
                await();
            }
            acknowledged = reply == '+';
        } while (!s.StopRequested && !acknowledged && attempt < kCommandAttempts);
        if (acknowledged) {
            // The answers queued behind a late acknowledgement belong to the
            // frames sent while it was awaited, not to the next command.
            if (late) DrainLateAnswers(env);
            // A boot loader that took the end command runs its firmware.
            if (msg.size() == 1 && msg[0] == kEndCommand) s.DeviceInIspMode = false;
            return;
        }
        if (s.PortLost) return;  // no question and no retry on a port that is gone

        std::string prompt = "Error - try again ?";
        if (IsOptionByteLayout(env.link.ImageLayout)) prompt += "\n\n" + errors;
        env.trace.Line("command not acknowledged: " + errors);
        if (s.UserAborted) {
            // No question may be asked any more, so nobody can say "Yes":
            // the operation ends instead of retrying without end.
            s.StopRequested = true;
        } else if (!Confirm(env.ui, s, prompt, ConfirmKind::YesNo, ConfirmCounter::CommandRetry)) {
            s.WaitCountdownMs = 0;
            s.StopRequested = true;
            s.UserAborted = true;
        }
        DiscardWaitingInput(env);
        if (s.StopRequested) return;
    }
}

bool Resync(LinkEnv& env) {
    SessionState& s = env.s;
    const std::uint16_t code = s.DeviceCode;
    s.ScramblingOn = true;
    if (IsHidDevice(code) || code == 109 || IsBusEntryCode(code)) {
        s.ScramblingOn = false;
        return true;
    }
    bool ok = false;
    std::uint32_t attempts = 0;
    do {
        s.ScramblingOn = false;
        DiscardWaitingInput(env);  // an answer can only follow the key offer
        for (int i = 0; i < 3; ++i) {
            SendRaw(env, kKeyResetBytes, 0);
            // The gateway between needs time to pass each burst on.
            if (IsGatewayDevice(code)) env.clock.SleepMs(kGatewayPauseMs);
        }
        s.SessionSeed += dc::ResyncStep;
        const std::uint32_t k = s.SessionSeed;
        const std::array<std::uint8_t, 5> offer{
            kKeyOffer, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8),
            static_cast<std::uint8_t>(k >> 16), static_cast<std::uint8_t>(k >> 24)};
        SendFrame(env, offer);
        const auto reply = WaitByte(env, kResyncWaitMs);
        ok = reply == '+';
        ++attempts;
    } while (!ok && !s.StopRequested && attempts < kResyncAttempts);
    s.ScramblingOn = true;
    return ok;
}

void SendTiming(LinkEnv& env, std::uint16_t n) {
    // Only the head-tag and classic boot loaders take flash timings.
    const LayoutInfo* layout = ClassifyLength(env.link.ImageLayout);
    const LayoutGroup group = layout ? layout->group : LayoutGroup::Classic;
    if (group != LayoutGroup::HeadTag && group != LayoutGroup::Classic) return;
    if (env.s.DoubleTiming) n = static_cast<std::uint16_t>(2 * n);
    if (group == LayoutGroup::HeadTag) {
        const std::array<std::uint8_t, 2> cmd{'Z', 0x08};
        SendCommand(env, cmd, false);
        return;
    }
    const auto count = static_cast<std::uint16_t>(0x10000u - n);
    const std::array<std::uint8_t, 3> cmd{0x8A, static_cast<std::uint8_t>(count),
                                          static_cast<std::uint8_t>(count >> 8)};
    SendCommand(env, cmd, false);
}

void WaitSilence(LinkEnv& env) {
    SessionState& s = env.s;
    s.WaitCountdownMs = kSilenceMs;
    const std::uint32_t start = env.clock.TickMs();
    for (;;) {
        Pace(env);
        std::uint8_t discard = 0;
        if (env.rs.RSread(discard)) s.WaitCountdownMs = kSilenceMs;
        // A countdown the keep-alive has cleared (0) counts as run out: the
        // wait must not turn into one without end.
        if (s.StopRequested || s.WaitCountdownMs <= kSilenceMarginMs) break;
        if (s.AutoMode && env.clock.TickMs() - start >= kSilenceLimitMs) {
            StopAtLimit(s,
                        "the line never fell quiet for 0.8 s in 10 s (the device keeps sending)");
            break;
        }
    }
    ClearReceiveState(env);
}

void SendWake(LinkEnv& env) {
    static constexpr std::array<std::uint8_t, 8> kWake{0xFF, 0xFF, 0xFF, 0xFF,
                                                       0xFF, 0xFF, 0xFF, 0xFF};
    SendRaw(env, kWake, 200);
}

void KeepAlive(LinkEnv& env) {
    SessionState& s = env.s;
    if (s.KeepAliveTicks == 0) return;
    if (--s.KeepAliveTicks != 0) return;
    s.KeepAliveTicks = kKeepAliveTicks;
    s.WaitCountdownMs = 0;
    const std::array<std::uint8_t, 1> query{'Y'};
    SendFrame(env, query);
    const auto t0 = static_cast<std::uint16_t>(env.clock.TickMs());
    for (;;) {
        Pace(env);
        std::uint8_t discard = 0;
        for (int i = 0; i < kDrainPerStep && GetByte(env, discard); ++i) {
        }
        const auto elapsed =
            static_cast<std::uint16_t>(static_cast<std::uint16_t>(env.clock.TickMs()) - t0);
        if (elapsed >= kKeepAliveDrainMs) break;
    }
}

}  // namespace isp
