// Bytes held back so that they move no faster than a serial line at its
// speed would carry them: 10 bits per byte (start, 8 data, stop). Time is the
// caller's running microsecond count; inside, the line keeps nanoseconds and
// counts a run of back-to-back bytes from its start, so the byte times carry
// no rounding drift (at 115200 bit/s a byte takes 86.8 us, not 86 or 87).
// Threading: one thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace isp::sim {

class LineThrottle {
  public:
    // Queues bytes that became ready at `nowUs`, behind those still on the
    // line. A speed of 0 (unknown) carries them at once.
    void Add(std::span<const std::uint8_t> bytes, std::uint64_t nowUs, std::uint32_t baud) {
        const std::uint64_t nowNs = nowUs * 1000;
        for (const std::uint8_t b : bytes) {
            // A byte that finds the line idle, or at another speed, starts a
            // new run.
            if (nowNs >= lineFreeNs_ || baud != runBaud_) {
                runStartNs_ = std::max(nowNs, lineFreeNs_);
                runBytes_ = 0;
                runBaud_ = baud;
            }
            ++runBytes_;
            lineFreeNs_ = runStartNs_ + LineNs(runBytes_, baud);
            queue_.push_back({lineFreeNs_, b});
        }
    }
    // Appends the bytes that have crossed the line by `nowUs`, and returns
    // the microsecond in which the last of them crossed (nothing when none
    // did): the moment the far end has them, which a late caller has passed.
    std::optional<std::uint64_t> Take(std::uint64_t nowUs, std::vector<std::uint8_t>& out) {
        const std::uint64_t nowNs = nowUs * 1000;
        std::optional<std::uint64_t> lastNs;
        while (!queue_.empty() && queue_.front().doneNs <= nowNs) {
            out.push_back(queue_.front().byte);
            lastNs = queue_.front().doneNs;
            queue_.pop_front();
        }
        if (!lastNs) return std::nullopt;
        return CeilUs(*lastNs);
    }
    // The first microsecond at which Take hands out the next byte; nothing
    // when the line is empty.
    std::optional<std::uint64_t> NextDueUs() const {
        if (queue_.empty()) return std::nullopt;
        return CeilUs(queue_.front().doneNs);
    }
    bool Empty() const { return queue_.empty(); }

  private:
    static std::uint64_t CeilUs(std::uint64_t ns) { return (ns + 999) / 1000; }
    // Nanoseconds that `bytes` bytes take at `baud`, rounded up so the line
    // is never faster than the real one. Split into whole seconds and the
    // rest so that no product overflows at any speed.
    static std::uint64_t LineNs(std::uint64_t bytes, std::uint32_t baud) {
        if (baud == 0) return 0;
        const std::uint64_t bits = bytes * 10;
        const std::uint64_t seconds = bits / baud;
        const std::uint64_t restBits = bits % baud;
        return seconds * 1'000'000'000 + (restBits * 1'000'000'000 + baud - 1) / baud;
    }
    struct Item {
        std::uint64_t doneNs;
        std::uint8_t byte;
    };
    std::deque<Item> queue_;
    std::uint64_t lineFreeNs_ = 0;
    std::uint64_t runStartNs_ = 0;
    std::uint64_t runBytes_ = 0;
    std::uint32_t runBaud_ = 0;
};

}  // namespace isp::sim
