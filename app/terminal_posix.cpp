// POSIX side of terminal.h (a Windows build uses _isatty in terminal_win32.cpp).
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>

#include "app/terminal.h"

namespace isp {
bool StdinIsTerminal() {
    return ::isatty(0) == 1;
}
bool StdoutIsTerminal() {
    return ::isatty(1) == 1;
}
int StdoutColumns() {
    struct winsize ws {};
    if (::isatty(1) != 1 || ::ioctl(1, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}
bool DisplayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') return true;
    }
    return false;
}
}  // namespace isp
