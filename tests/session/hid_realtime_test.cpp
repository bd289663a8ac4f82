// The one HID session in real time: a framed module whose boot loader runs
// on its own thread answers 1 ms after each message, and the update must
// finish at the pace of those answers. With an idle wait that a report does
// not end, each of the ~1500 acknowledged exchanges waits out its 50 ms turn
// and the run takes over a minute, far beyond its limit here.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/realtime_hid_rig.h"
#include "usb_rig.h"

namespace isp::test {
namespace {

TEST(HidRealTime, UpdatesThenFindsTheSameAtTheDevicesPace) {
    const std::vector<std::uint8_t> exe = Container({Image(kUsbLayout, 141, "2.04", "", 5, 7)});
    RealTimeHidRig rig(exe);
    sim::HidModuleConfig m = Module(141, "1.10");
    // Short restarts and erase: the test is about the exchanges.
    m.goneMs = 300;
    m.leaveMs = 20;
    m.device.eraseMs = 100;
    rig.Plug(m);

    const auto start = std::chrono::steady_clock::now();
    rig.ui.answers = {MsgAnswer::Yes};
    rig.Program();
    EXPECT_EQ(rig.ctx.ExitCode, 6u) << ::testing::PrintToString(rig.ui.AllLines());
    rig.ui.answers = {MsgAnswer::Yes};
    rig.Program();
    EXPECT_EQ(rig.ctx.ExitCode, 5u) << ::testing::PrintToString(rig.ui.AllLines());
    const double wallS =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The floor: the device's own time and the session's prescribed pauses.
    const double floorS =
        static_cast<double>(rig.bus.DeviceTimeMs() + rig.PrescribedPausesMs()) / 1000.0;
    RecordProperty("wall_ms", static_cast<int>(wallS * 1000));
    RecordProperty("floor_ms", static_cast<int>(floorS * 1000));
    // The floor plus a generous allowance for a loaded machine (and the
    // entry's time-outs while the module is still in its firmware): the 50 ms
    // turns of a wait that is not woken would need 75 s or more.
    EXPECT_LT(wallS, floorS * 2 + 5) << "floor " << floorS << " s";
}

}  // namespace
}  // namespace isp::test
