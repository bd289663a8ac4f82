// Windows side of terminal.h: the C runtime's view of the standard handles.
#include <io.h>

#include "app/terminal.h"

namespace isp {
bool StdinIsTerminal() {
    return _isatty(0) != 0;
}
bool StdoutIsTerminal() {
    return _isatty(1) != 0;
}
}  // namespace isp
