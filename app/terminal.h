// Whether the standard streams are terminals (for colours and questions).
// One small platform file implements it.
#pragma once

namespace isp {
bool StdinIsTerminal();
bool StdoutIsTerminal();
}  // namespace isp
