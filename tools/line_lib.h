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
    std::string argument;  // the port as given on the command line (passed to isp)
    std::string port;      // the port it names (COMn, /dev/ttyS(n-1), a path)
    std::string name;      // the station's short name ("ttyUSB0", "pts-3", "A50285BI")
};

// Reads the PORT arguments: numbers 1..256 and device paths, each optionally
// as NAME=PORT, in the port list's order. A station without a given name is
// named after the shortest tail of its port's path that no other station
// shares ("/dev/ttyUSB0" is "ttyUSB0", "/dev/pts/3" is "pts-3", a
// /dev/serial/by-id name is the adapter's serial number); a name is never
// only digits (those number the rows) and never begins with '-'. A
// duplicate port or name, a bad name or an argument that names no port is an
// error (its message in `error`).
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
    bool portLost = false;          // the session's port went away
    std::string lastStep;           // the step before the port went away
    std::optional<int> exitCode;    // the last session's
    std::string note;               // the stderr line of a failure, if any
    int passed = 0, failed = 0;
};

// A station's view after one line of its isp's stdout: the step and
// percentage it shows. Once the port went away ("port /dev/ttyUSB0 lost")
// the step says so, with the step it happened in, and the advice lines that
// follow do not replace it.
void ApplyOutputLine(StationView& view, const OutputLine& line);
// A new session on the station: step, percentage, note and the lost mark
// start afresh; the counts and the device stay.
void StartSession(StationView& view);

// True for the exit codes of a result: 5 and 6 (plus 256 x region).
bool IsPass(int exitCode);
// The words of an exit code's low byte.
std::string ExitWords(int exitCode);
// The line's exit code: 0 when every session passed, else the highest code
// (its low byte) among the sessions that did not; a session that ended with
// 0 or a negative code (isp did not run to its end) counts as kToolFailed.
int LineExitCode(const std::vector<int>& sessionCodes);

// The live table: the firmware the line flashes (when `firmware` is not
// empty), a header, then one numbered row per station with its passed and
// failed counts. A finished station keeps its last result (exit code, its
// meaning, the session's time) until its next session starts, marked
// "passed" or "FAILED"; with `colour` a failed row is bold red and a passed
// result green. Each row fits `width` columns (escape sequences aside);
// below 100 columns the device column is left out.
std::vector<std::string> TableLines(const std::vector<StationView>& stations, int width,
                                    const std::string& firmware = {}, bool colour = false);
// The closing summary: per numbered station passed, failed and the last
// result, then the totals.
std::vector<std::string> SummaryLines(const std::vector<StationView>& stations);

// The table drawn in place on a terminal: each frame moves the cursor back
// to the table's first line and rewrites it. A line the terminal echoed
// below the table (Enter typed by the operator) is drawn over as well, so
// no stale row or header stays on screen.
class TableScreen {
  public:
    // The bytes that replace what is on screen by `lines`.
    std::string Frame(const std::vector<std::string>& lines);
    // The terminal echoed one line of input below the table.
    void InputEchoed() { echoed_ += 1; }

  private:
    int drawn_ = 0;
    int echoed_ = 0;
};

// What `isp --list` printed, as the firmware a line flashes: the program
// lines ("1: Keypad KP-110 v2.04 2026-11-20"); empty when the tool carries
// none. The header text names the first and counts the others.
std::vector<std::string> ProgramLines(std::string_view listOutput);
std::string FirmwareHeader(const std::vector<std::string>& programs);

// "0:07", "12:30", "1:02:03".
std::string Elapsed(std::uint32_t ms);

}  // namespace isp::line
