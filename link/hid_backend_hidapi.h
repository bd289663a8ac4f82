// The system's USB HID devices through hidapi (hidraw on Linux): one reader
// thread per open device queues its input reports and raises the wake-up
// signal, and Deliver hands them over on the caller's thread together with
// arrivals and removals (from the system's watcher: udev's events on Linux,
// or a comparison of enumerations every 250 ms where there is none).
// Threading: every method on the user-interface thread; the reader threads
// only touch their own queue, under its lock, and the wake-up signal.
#pragma once

#include <memory>

#include "common/clock.h"
#include "link/hid_arrival_watcher.h"
#include "link/hid_backend.h"
#include "link/wake_signal.h"

namespace isp {

// A HidBackend on the system's HID devices. `clock` paces the enumeration
// comparison where the system has no notifications; `wake` (may be null) is
// raised for every input report read.
std::unique_ptr<HidBackend> MakeSystemHidBackend(Clock& clock, WakeSignal* wake = nullptr);
// The same with a given arrival watcher.
std::unique_ptr<HidBackend> MakeSystemHidBackend(std::unique_ptr<HidArrivalWatcher> watcher,
                                                 WakeSignal* wake);

}  // namespace isp
