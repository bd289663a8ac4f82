// A signal that a reader thread raises to end the user-interface thread's
// idle wait at once: the HID back end raises it for every input report it
// queues, and the message pump's idle wait includes it beside the serial
// port, so a report is seen when it arrives, not at the next turn of a wait.
// On POSIX it is a pipe (its read end in the same ppoll set as the port); on
// Windows an event object (in the same wait as the port's overlapped read).
// Threading: Raise on any thread; everything else on the user-interface
// thread.
#pragma once

#include <cstdint>

namespace isp {

class WakeSignal {
  public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // Ends the current (or the next) wait. Never blocks.
    void Raise();
    // Forgets the raises seen so far. Whoever takes what they announced
    // clears first and takes afterwards, so a raise that comes in between
    // ends the next wait instead of being lost.
    void Clear();
    // Waits until raised or `us` microseconds have passed; true when raised.
    // The signal stays raised until Clear.
    bool Wait(std::uint32_t us);
    // The handle a wait of the system includes: the pipe's read end (POSIX),
    // the event's HANDLE (Windows); -1 when the system gave none.
    std::intptr_t Handle() const { return wait_; }

  private:
    std::intptr_t wait_ = -1;
    std::intptr_t raise_ = -1;
};

}  // namespace isp
