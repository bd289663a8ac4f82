// The system's HID back end on a machine without our devices: enumeration
// works and names every device it lists, opening a path that is not there
// fails cleanly, and delivering with nothing plugged hands over nothing.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/fake_clock.h"
#include "link/hid_backend_hidapi.h"
#include "link/hid_report_descriptor.h"

namespace isp::test {
namespace {

class CountingSink final : public HidEvents {
  public:
    void HidArrived(const HidDeviceInfo&) override { ++events; }
    void HidRemoved(const std::string&) override { ++events; }
    void HidInput(HidHandle, std::uint8_t, std::span<const std::uint8_t>) override { ++events; }
    int events = 0;
};

// A watcher that says what the test tells it.
class ScriptedWatcher final : public HidArrivalWatcher {
  public:
    explicit ScriptedWatcher(std::vector<HidPresenceChange> say) : say_(std::move(say)) {}
    void Look(std::vector<HidPresenceChange>& out) override {
        out.insert(out.end(), say_.begin(), say_.end());
        say_.clear();
    }

  private:
    std::vector<HidPresenceChange> say_;
};

TEST(SystemHid, EnumeratesAndRefusesPathsThatAreNotThere) {
    FakeClock clock;
    auto hid = MakeSystemHidBackend(clock);
    const auto devices = hid->Enumerate();
    for (const HidDeviceInfo& d : devices) EXPECT_FALSE(d.path.empty());
    EXPECT_EQ(hid->Open("/dev/isp-no-such-hidraw", 128), 0u);
    EXPECT_FALSE(hid->Write(0, std::vector<std::uint8_t>(64, 0)).ok);
    // Nothing changed since the back end was made: no event (the comparison
    // of enumerations runs every 250 ms where there is no udev).
    clock.Advance(300);
    CountingSink sink;
    hid->Deliver(sink);
    EXPECT_EQ(sink.events, 0);
}

// udev's events name nodes: a node that came and went before it was ever
// enumerated, or that is not a device hidapi lists, is no news; a look at
// everything with nothing changed is none either.
TEST(SystemHid, NodeEventsOfDevicesNeverSeenGiveNoEvents) {
    using K = HidPresenceChange::Kind;
    auto hid =
        MakeSystemHidBackend(std::make_unique<ScriptedWatcher>(std::vector<HidPresenceChange>{
                                 {K::Arrived, "/dev/isp-no-such-hidraw"},
                                 {K::Removed, "/dev/isp-no-such-hidraw"},
                                 {K::Removed, "/dev/isp-other-hidraw"},
                                 {K::Rescan, {}},
                             }),
                             nullptr);
    CountingSink sink;
    hid->Deliver(sink);
    EXPECT_EQ(sink.events, 0);
}

// The system's output report length is looked up only for a hidraw node's
// own name: anything else (other paths, names that would climb out of the
// node's folder) is unknown.
TEST(SystemHid, OutputReportLengthOnlyForHidrawNodes) {
    for (const char* path :
         {"", "/dev/hidraw", "/dev/hidraw../../etc/passwd", "/dev/hidraw1/x", "/dev/hidraw-1",
          "/dev/hidraw12345678", "/dev/isp-no-such-hidraw", "sim:hid0", "/dev/hidraw999999"})
        EXPECT_EQ(SystemOutputReportLength(path), 0u) << path;
}

}  // namespace
}  // namespace isp::test
