// Windows side of headless_signals.h: Ctrl+C, Ctrl+Break and the console's
// closing act as the stop signals do on POSIX systems. A second one ends
// the program at once with STATUS_CONTROL_C_EXIT, the code Windows gives a
// program that Ctrl+C ends: never 0, so a batch file never takes an
// interrupted update for a success.
#include <windows.h>

#include <csignal>
#include <string>

#include "app/headless_signals.h"
#include "session/driver.h"

namespace isp {

namespace {

// Written by the console's handler thread, read by the pump.
volatile LONG g_stopSignal = 0;

int SignalOf(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            return SIGINT;
        case CTRL_BREAK_EVENT:
            return SIGBREAK;
        default:
            return SIGTERM;  // the console closes, the user logs off, the system shuts down
    }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (InterlockedCompareExchange(&g_stopSignal, SignalOf(event), 0) != 0) {
        static constexpr char kLine[] =
            "isp: ended at once by a second stop; the device may be left half-written\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), kLine, sizeof kLine - 1, &written, nullptr);
        ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    }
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

std::string StopSignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "Ctrl+C";
        case SIGBREAK:
            return "Ctrl+Break";
        case SIGTERM:
            return "the console's closing";
        default:
            return "console event " + std::to_string(signal);
    }
}

void SignalStopPump::ProcessMessages() {
    inner_.ProcessMessages();
    if (g_stopSignal != 0 && ctx_ != nullptr) IstopClick(*ctx_);
}

}  // namespace isp
