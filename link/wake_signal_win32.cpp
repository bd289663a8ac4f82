// The wake-up signal as a manual-reset event object: a raise sets it, a clear
// resets it, a wait waits on it (in milliseconds, rounded up).
#include <windows.h>

#include "link/wake_signal.h"

namespace isp {

namespace {

HANDLE Event(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

}  // namespace

WakeSignal::WakeSignal() {
    const HANDLE e = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (e != nullptr) wait_ = raise_ = reinterpret_cast<std::intptr_t>(e);
}

WakeSignal::~WakeSignal() {
    if (wait_ != -1) ::CloseHandle(Event(wait_));
}

void WakeSignal::Raise() {
    if (raise_ != -1) ::SetEvent(Event(raise_));
}

void WakeSignal::Clear() {
    if (wait_ != -1) ::ResetEvent(Event(wait_));
}

bool WakeSignal::Wait(std::uint32_t us) {
    const DWORD ms = static_cast<DWORD>((static_cast<std::uint64_t>(us) + 999) / 1000);
    if (wait_ == -1) {
        ::Sleep(ms);
        return false;
    }
    return ::WaitForSingleObject(Event(wait_), ms) == WAIT_OBJECT_0;
}

}  // namespace isp
