// Arrivals and removals of hidraw nodes from udev's own events: the action
// ("add", "remove") and the node (/dev/hidrawN, the path hidapi opens) of
// each, in order, so a device that leaves and comes back under the same node
// between two looks still gives its removal and its arrival. Without udev
// (no daemon, no netlink socket) enumerations are compared instead.
#include <libudev.h>
#include <poll.h>

#include <cstring>

#include "link/hid_arrival_watcher.h"

namespace isp {

namespace {

class UdevArrivalWatcher final : public HidArrivalWatcher {
  public:
    UdevArrivalWatcher(udev* u, udev_monitor* m) : udev_(u), monitor_(m) {}
    ~UdevArrivalWatcher() override {
        udev_monitor_unref(monitor_);
        udev_unref(udev_);
    }
    UdevArrivalWatcher(const UdevArrivalWatcher&) = delete;
    UdevArrivalWatcher& operator=(const UdevArrivalWatcher&) = delete;

    void Look(std::vector<HidPresenceChange>& out) override {
        pollfd p{udev_monitor_get_fd(monitor_), POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            udev_device* d = udev_monitor_receive_device(monitor_);
            if (!d) break;
            const char* action = udev_device_get_action(d);
            const char* node = udev_device_get_devnode(d);
            if (action && node) {
                if (std::strcmp(action, "add") == 0)
                    out.push_back({HidPresenceChange::Kind::Arrived, node});
                else if (std::strcmp(action, "remove") == 0)
                    out.push_back({HidPresenceChange::Kind::Removed, node});
            } else if (!action || std::strcmp(action, "change") != 0) {
                // An event that names no node: look at everything.
                out.push_back({HidPresenceChange::Kind::Rescan, {}});
            }
            udev_device_unref(d);
        }
    }

  private:
    udev* udev_;
    udev_monitor* monitor_;
};

}  // namespace

std::unique_ptr<HidArrivalWatcher> MakeHidArrivalWatcher(Clock& clock) {
    if (udev* u = udev_new()) {
        udev_monitor* m = udev_monitor_new_from_netlink(u, "udev");
        if (m && udev_monitor_filter_add_match_subsystem_devtype(m, "hidraw", nullptr) >= 0 &&
            udev_monitor_enable_receiving(m) >= 0)
            return std::make_unique<UdevArrivalWatcher>(u, m);
        if (m) udev_monitor_unref(m);
        udev_unref(u);
    }
    return std::make_unique<PollingArrivalWatcher>(clock, kHidRescanMs);
}

}  // namespace isp
