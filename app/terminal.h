// Whether the standard streams are terminals (for colours and questions).
// One small platform file implements it.
#pragma once

namespace isp {
bool StdinIsTerminal();
bool StdoutIsTerminal();
// Whether the window can be shown: a display to draw on, or a Qt platform
// named in the environment.
bool DisplayAvailable();
}  // namespace isp
