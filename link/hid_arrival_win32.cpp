// Windows side of hid_arrival_watcher.h: arrivals and removals from a
// comparison of hidapi's enumerations every 250 ms. The system's own device
// notifications need a window to receive them, and a run without a window
// has none; a quarter of a second is well inside the wait a USB device
// takes to come back after it restarts.
#include <memory>

#include "link/hid_arrival_watcher.h"

namespace isp {

std::unique_ptr<HidArrivalWatcher> MakeHidArrivalWatcher(Clock& clock) {
    return std::make_unique<PollingArrivalWatcher>(clock, kHidRescanMs);
}

}  // namespace isp
