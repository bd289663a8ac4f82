// Asks the serial driver to hand received bytes over at once instead of
// holding them for its usual batching delay: single-byte replies from a boot
// loader then arrive within a millisecond. A refusal changes nothing.
#pragma once

#include <cstdint>

namespace isp {

// `nativeHandle` is the open port's file descriptor or handle.
void RequestLowLatency(std::intptr_t nativeHandle);

}  // namespace isp
