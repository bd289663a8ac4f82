// The pseudo-terminal isp-sim serves its device on: the device keeps the
// master end; the tool opens the slave's path (printed by isp-sim). A slave
// descriptor stays open here, so the line does not hang up while the tool
// closes and reopens its port at a new speed.
// Threading: one thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace isp::sim {

class PtyLine {
  public:
    PtyLine() = default;
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    // Opens a new pseudo-terminal in raw mode; false with Error() on failure.
    bool Open();
    const std::string& Path() const { return path_; }
    const std::string& Error() const { return error_; }
    // The line speed the tool set on its end (bit/s; 0 when not known).
    std::uint32_t Baud() const;
    // Appends whatever the tool has written (never blocks).
    void Read(std::vector<std::uint8_t>& out);
    void Write(std::span<const std::uint8_t> bytes);
    // Waits until the tool writes something, opens the line, or maxUs
    // microseconds have passed (to the microsecond, as far as the system's
    // timers go).
    void Wait(std::uint64_t maxUs);
    // How many times the tool has opened the line since the last call. A
    // reopen at the same speed changes nothing in the line settings, and a
    // close and reopen between two looks at them leaves no trace there.
    int Openings();

  private:
    int master_ = -1;
    int slave_ = -1;
    int watch_ = -1;  // the slave's path watched for openings (-1: not known)
    std::string path_;
    std::string error_;
};

}  // namespace isp::sim
