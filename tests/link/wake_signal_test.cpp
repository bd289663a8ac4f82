// The wake-up path of the idle wait: a report pushed on a reader thread
// raises the signal, the wait ends at once, and a clear before taking never
// loses a report. The arrival watcher without system notifications asks for
// a comparison of enumerations every 250 ms.
#include <gtest/gtest.h>

#include <thread>

#include "common/fake_clock.h"
#include "link/hid_arrival_watcher.h"
#include "link/hid_report_queue.h"
#include "link/memory_serial.h"
#include "link/serial_pump.h"
#include "link/wake_signal.h"

namespace isp::test {
namespace {

// Long enough that a wait which is not woken fails the test by its result,
// never by luck; a woken wait ends in microseconds.
constexpr std::uint32_t kNeverUs = 20'000'000;

TEST(WakeSignal, StaysRaisedUntilClearedAndEndsWaitsAtOnce) {
    WakeSignal w;
    EXPECT_NE(w.Handle(), -1);
    EXPECT_FALSE(w.Wait(0));
    w.Raise();
    w.Raise();
    EXPECT_TRUE(w.Wait(kNeverUs));
    EXPECT_TRUE(w.Wait(0));  // a wait does not use the raise up
    w.Clear();
    EXPECT_FALSE(w.Wait(0));
    // Many raises without a clear (a full pipe) never block the raiser.
    for (int i = 0; i < 200000; ++i) w.Raise();
    w.Clear();
    EXPECT_FALSE(w.Wait(0));
}

TEST(WakeSignal, AReportPushedOnAnotherThreadEndsTheWait) {
    WakeSignal w;
    HidReportQueue q(128, &w);
    std::thread reader([&q] {
        const std::uint8_t report[] = {1, 0x80, 0, 1, '+'};
        q.Push(report);
    });
    const bool woken = w.Wait(kNeverUs);
    reader.join();
    ASSERT_TRUE(woken);
    // The consumer clears, then takes: the report is there.
    w.Clear();
    std::vector<std::vector<std::uint8_t>> got;
    q.Take(got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (std::vector<std::uint8_t>{1, 0x80, 0, 1, '+'}));
    EXPECT_FALSE(w.Wait(0));
}

// The pump of a run without a window, no serial port open: the idle wait is
// the wake-up signal's, so a report read on another thread ends it.
TEST(WakeSignal, EndsTheIdleWaitOfThePumpWithNoPortOpen) {
    MemorySerial serial;
    FakeClock clock;
    WakeSignal w;
    SerialPump pump(serial, clock);
    pump.SetWakeSignal(&w);
    HidReportQueue q(128, &w);
    EXPECT_FALSE(pump.WaitForInputUs(0));
    std::thread reader([&q] {
        const std::uint8_t report[] = {2, '+'};
        q.Push(report);
    });
    const bool woken = pump.WaitForInputUs(kNeverUs);
    reader.join();
    EXPECT_TRUE(woken);
    EXPECT_EQ(clock.TickMs(), 0u);  // the wait was real, not a sleep on the clock
}

TEST(HidReportQueue, KeepsTheNewestReportsInOrder) {
    WakeSignal w;
    HidReportQueue q(3, &w);
    for (std::uint8_t i = 0; i < 5; ++i) {
        const std::uint8_t r[] = {1, i};
        q.Push(r);
    }
    std::vector<std::vector<std::uint8_t>> got;
    q.Take(got);
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(got[i][1], i + 2);
    got.clear();
    q.Take(got);
    EXPECT_TRUE(got.empty());
}

TEST(PollingArrivalWatcher, AsksForAComparisonEvery250Ms) {
    FakeClock clock(1000);
    PollingArrivalWatcher watcher(clock, kHidRescanMs);
    std::vector<HidPresenceChange> changes;
    clock.Advance(249);
    watcher.Look(changes);
    EXPECT_TRUE(changes.empty());
    clock.Advance(1);
    watcher.Look(changes);
    watcher.Look(changes);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, HidPresenceChange::Kind::Rescan);
    clock.Advance(250);
    watcher.Look(changes);
    EXPECT_EQ(changes.size(), 2u);
}

}  // namespace
}  // namespace isp::test
