// The input reports of one open device between the thread that reads them
// and the user-interface thread that hands them on: bounded (the oldest go
// first, as a device's input buffers overflow), and every report pushed
// raises the wake-up signal so that an idle wait ends at once.
// Threading: Push on the reader thread, Take on the user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "link/wake_signal.h"

namespace isp {

class HidReportQueue {
  public:
    HidReportQueue(std::size_t keep, WakeSignal* wake) : keep_(keep ? keep : 1), wake_(wake) {}

    // One report as read, report ID first.
    void Push(std::span<const std::uint8_t> report) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.emplace_back(report.begin(), report.end());
            while (queue_.size() > keep_) queue_.pop_front();
        }
        if (wake_) wake_->Raise();
    }
    // Moves the queued reports to `out`, oldest first. The caller clears the
    // wake-up signal before it takes.
    void Take(std::vector<std::vector<std::uint8_t>>& out) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& r : queue_) out.push_back(std::move(r));
        queue_.clear();
    }

  private:
    std::size_t keep_;
    WakeSignal* wake_;
    std::mutex mutex_;
    std::deque<std::vector<std::uint8_t>> queue_;
};

}  // namespace isp
