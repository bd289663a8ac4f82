// Windows side of headless_signals.h: Ctrl+C, Ctrl+Break and the console's
// closing act as the stop signals do on POSIX systems.
#include <windows.h>

#include <csignal>

#include "app/headless_signals.h"
#include "session/driver.h"

namespace isp {

namespace {

// Written by the console's handler thread, read by the pump.
volatile LONG g_stopSignal = 0;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (g_stopSignal != 0) return FALSE;  // the second one: the default action ends the program
    g_stopSignal = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    return TRUE;
}

}  // namespace

void InstallStopSignals() {
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

// A closed pipe is an error return on Windows, never a signal.
void IgnoreBrokenPipes() {}

int StopSignalReceived() {
    return static_cast<int>(g_stopSignal);
}

void SignalStopPump::ProcessMessages() {
    inner_.ProcessMessages();
    if (g_stopSignal != 0 && ctx_ != nullptr) IstopClick(*ctx_);
}

}  // namespace isp
