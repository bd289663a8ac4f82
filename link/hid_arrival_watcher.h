// How the system's HID back end learns that devices came or went: the seam
// between the portable hidapi part (link/hid_backend_hidapi.cpp) and the
// system's own notifications (udev on Linux; elsewhere, or without udev, a
// comparison of enumerations every 250 ms).
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"

namespace isp {

struct HidPresenceChange {
    enum class Kind : std::uint8_t {
        Arrived,  // a device node appeared at `path`
        Removed,  // the device node at `path` went away
        Rescan,   // something may have changed: compare enumerations
    };
    Kind kind = Kind::Rescan;
    std::string path;
};

class HidArrivalWatcher {
  public:
    virtual ~HidArrivalWatcher() = default;
    // Appends what happened since the last look, in the order it happened.
    virtual void Look(std::vector<HidPresenceChange>& out) = 0;
};

// Asks for a comparison of enumerations every `everyMs` on `clock`.
class PollingArrivalWatcher final : public HidArrivalWatcher {
  public:
    PollingArrivalWatcher(Clock& clock, std::uint32_t everyMs)
        : clock_(clock), everyMs_(everyMs), last_(clock.TickMs()) {}
    void Look(std::vector<HidPresenceChange>& out) override {
        const std::uint32_t now = clock_.TickMs();
        if (now - last_ < everyMs_) return;
        last_ = now;
        out.push_back({HidPresenceChange::Kind::Rescan, {}});
    }

  private:
    Clock& clock_;
    std::uint32_t everyMs_;
    std::uint32_t last_;
};

inline constexpr std::uint32_t kHidRescanMs = 250;

// The system's watcher (one implementation per system, in its own file).
std::unique_ptr<HidArrivalWatcher> MakeHidArrivalWatcher(Clock& clock);

}  // namespace isp
