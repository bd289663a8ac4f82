#include "link/exchange.h"

#include "common/device_constants.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/link/link_rig.h"

namespace isp {
namespace {

using test::Decoded;
using test::LoaderDevice;
using test::Rig;
using test::V;

constexpr std::uint32_t kClassicLayout = 4096;
constexpr std::uint32_t kOptionByteLayout = 6475;
constexpr std::uint32_t kWideLayout = 29636;

bool IsKeyOffer(const Decoded& d) {
    return d.msg.size() == 5 && d.msg[0] == 0xC4;
}

struct ExchangeRig : Rig {
    explicit ExchangeRig(std::uint32_t layout = kClassicLayout) {
        s.DeviceCode = 50;
        link.ImageLayout = layout;
    }
    // Presses Stop (as the Stop command does) once the fake clock reaches `at`.
    void StopAt(std::uint32_t at) {
        pump.OnMessages([this, at] {
            if (clock.TickMs() >= at && !s.StopRequested) {
                s.WaitCountdownMs = 0;
                s.StopRequested = true;
                s.UserAborted = true;
            }
        });
    }
};

TEST(Pace, ModalDialogCostsAtMost100Ms) {
    ExchangeRig r;
    r.s.WaitCountdownMs = 1000;
    r.clock.Advance(5000);  // a message box was open
    Pace(r.env);
    EXPECT_EQ(r.s.WaitCountdownMs, 900u);
    EXPECT_FALSE(r.s.StopRequested);
}

TEST(Pace, ExpiredCountdownStaysAtOneAndKeepsRaisingStop) {
    ExchangeRig r;
    r.s.WaitCountdownMs = 150;
    r.clock.Advance(100);
    Pace(r.env);
    r.clock.Advance(100);
    Pace(r.env);
    EXPECT_EQ(r.s.WaitCountdownMs, 1u);
    EXPECT_TRUE(r.s.StopRequested);
    r.s.StopRequested = false;
    Pace(r.env);
    EXPECT_TRUE(r.s.StopRequested);
    EXPECT_EQ(r.s.WaitCountdownMs, 1u);
}

TEST(Pace, IdleStepsWaitForInputAndBusyStepsDoNot) {
    ExchangeRig r;
    const auto t0 = r.clock.TickMs();
    Pace(r.env);
    EXPECT_EQ(r.clock.TickMs() - t0, 1u);
    r.line.Deliver(V("+"));
    Pace(r.env);
    EXPECT_EQ(r.clock.TickMs() - t0, 1u);  // input pending: no idle wait
}

TEST(Pace, AnAnswerWaitingIsReadBeforeTheMessagesAreLookedAt) {
    ExchangeRig r;
    Pace(r.env);
    const auto idle = r.pump.MessageRounds();
    EXPECT_GT(idle, 0u);  // an idle turn serves the messages
    r.line.Deliver(V("+"));
    Pace(r.env);
    EXPECT_EQ(r.pump.MessageRounds(), idle);
    std::uint8_t b = 0;
    ASSERT_TRUE(GetByte(r.env, b));
    // The turn after the read is idle again and serves them.
    Pace(r.env);
    EXPECT_GT(r.pump.MessageRounds(), idle);
    // A Stop pressed while input keeps coming is still seen: a caller that
    // never reads gets an idle turn after kBusyPacesWithoutWait busy ones.
    bool stopped = false;
    r.pump.OnMessages([&] { stopped = true; });
    r.line.Deliver(V("+"));
    for (int i = 0; i < 1100 && !stopped; ++i) Pace(r.env);
    EXPECT_TRUE(stopped);
}

// An idle wait on a real line blocks until input or its end; the fake line
// here never answers, so each Pace lasts exactly its idle wait.
TEST(Pace, IdleWaitEndsWhenTheFirstByteOfAnAnswerCanBeIn) {
    ExchangeRig r;
    r.pump.WakeOnInput([] { return false; });
    r.s.WaitCountdownMs = 5000;
    const auto paced = [&r] {
        const auto t0 = r.clock.TickMs();
        Pace(r.env);
        return r.clock.TickMs() - t0;
    };
    EXPECT_EQ(paced(), 50u);  // nothing on the line: the 50 ms cap
    EXPECT_EQ(r.pump.LastWaitUs(), 50'000u);
    ASSERT_TRUE(r.rs.RSinit(3, 'N'));
    // 140 bytes leave a 38400 bit/s line in 36459 us; one byte back takes
    // 261 us more. The wait ends 300 us before that.
    r.rs.RSwrite(std::vector<std::uint8_t>(140, 0x55));
    EXPECT_EQ(paced(), 37u);  // whole fake milliseconds, rounded up
    EXPECT_EQ(r.pump.LastWaitUs(), 36'420u);
    // From there the wait is the whole one again: input ends it.
    EXPECT_EQ(paced(), 50u);
    // A short frame, to the microsecond: 1303 us out, 261 us back.
    r.rs.RSwrite(std::vector<std::uint8_t>(5, 0x55));
    Pace(r.env);
    EXPECT_EQ(r.pump.LastWaitUs(), 1'264u);
    EXPECT_EQ(paced(), 50u);
    // A frame that is in and answered sooner than the wake-up margin gets
    // the whole wait: no busy turns while it crosses.
    ASSERT_TRUE(r.rs.RSinit(1, 'N'));  // 115200 bit/s: 87 us a byte
    r.rs.RSwrite(std::vector<std::uint8_t>(2, 0x55));
    EXPECT_EQ(paced(), 50u);
}

TEST(WaitByte, CountdownZeroEndsOnlyOnAReplyOrStop) {
    {
        ExchangeRig r;
        r.DeliverAt(30000, V("?"));
        EXPECT_EQ(WaitByte(r.env, 0), '?');
    }
    {
        ExchangeRig r;
        r.StopAt(r.clock.TickMs() + 45000);
        EXPECT_FALSE(WaitByte(r.env, 0));
        EXPECT_GE(r.clock.TickMs(), 46000u);
    }
    {
        ExchangeRig r;
        const auto t0 = r.clock.TickMs();
        EXPECT_FALSE(WaitByte(r.env, 1200));
        EXPECT_FALSE(r.s.StopRequested);  // gave up with the 200 ms margin
        EXPECT_NEAR(r.clock.TickMs() - t0, 1000, 2);
    }
}

TEST(SendCommand, AcknowledgedAtOnce) {
    ExchangeRig r;
    LoaderDevice dev(r, [](const Decoded&) { return V("+"); });
    SendCommand(r.env, V({0xF4}), false);
    EXPECT_FALSE(r.s.StopRequested);
    ASSERT_EQ(dev.frames.size(), 1u);
    EXPECT_EQ(dev.frames[0].msg, V({0xF4}));
    EXPECT_TRUE(r.ui.messages.empty());
}

TEST(SendCommand, FourRefusalsThenTheQuestionAndYesArmsTheCounter) {
    ExchangeRig r(kOptionByteLayout);
    int commands = 0;
    LoaderDevice dev(r, [&](const Decoded& d) {
        if (IsKeyOffer(d)) return V("+");
        return V(++commands <= 4 ? "-" : "+");
    });
    r.ui.answers = {MsgAnswer::Yes};
    SendCommand(r.env, V({0x55}), false);
    EXPECT_FALSE(r.s.StopRequested);
    EXPECT_EQ(commands, 5);
    ASSERT_EQ(r.ui.messages.size(), 1u);
    EXPECT_EQ(r.ui.messages[0].text, "Error - try again ?\n\nErrors: 0x2D 0x2D 0x2D 0x2D");
    EXPECT_EQ(r.ui.messages[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(r.s.ConfirmCounters[0], 3);
    // Resync before attempts 2..4 only; the new round starts without one.
    int offers = 0;
    for (const auto& f : dev.frames) offers += IsKeyOffer(f) ? 1 : 0;
    EXPECT_EQ(offers, 3);
    EXPECT_EQ(dev.keyResets, 9);
    for (const auto& f : dev.frames) EXPECT_TRUE(f.checkOk);
}

// Line noise before the answer is not the answer: a burst neither refuses
// the command nor uses up its attempts (the bytes still show in the error
// text of a refusal).
TEST(SendCommand, NoiseBeforeTheAnswerIsNotTheAnswer) {
    {
        ExchangeRig r;
        LoaderDevice dev(r, [](const Decoded&) { return V({0x00, 0x7F, 'x', '.', '+'}); });
        SendCommand(r.env, V({0xF4}), false);
        EXPECT_FALSE(r.s.StopRequested);
        EXPECT_EQ(dev.frames.size(), 1u);  // no resynchronisation, no second try
        EXPECT_TRUE(r.ui.messages.empty());
    }
    {
        ExchangeRig r(kOptionByteLayout);
        int commands = 0;
        LoaderDevice dev(r, [&](const Decoded& d) {
            if (IsKeyOffer(d)) return V("+");
            return ++commands == 1 ? V("x-") : V("+");
        });
        SendCommand(r.env, V({0x55}), false);
        EXPECT_FALSE(r.s.StopRequested);
        EXPECT_EQ(commands, 2);
    }
}

TEST(SendCommand, CounterAnswersThreeRoundsThenNoStopsTheSession) {
    ExchangeRig r(kClassicLayout);
    int commands = 0;
    LoaderDevice dev(r, [&](const Decoded& d) {
        if (!IsKeyOffer(d)) ++commands;
        return V("-");
    });
    r.s.ConfirmCounters[0] = 3;
    SendCommand(r.env, V({0x55}), false);
    EXPECT_EQ(commands, 16);  // four rounds of four attempts
    ASSERT_EQ(r.ui.messages.size(), 1u);
    EXPECT_EQ(r.ui.messages[0].text, "Error - try again ?");
    EXPECT_EQ(r.s.ConfirmCounters[0], 0);
    EXPECT_TRUE(r.s.StopRequested);
    EXPECT_TRUE(r.s.UserAborted);
    EXPECT_EQ(r.s.WaitCountdownMs, 0u);
}

// Nobody answers in automatic mode: a dead line is retried for five rounds
// (an automatic Yes, then the three rounds its counter answers) and the
// operation ends as after a No, without a box.
TEST(SendCommand, AutomaticModeEndsADeadLineWithoutAQuestion) {
    ExchangeRig r(kClassicLayout);
    int commands = 0;
    LoaderDevice dev(r, [&](const Decoded& d) {
        if (!IsKeyOffer(d)) ++commands;
        return V("-");
    });
    r.s.AutoMode = true;
    r.ui.answers = {MsgAnswer::Yes, MsgAnswer::Yes};  // would be taken if asked
    SendCommand(r.env, V({0x55}), false);
    EXPECT_EQ(commands, 20);
    EXPECT_TRUE(r.ui.messages.empty());
    EXPECT_TRUE(r.s.StopRequested);
    EXPECT_TRUE(r.s.UserAborted);
    EXPECT_EQ(r.s.WaitCountdownMs, 0u);
    // A later command of the same Program command fails at once.
    commands = 0;
    r.s.StopRequested = r.s.UserAborted = false;
    SendCommand(r.env, V({0x55}), false);
    EXPECT_EQ(commands, 4);
    EXPECT_TRUE(r.s.StopRequested);
}

TEST(SendCommand, StopDuringALongWriteEndsWithoutAQuestion) {
    ExchangeRig r(kWideLayout);
    LoaderDevice dev(r, [](const Decoded&) { return std::vector<std::uint8_t>{}; });
    const auto t0 = r.clock.TickMs();
    r.StopAt(t0 + 5000);
    SendCommand(r.env, V({0x80, 0, 0}), true);
    EXPECT_TRUE(r.s.StopRequested);
    EXPECT_TRUE(r.s.UserAborted);
    EXPECT_TRUE(r.ui.messages.empty());
    EXPECT_EQ(dev.frames.size(), 1u);
    EXPECT_LT(r.clock.TickMs() - t0, 5100u);
    // The long wait drew its progress, from 0 up to the moment of Stop.
    ASSERT_FALSE(r.ui.progress.empty());
    EXPECT_EQ(r.ui.progress.front(), 0);
    EXPECT_NEAR(static_cast<double>(r.ui.progress.back()), 5000, 100);
}

TEST(SendCommand, SilentDeviceAfterTheUserAbortedEndsWithoutAQuestion) {
    ExchangeRig r(57348);  // 3000 ms normal time-out
    LoaderDevice dev(r, [](const Decoded&) { return std::vector<std::uint8_t>{}; });
    r.s.UserAborted = true;
    const auto t0 = r.clock.TickMs();
    SendCommand(r.env, V({0x55}), false);
    // Four attempts of 2800 ms and three resyncs of four 1000 ms waits.
    const auto spent = r.clock.TickMs() - t0;
    EXPECT_NEAR(spent, 4 * 2800 + 12 * 1000, 60);
    EXPECT_TRUE(r.ui.messages.empty());
    EXPECT_TRUE(r.s.StopRequested);
}

TEST(Resync, OffersAKeyAndScramblesTheNextFrames) {
    ExchangeRig r;
    r.s.SessionSeed = 0x00010002;
    LoaderDevice dev(r, [](const Decoded&) { return V("+"); });
    EXPECT_TRUE(Resync(r.env));
    EXPECT_TRUE(r.s.ScramblingOn);
    EXPECT_EQ(dev.keyResets, 3);
    ASSERT_EQ(dev.frames.size(), 1u);
    const std::uint32_t offered = 0x00010002u + dc::ResyncStep;
    EXPECT_EQ(dev.frames[0].msg, V({0xC4, int(offered & 0xFF), int((offered >> 8) & 0xFF),
                                    int((offered >> 16) & 0xFF), int(offered >> 24)}));
    SendCommand(r.env, V("W\x01\x02"), false);
    ASSERT_EQ(dev.frames.size(), 2u);
    EXPECT_EQ(dev.frames[1].msg, V("W\x01\x02"));
    EXPECT_TRUE(dev.frames[1].checkOk);
    EXPECT_FALSE(r.s.StopRequested);
}

TEST(Resync, UnscrambledDeviceTypesAndFailures) {
    for (std::uint16_t code : std::initializer_list<std::uint16_t>{105, 109, 199, 262}) {
        ExchangeRig r;
        r.s.DeviceCode = code;
        EXPECT_TRUE(Resync(r.env)) << code;
        EXPECT_FALSE(r.s.ScramblingOn) << code;
        EXPECT_TRUE(r.line.Writes().empty()) << code;
    }
    ExchangeRig r;
    LoaderDevice dev(r, [](const Decoded&) { return V("-"); });
    EXPECT_FALSE(Resync(r.env));
    EXPECT_TRUE(r.s.ScramblingOn);  // on with the key last offered
    EXPECT_EQ(dev.frames.size(), 4u);
}

TEST(SendTiming, CommandsByLayout) {
    struct Case {
        std::uint32_t layout;
        bool doubled;
        std::uint16_t n;
        std::vector<std::uint8_t> sent;  // empty: nothing sent
    };
    for (const Case& c : {Case{kClassicLayout, true, 65, V({0x8A, 0x7E, 0xFF})},
                          Case{kClassicLayout, false, 16000, V({0x8A, 0x80, 0xC1})},
                          Case{57348, false, 5, V({'Z', 0x08})}, Case{kWideLayout, true, 65, {}},
                          Case{kOptionByteLayout, false, 5, {}}, Case{524292, false, 5, {}},
                          Case{2145860, false, 5, {}}}) {
        ExchangeRig r(c.layout);
        r.s.DoubleTiming = c.doubled;
        LoaderDevice dev(r, [](const Decoded&) { return V("+"); });
        SendTiming(r.env, c.n);
        if (c.sent.empty()) {
            EXPECT_TRUE(dev.frames.empty()) << c.layout;
        } else {
            ASSERT_EQ(dev.frames.size(), 1u) << c.layout;
            EXPECT_EQ(dev.frames[0].msg, c.sent) << c.layout;
        }
    }
}

TEST(WaitSilence, EndsAfterAQuietSpellAndNeverOnAChatteringLine) {
    {
        ExchangeRig r;
        r.DeliverAt(300, V("abc"));
        const auto t0 = r.clock.TickMs();
        WaitSilence(r.env);
        EXPECT_NEAR(r.clock.TickMs() - t0, 300 + 801, 3);
        EXPECT_FALSE(r.s.StopRequested);
        EXPECT_EQ(r.line.Pending(), 0u);
    }
    {
        ExchangeRig r;
        const auto t0 = r.clock.TickMs();
        for (std::uint32_t t = 500; t < 20000; t += 500) r.DeliverAt(t, V("z"));
        r.StopAt(t0 + 12000);
        WaitSilence(r.env);
        EXPECT_TRUE(r.s.StopRequested);
        EXPECT_GE(r.clock.TickMs() - t0, 12000u);
        EXPECT_EQ(r.s.LimitCause, "");
    }
}

// An automatic run has no Stop: a line that keeps chattering (a frozen
// device sending a stray byte now and then) ends the wait at its limit, as a
// Stop would, and names why.
TEST(WaitSilence, AutomaticRunEndsAChatteringLineAtItsLimit) {
    ExchangeRig r;
    r.s.AutoMode = true;
    const auto t0 = r.clock.TickMs();
    for (std::uint32_t t = 300; t < 60000; t += 300) r.DeliverAt(t, V("z"));
    r.StopAt(t0 + 60000);  // only a wait without end gets this far
    WaitSilence(r.env);
    EXPECT_TRUE(r.s.StopRequested);
    EXPECT_NEAR(r.clock.TickMs() - t0, 10000, 5);
    EXPECT_EQ(r.s.LimitCause,
              "the line never fell quiet for 0.8 s in 10 s (the device keeps sending)");
    EXPECT_TRUE(r.link.ring.Empty());
}

// The keep-alive clears the countdown of the wait it interrupts; a quiet-line
// wait must still end (at once: 0 is below the 199 ms that end it) rather
// than wait for a Stop that an automatic run cannot give.
TEST(WaitSilence, EndsWhenTheKeepAliveClearedTheCountdown) {
    ExchangeRig r;
    const auto t0 = r.clock.TickMs();
    bool fired = false;
    r.pump.OnMessages([&r, &fired, t0] {
        if (!fired && r.clock.TickMs() - t0 >= 400) {
            fired = true;
            r.s.WaitCountdownMs = 0;  // as KeepAlive does
        }
    });
    r.StopAt(t0 + 60000);  // only a broken wait gets this far
    WaitSilence(r.env);
    EXPECT_FALSE(r.s.StopRequested);
    EXPECT_NEAR(r.clock.TickMs() - t0, 400, 3);
}

TEST(KeepAlive, SendsTheQueryOnTheLastTickAndDrainsTheReply) {
    ExchangeRig r;
    LoaderDevice dev(r, [](const Decoded&) { return V("1.05\r\n"); });
    r.s.KeepAliveTicks = 2;
    KeepAlive(r.env);
    EXPECT_EQ(r.s.KeepAliveTicks, 1);
    EXPECT_TRUE(dev.frames.empty());
    r.s.WaitCountdownMs = 5000;
    const auto t0 = r.clock.TickMs();
    KeepAlive(r.env);
    ASSERT_EQ(dev.frames.size(), 1u);
    EXPECT_EQ(dev.frames[0].msg, V("Y"));
    EXPECT_EQ(r.s.KeepAliveTicks, 8);
    EXPECT_EQ(r.s.WaitCountdownMs, 0u);
    EXPECT_GE(r.clock.TickMs() - t0, 60u);
    EXPECT_LT(r.clock.TickMs() - t0, 70u);
    EXPECT_TRUE(r.link.ring.Empty());
    EXPECT_EQ(r.line.Pending(), 0u);
    r.s.KeepAliveTicks = 0;
    KeepAlive(r.env);
    EXPECT_EQ(dev.frames.size(), 1u);
}

}  // namespace
}  // namespace isp
