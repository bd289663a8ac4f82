// Systems without a low-latency switch: their drivers pass input on at once
// (Windows with zero read time-outs) or offer no way to ask.
#include "link/serial_low_latency.h"

namespace isp {

void RequestLowLatency(std::intptr_t) {}

}  // namespace isp
