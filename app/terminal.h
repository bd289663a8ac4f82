// Whether the standard streams are terminals (for colours and questions).
// One small platform file implements it.
#pragma once

namespace isp {
bool StdinIsTerminal();
bool StdoutIsTerminal();
// The width of the terminal on stdout in columns; 0 when stdout is no
// terminal or the system does not say.
int StdoutColumns();
// Whether the window can be shown: a display to draw on, or a Qt platform
// named in the environment.
bool DisplayAvailable();
}  // namespace isp
