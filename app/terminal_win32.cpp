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
// The console's own width is not asked yet: the log keeps its 84 columns.
int StdoutColumns() {
    return 0;
}
}  // namespace isp
