/*
 * Turns the arguments, output lines and exit codes of several isp runs into station lists, table
 * text and one final exit code. StationsFromArguments resolves and orders the ports, and
 * ReadOutputLine splits a line of output into step, status and percentage. StationView records
 * carry a station's state into TableLines for the live rows and SummaryLines for the closing ones.
 * Both lean on Fit for column widths and on IsPass and ExitWords for results.
 */
#include "tools/line_lib.h"

#include <algorithm>
#include <cstdio>

#include "link/tzkrs.h"
#include "session/command_line.h"

namespace isp::line {

namespace {

std::string Trim(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && s[a] == ' ') ++a;
    while (b > a && s[b - 1] == ' ') --b;
    return std::string(s.substr(a, b - a));
}

// A station's name from its port: the device path without "/dev/", '/' as '-'.
std::string StationName(const std::string& port) {
    // rfind with position 0 is a prefix test. "/dev/pts/3" becomes "pts/3" and then "pts-3"; a
    // name without the prefix is kept whole.
    std::string n = port.rfind("/dev/", 0) == 0 ? port.substr(5) : port;
    std::replace(n.begin(), n.end(), '/', '-');
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from counting as negative and being
    // replaced where char is signed.
    for (char& c : n)
        if (static_cast<unsigned char>(c) < 0x20 || c == ' ') c = '_';
    return n;
}

std::string Fit(std::string s, std::size_t width) {
    // The last place goes to '~' to show the cut: "Programming" at width 8 gives "Program~". The
    // tests for 0 stop width - 1 from wrapping around.
    if (s.size() > width) s = s.substr(0, width > 0 ? width - 1 : 0) + (width > 0 ? "~" : "");
    s.resize(width, ' ');
    return s;
}

}  // namespace

std::optional<std::vector<StationPort>> StationsFromArguments(const std::vector<std::string>& args,
                                                              bool windowsNames,
                                                              std::string& error) {
    std::vector<StationPort> out;
    for (const std::string& a : args) {
        const CommandLinePort p = PortFromArgument(a, windowsNames);
        if (!p.valid) {
            error = "\"" + a.substr(0, 64) + "\" is not a port: give a number 1..256" +
                    (windowsNames ? " (COMn)" : " or a device path");
            return std::nullopt;
        }
        // Resolved names are compared, not the arguments, so two spellings of one port count as a
        // repeat.
        for (const StationPort& s : out) {
            if (s.port == p.name) {
                error = "port " + p.name + " is named twice";
                return std::nullopt;
            }
        }
        out.push_back({a, p.name, StationName(p.name)});
    }
    // Calling PortNameGreater with the two swapped gives a strict "comes before", hence ascending
    // order.
    std::stable_sort(out.begin(), out.end(), [](const StationPort& a, const StationPort& b) {
        return PortNameGreater(b.port, a.port);
    });
    return out;
}

OutputLine ReadOutputLine(std::string_view line) {
    OutputLine o;
    const std::string text = Trim(line);
    if (text.empty()) return o;
    // A gap of two or more blanks parts the message from what follows it.
    const std::size_t gap = text.find("  ");
    // "Programming  37%  178/480 blocks" gives "Programming" here and "37%  178/480 blocks" as
    // rest; single blanks inside a message do not split it.
    const std::string first = gap == std::string::npos ? text : text.substr(0, gap);
    const std::string rest = gap == std::string::npos ? std::string() : Trim(text.substr(gap));
    // Progress: "Programming  37%  178/480 blocks ..." (the percentage first).
    if (!rest.empty()) {
        std::size_t digits = 0;
        // Three digits at most keep std::stoi in range. With "1234%" the count stops at 3, the
        // next character is '4', and the line is read as a log line.
        while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9')
            ++digits;
        if (digits > 0 && digits < rest.size() && rest[digits] == '%' &&
            (digits + 1 == rest.size() || rest[digits + 1] == ' ')) {
            o.kind = OutputLine::Kind::Progress;
            o.step = first;
            o.percent = std::stoi(rest.substr(0, digits));
            return o;
        }
    }
    o.kind = OutputLine::Kind::Log;
    o.step = first;
    o.status = rest;
    // The grid keeps a percentage at the end of a finished line.
    if (!o.status.empty() && o.status.back() == '%') {
        const std::string num = o.status.substr(0, o.status.size() - 1);
        if (!num.empty() && num.size() <= 3 &&
            std::all_of(num.begin(), num.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            o.percent = std::stoi(num);
            o.status.clear();
        }
    }
    return o;
}

bool IsPass(int exitCode) {
    const int low = exitCode & 0xFF;
    // Negative codes need their own test, since -251 & 0xFF is 5 as well. 518 (2 x 256 + 6)
    // passes.
    return exitCode >= 0 && (low == 5 || low == 6);
}

std::string ExitWords(int exitCode) {
    if (exitCode < 0) return ExitWords(kToolFailed);
    switch (exitCode & 0xFF) {
        case 0:
            return "nothing done";
        case 1:
            return "nothing loaded";
        case 2:
            return "port could not be opened";
        case 3:
            return "ISP mode not reached";
        case 4:
            return "update refused or failed";
        case 5:
            return "up to date";
        case 6:
            return "updated";
        case 64:
            return "command-line error";
        case kToolFailed:
            return "isp did not run to its end";
        default:
            return "exit code " + std::to_string(exitCode);
    }
}

int LineExitCode(const std::vector<int>& sessionCodes) {
    int worst = 0;
    // For {5, 3, 262} the result is 3, as 262 has the low byte 6 and passes. Turning a low byte of
    // 0 into kToolFailed keeps a failure from being returned as 0; an empty list gives 0.
    for (const int c : sessionCodes)
        if (!IsPass(c)) worst = std::max(worst, c < 0 || (c & 0xFF) == 0 ? kToolFailed : c & 0xFF);
    return worst;
}

std::string Elapsed(std::uint32_t ms) {
    const std::uint32_t s = ms / 1000;
    char buf[32];
    // Parts of a second are dropped. 3,723,999 ms is 3723 s: 3723 / 60 % 60 is 2 and 3723 % 60 is
    // 3, so "1:02:03".
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%u:%02u", s / 60, s % 60);
    return buf;
}

namespace {
// Column widths: station, device, step, percentage, time; the result takes
// the rest.
constexpr std::size_t kStation = 12, kDevice = 22, kStep = 26, kPercent = 5, kTime = 8;

std::string ResultText(const StationView& s) {
    // The order matters: a running station shows nothing, even if exitCode still holds an earlier
    // session's code, and waiting hides that code too.
    if (s.running) return "";
    if (s.waitingForDevice) return "waiting for the next device";
    if (!s.exitCode) return "";
    std::string r = std::to_string(*s.exitCode & 0xFF) + " " + ExitWords(*s.exitCode);
    if (!IsPass(*s.exitCode) && !s.note.empty()) r += ": " + s.note;
    return r;
}
}  // namespace

std::vector<std::string> TableLines(const std::vector<StationView>& stations, int width) {
    // The maximum is taken while the width is still signed; a negative one would turn into a huge
    // size_t. Anything below 60 counts as 60.
    const std::size_t w = static_cast<std::size_t>(std::max(width, 60));
    std::vector<std::string> lines;
    std::string header = Fit("station", kStation) + Fit("device", kDevice) + Fit("step", kStep) +
                         Fit("%", kPercent) + Fit("time", kTime) + "result";
    lines.push_back(header.substr(0, w));
    for (const StationView& s : stations) {
        const std::string pct = s.percent >= 0 ? std::to_string(s.percent) + "%" : "";
        // The fixed columns take 73 characters, so a width of 100 leaves 27 for the result.
        std::string row = Fit(s.name, kStation) + Fit(s.device, kDevice) + Fit(s.step, kStep) +
                          Fit(pct, kPercent) + Fit(Elapsed(s.elapsedMs), kTime) + ResultText(s);
        if (row.size() > w) row = row.substr(0, w);
        while (!row.empty() && row.back() == ' ') row.pop_back();
        lines.push_back(row);
    }
    return lines;
}

std::vector<std::string> SummaryLines(const std::vector<StationView>& stations) {
    std::vector<std::string> lines;
    lines.push_back(Fit("station", kStation) + Fit("passed", 8) + Fit("failed", 8) + "last result");
    int passed = 0, failed = 0;
    for (const StationView& s : stations) {
        std::string last = s.exitCode
                               ? std::to_string(*s.exitCode & 0xFF) + " " + ExitWords(*s.exitCode)
                               : "no session";
        if (s.exitCode && !IsPass(*s.exitCode) && !s.note.empty()) last += ": " + s.note;
        lines.push_back(Fit(s.name, kStation) + Fit(std::to_string(s.passed), 8) +
                        Fit(std::to_string(s.failed), 8) + last);
        passed += s.passed;
        failed += s.failed;
    }
    lines.push_back(Fit("total", kStation) + Fit(std::to_string(passed), 8) +
                    Fit(std::to_string(failed), 8));
    // Fit pads the last cell of the total row, so blanks are cut from the line ends.
    for (auto& l : lines)
        while (!l.empty() && l.back() == ' ') l.pop_back();
    return lines;
}

}  // namespace isp::line
