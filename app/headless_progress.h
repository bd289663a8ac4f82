// The details a run without a window adds to a step's percentage: for the
// steps that go block by block, the block count, the rate and the time left
// ("178/480 blocks  3.4 kB/s  0:12 left"); and the rule for when a piped
// run prints a progress line (each further 10 %, or after 5 s of change).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace isp {

// Whether a log line's step reports its progress in 128-byte blocks
// (position = block index, total = last block index).
bool IsBlockStep(std::string_view message);

class ProgressMeter {
  public:
    // A new log line: the rate starts again.
    void Restart();
    // A progress report at `nowMs` (the session's millisecond tick).
    void Update(std::uint32_t nowMs, std::int64_t position, std::int64_t total);
    // "178/480 blocks  3.4 kB/s  0:12 left"; the rate and time left only once
    // half a second of progress is measured.
    std::string BlockDetails() const;

    // Piped output: whether a line for `percent` is due now, and noting it.
    bool PipedLineDue(std::uint32_t nowMs, int percent);

  private:
    bool started_ = false;
    std::uint32_t firstMs_ = 0, lastMs_ = 0;
    std::int64_t firstPosition_ = 0, position_ = 0, total_ = 0;
    bool printed_ = false;
    std::uint32_t printedMs_ = 0;
    int printedPercent_ = 0;
};

// "0:12", "11:05", "1:02:03".
std::string MinutesSeconds(std::uint64_t seconds);

}  // namespace isp
