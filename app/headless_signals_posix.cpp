// POSIX side of headless_signals.h.
#include <csignal>
#include <string>

#include "app/headless_signals.h"
#include "session/driver.h"

namespace isp {

namespace {

// Written by the handler, read by the pump. A signal handler can reach
// nothing but a static of this type, so this one value is process-wide.
volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void OnStopSignal(int signal) {
    g_stopSignal = signal;
    // The next SIGINT or SIGTERM, whichever, takes the default action.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGINT, &dfl, nullptr);
    sigaction(SIGTERM, &dfl, nullptr);
}

}  // namespace

void InstallStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a question read from the terminal returns, and counts
    // as No.
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void IgnoreBrokenPipes() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, nullptr);
    // A file-size limit likewise fails the write (EFBIG) instead of killing.
    sigaction(SIGXFSZ, &ign, nullptr);
}

int StopSignalReceived() {
    return g_stopSignal;
}

std::string StopSignalName(int signal) {
    if (signal == SIGINT) return "SIGINT";
    if (signal == SIGTERM) return "SIGTERM";
    return "signal " + std::to_string(signal);
}

void SignalStopPump::ProcessMessages() {
    inner_.ProcessMessages();
    if (g_stopSignal != 0 && ctx_ != nullptr) IstopClick(*ctx_);
}

}  // namespace isp
