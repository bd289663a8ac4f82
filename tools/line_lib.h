// The logic of isp-line, apart from its processes and terminal: station
// names and order, what a station's `isp --headless` output says (step,
// percentage, result), the live table and the closing summary, and the
// line's exit code. Pure; tests feed it lines and times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace isp::line {

// Exit code of a station whose isp could not be started, or ended by a
// signal or a crash.
inline constexpr int kToolFailed = 70;

struct StationPort {
    std::string argument;  // as given on the command line (passed to isp)
    std::string port;      // the port it names (COMn, /dev/ttyS(n-1), a path)
    std::string name;      // the station's short name ("ttyUSB0", "pts-3", "COM7")
};

// Reads the PORT arguments: numbers 1..256 and device paths, named as isp
// names them, in the port list's order; a duplicate or an argument that
// names no port is an error (its message in `error`).
std::optional<std::vector<StationPort>> StationsFromArguments(const std::vector<std::string>& args,
                                                              bool windowsNames,
                                                              std::string& error);

// One line of a station's stdout, read.
struct OutputLine {
    enum class Kind { Blank, Progress, Log } kind = Kind::Blank;
    std::string step;    // the log line's message ("Programming")
    std::string status;  // its status word ("ok", "ERROR", a version), if any
    int percent = -1;    // a progress line's percentage
};
OutputLine ReadOutputLine(std::string_view line);

// What the table shows of one station.
struct StationView {
    std::string name;
    std::string device;
    std::string step;
    int percent = -1;  // -1: none shown
    std::uint32_t elapsedMs = 0;
    bool running = false;
    bool waitingForDevice = false;  // --repeat: between two devices
    std::optional<int> exitCode;    // the last session's
    std::string note;               // the stderr line of a failure, if any
    int passed = 0, failed = 0;
};

// True for the exit codes of a result: 5 and 6 (plus 256 x region).
bool IsPass(int exitCode);
// The words of an exit code's low byte.
std::string ExitWords(int exitCode);
// The line's exit code: 0 when every session passed, else the highest code
// (its low byte) among the sessions that did not; a session that ended with
// 0 or a negative code (isp did not run to its end) counts as kToolFailed.
int LineExitCode(const std::vector<int>& sessionCodes);

// The live table, one row per station under a header; each row fits `width`
// columns.
std::vector<std::string> TableLines(const std::vector<StationView>& stations, int width);
// The closing summary: per station passed, failed and the last result, then
// the totals.
std::vector<std::string> SummaryLines(const std::vector<StationView>& stations);

// "0:07", "12:30", "1:02:03".
std::string Elapsed(std::uint32_t ms);

}  // namespace isp::line
