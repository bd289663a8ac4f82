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
    // Closes it: its path goes away (the line can be opened again).
    void Close();
    const std::string& Path() const { return path_; }
    const std::string& Error() const { return error_; }
    // The line speed the tool set on its end (bit/s; 0 when not known).
    std::uint32_t Baud() const;
    // Appends whatever the tool has written (never blocks).
    void Read(std::vector<std::uint8_t>& out);
    void Write(std::span<const std::uint8_t> bytes);
    // Waits until the tool writes something, opens the line, or maxUs
    // microseconds have passed (to the microsecond, as far as the system's
    // timers go). True when one of those came; Wait(0) only looks.
    bool Wait(std::uint64_t maxUs);
    // Takes in what the tool did to its end since the last call: openings
    // and closings. A reopen at the same speed changes nothing in the line
    // settings, a close and reopen between two looks at them leaves no trace
    // there, and a close puts the settings back as they were before.
    void TakeEvents();
    // Whether the tool has opened the line since the last ClearOpened.
    bool Opened() const { return opened_; }
    void ClearOpened() { opened_ = false; }
    // Whether the tool holds the line open (true when that cannot be seen).
    bool ToolHolds() const { return watch_ < 0 || holders_ > 0; }

  private:
    int master_ = -1;
    int slave_ = -1;
    int watch_ = -1;   // the slave's path watched for openings (-1: not known)
    int holders_ = 0;  // the tool's open descriptors of the slave
    bool opened_ = false;
    std::string path_;
    std::string error_;
};

// The port published under a fixed name: a symbolic link at `path` to the
// pseudo-terminal, put in place atomically (a link beside it under a
// passing name, then renamed over it) and removed again on Remove() or
// destruction.
class PortLink {
  public:
    explicit PortLink(std::string path) : path_(std::move(path)) {}
    ~PortLink() { Remove(); }
    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;

    // False with error when the link cannot be made; something other than
    // a symbolic link at the path is never replaced.
    bool Point(const std::string& target, std::string& error);
    void Remove();

  private:
    std::string path_;
    bool made_ = false;
};

// SIGINT and SIGTERM end the serving loop instead of the process, so that
// the link is removed on the way out.
void StopOnSignals();
bool StopSignalled();

}  // namespace isp::sim
