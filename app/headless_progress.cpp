/*
 * Measures how fast a step moves from timed position reports, words the result, and decides when a
 * piped run prints a line. Restart begins a step, the first Update sets the baseline, and later
 * ones move only the end point, so BlockDetails gives the average since the step began.
 * PipedLineDue remembers the last printed percentage apart from this, and Restart clears that
 * memory too.
 */
#include "app/headless_progress.h"

#include <array>
#include <cstdio>

namespace isp {

namespace {
constexpr std::uint32_t kBlockBytes = 128;
constexpr std::uint32_t kRateAfterMs = 500;
constexpr std::uint32_t kPipedEveryMs = 5000;
constexpr int kPipedStepPercent = 10;
}  // namespace

bool IsBlockStep(std::string_view message) {
    static constexpr std::array<std::string_view, 4> kSteps{"Programming", "Writing to memory",
                                                            "Verifying", "Comparing"};
    // Only the beginning has to match, so text after the step's name does no harm.
    for (std::string_view s : kSteps)
        if (message.substr(0, s.size()) == s) return true;
    return false;
}

std::string MinutesSeconds(std::uint64_t seconds) {
    char buf[32];
    if (seconds >= 3600)
        std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60),
                      static_cast<unsigned long long>(seconds % 60));
    else
        std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    return buf;
}

void ProgressMeter::Restart() {
    // The first time and position need no reset: the next Update overwrites both while started_ is
    // false.
    started_ = false;
    printed_ = false;
    position_ = total_ = 0;
}

void ProgressMeter::Update(std::uint32_t nowMs, std::int64_t position, std::int64_t total) {
    if (!started_) {
        started_ = true;
        firstMs_ = nowMs;
        firstPosition_ = position;
    }
    lastMs_ = nowMs;
    position_ = position;
    total_ = total;
}

std::string ProgressMeter::BlockDetails() const {
    if (!started_ || total_ < 0) return {};
    // Both values are indices from 0: position 177 with total 479 gives 178/480.
    const std::int64_t done = position_ + 1, all = total_ + 1;
    std::string s = std::to_string(done) + "/" + std::to_string(all) + " blocks";
    // Unsigned subtraction stays right when the millisecond tick wraps to 0.
    const std::uint32_t elapsed = lastMs_ - firstMs_;
    const std::int64_t moved = position_ - firstPosition_;
    // Without movement the rate would be 0, and the time left below divides by it.
    if (elapsed < kRateAfterMs || moved <= 0) return s;
    // 40 blocks in 1500 ms give 3413 B/s, shown as 3.4 kB/s; 302 blocks left then take 11 s.
    const double bytesPerSecond = static_cast<double>(moved) * kBlockBytes * 1000.0 / elapsed;
    char rate[32];
    if (bytesPerSecond < 1000.0)
        std::snprintf(rate, sizeof rate, "  %.0f B/s", bytesPerSecond);
    else
        std::snprintf(rate, sizeof rate, "  %.1f kB/s", bytesPerSecond / 1000.0);
    s += rate;
    const std::int64_t left = all - done;
    if (left > 0) {
        const double secondsLeft = static_cast<double>(left) * kBlockBytes / bytesPerSecond;
        s += "  " + MinutesSeconds(static_cast<std::uint64_t>(secondsLeft + 0.5)) + " left";
    }
    return s;
}

bool ProgressMeter::PipedLineDue(std::uint32_t nowMs, int percent) {
    if (percent >= 100) return false;  // the completed line follows at once
    if (!printed_) {
        // The first report only marks the start.
        printed_ = true;
        printedMs_ = nowMs;
        printedPercent_ = percent;
        return false;
    }
    // Integer division finds a crossed ten: 19 to 20 is due, 20 to 29 is not.
    const bool nextStep = percent / kPipedStepPercent > printedPercent_ / kPipedStepPercent;
    const bool longQuiet = nowMs - printedMs_ >= kPipedEveryMs && percent != printedPercent_;
    if (!nextStep && !longQuiet) return false;
    printedMs_ = nowMs;
    printedPercent_ = percent;
    return true;
}

}  // namespace isp
