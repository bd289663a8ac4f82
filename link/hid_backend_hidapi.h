// The system's USB HID devices through hidapi (hidraw on Linux): one reader
// thread per open device queues its input reports, and Deliver hands them
// over on the caller's thread together with arrivals and removals (seen by a
// udev monitor on the hidraw subsystem, or by comparing enumerations every
// 250 ms where udev is absent).
// Threading: every method on the user-interface thread; the reader threads
// only touch their own queue, under its lock.
#pragma once

#include <memory>

#include "common/clock.h"
#include "link/hid_backend.h"

namespace isp {

// A HidBackend on the system's HID devices. `clock` paces the enumeration
// comparison where no udev monitor is available.
std::unique_ptr<HidBackend> MakeSystemHidBackend(Clock& clock);

}  // namespace isp
