// POSIX side of isp_line_posix.h.
#include "tools/isp_line_posix.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

namespace isp::line {

namespace {
// The write end of the self-pipe: the one value a signal handler may reach.
volatile std::sig_atomic_t g_signalPipe = -1;

extern "C" void OnStopSignal(int signal) {
    if (g_signalPipe < 0) return;
    const unsigned char b = static_cast<unsigned char>(signal);
    [[maybe_unused]] const auto n = ::write(g_signalPipe, &b, 1);
}
}  // namespace

int StopSignalDescriptor() {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    for (const int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    // Stored before the handlers go in, so the first signal already finds the pipe. Its write end
    // does not block, so a full pipe cannot hang the handler.
    g_signalPipe = fds[1];
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    return fds[0];
}

int ReadStopSignal(int fd) {
    unsigned char b = 0;
    // End of file or a failed read gives 0, which is no signal's number.
    return ::read(fd, &b, 1) == 1 ? b : 0;
}

void OwnProcessGroup(QProcess& process) {
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

void Interrupt(qint64 pid) {
    // kill takes 0 and negative numbers as process groups, so only a real process id may pass.
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGINT);
}

bool StdoutIsTerminal() {
    return ::isatty(1) == 1;
}

bool StdinIsTerminal() {
    return ::isatty(0) == 1;
}

int TerminalWidth() {
    struct winsize ws {};
    // With stdout sent to a file or a pipe the ioctl fails, and the width falls back to 100
    // columns.
    if (::ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 100;
}

}  // namespace isp::line
