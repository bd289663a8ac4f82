// POSIX side of terminal.h (a Windows build uses _isatty in terminal_win32.cpp).
#include <unistd.h>

#include "app/terminal.h"

namespace isp {
bool StdinIsTerminal() {
    return ::isatty(0) == 1;
}
bool StdoutIsTerminal() {
    return ::isatty(1) == 1;
}
}  // namespace isp
