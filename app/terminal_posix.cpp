// POSIX side of terminal.h (a Windows build uses _isatty in terminal_win32.cpp).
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
bool DisplayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') return true;
    }
    return false;
}
}  // namespace isp
