// Bytes held back so that they move no faster than a serial line at its
// speed would carry them: 10 bits per byte (start, 8 data, stop). Time is the
// caller's millisecond tick; the line keeps microseconds so that fast lines
// still carry several bytes per millisecond.
// Threading: one thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace isp::sim {

class LineThrottle {
  public:
    // Queues bytes that became ready at `now`, behind those still on the
    // line. A speed of 0 (unknown) carries them at once.
    void Add(std::span<const std::uint8_t> bytes, std::uint32_t now, std::uint32_t baud) {
        const std::uint64_t perByteUs = baud == 0 ? 0 : 10'000'000ull / baud;
        for (const std::uint8_t b : bytes) {
            const std::uint64_t start = std::max<std::uint64_t>(lineFreeUs_, Us(now));
            lineFreeUs_ = start + perByteUs;
            queue_.push_back({lineFreeUs_, b});
        }
    }
    // Appends the bytes that have crossed the line by `now`.
    void Take(std::uint32_t now, std::vector<std::uint8_t>& out) {
        while (!queue_.empty() && queue_.front().doneUs <= Us(now)) {
            out.push_back(queue_.front().byte);
            queue_.pop_front();
        }
    }
    bool Empty() const { return queue_.empty(); }

  private:
    // The tick as a running microsecond count (the tick wraps after 49 days;
    // the count follows it across the wrap).
    std::uint64_t Us(std::uint32_t now) {
        if (now < lastTick_) epoch_ += std::uint64_t{1} << 32;
        lastTick_ = now;
        return (epoch_ + now) * 1000;
    }
    struct Item {
        std::uint64_t doneUs;
        std::uint8_t byte;
    };
    std::deque<Item> queue_;
    std::uint64_t lineFreeUs_ = 0;
    std::uint64_t epoch_ = 0;
    std::uint32_t lastTick_ = 0;
};

}  // namespace isp::sim
