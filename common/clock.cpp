#include "common/clock.h"

#include <chrono>
#include <thread>

namespace isp {

namespace {
std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

SteadyClock::SteadyClock() : startNs_(NowNs()) {}

std::uint32_t SteadyClock::TickMs() {
    // Truncation to 32 bits is the wrap the devices' tick arithmetic expects.
    return static_cast<std::uint32_t>((NowNs() - startNs_) / 1'000'000);
}

std::uint32_t SteadyClock::TickUs() {
    return static_cast<std::uint32_t>((NowNs() - startNs_) / 1'000);
}

void SteadyClock::SleepMs(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace isp
