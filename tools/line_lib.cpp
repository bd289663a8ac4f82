#include "tools/line_lib.h"

#include <algorithm>
#include <cctype>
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

bool AllDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A name as a file name and a table cell take it: no control characters or
// blanks, no '/', and no leading '-' or '.'.
std::string Clean(std::string n) {
    for (char& c : n)
        if (static_cast<unsigned char>(c) < 0x20 || c == ' ' || c == '/' || c == 0x7F) c = '_';
    const std::size_t lead = n.find_first_not_of("-.");
    n = lead == std::string::npos ? std::string() : n.substr(lead);
    return n.empty() ? std::string("port") : n;
}

std::vector<std::string> Split(std::string_view s, char sep) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = s.find(sep, from);
        const std::string_view part =
            s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
        if (!part.empty()) parts.emplace_back(part);
        if (at == std::string_view::npos) break;
        from = at + 1;
    }
    return parts;
}

// The names a station may take, shortest first: the tails of its path
// ("dev1", then "line-dev1", ...), numbers alone skipped. A
// /dev/serial/by-id name ("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0")
// first offers the adapter's serial number, then with its interface, then
// its whole model and serial.
std::vector<std::string> NameCandidates(const std::string& port) {
    std::vector<std::string> out;
    const auto add = [&out](std::string n) {
        n = Clean(std::move(n));
        if (!AllDigits(n) && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    };
    const std::string rel = port.rfind("/dev/", 0) == 0 ? port.substr(5) : port;
    const std::vector<std::string> parts = Split(rel, '/');
    if (parts.empty()) return {Clean(port)};
    if (parts.size() >= 2 && parts[parts.size() - 2] == "by-id") {
        std::string id = parts.back();
        for (const char* bus : {"usb-", "pci-", "platform-"})
            if (id.rfind(bus, 0) == 0) id = id.substr(std::string_view(bus).size());
        // The interface of a multi-port adapter: "-if01" and a "-port0" after it.
        std::string base = id, iface;
        const std::size_t at = id.rfind("-if");
        if (at != std::string::npos && at + 3 < id.size() &&
            std::isdigit(static_cast<unsigned char>(id[at + 3]))) {
            base = id.substr(0, at);
            iface = id.substr(at + 1);
            const std::size_t portPart = iface.find("-port");
            const std::string ifOnly = iface.substr(0, portPart);
            const std::vector<std::string> tokens = Split(base, '_');
            if (!tokens.empty()) {
                add(tokens.back());
                add(tokens.back() + "-" + ifOnly);
                add(tokens.back() + "-" + iface);
            }
        } else {
            const std::vector<std::string> tokens = Split(base, '_');
            if (!tokens.empty()) add(tokens.back());
        }
        add(base);
        add(id);
    }
    std::string tail;
    for (std::size_t k = parts.size(); k-- > 0;) {
        tail = tail.empty() ? parts[k] : parts[k] + "-" + tail;
        add(tail);
    }
    if (out.empty()) out.push_back(Clean(rel));
    return out;
}

// A name the user gives with NAME=PORT.
bool GoodName(std::string_view n) {
    if (n.empty() || n.size() > 32 || n.front() == '-' || n.front() == '.' || AllDigits(n))
        return false;
    return std::all_of(n.begin(), n.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

// Gives every station without a name the shortest candidate no other
// station has; a name still shared (two paths that clean to the same text)
// is told apart by a number after it.
void NameStations(std::vector<StationPort>& stations) {
    std::vector<std::vector<std::string>> candidates(stations.size());
    std::vector<std::size_t> level(stations.size(), 0);
    std::vector<bool> given(stations.size());
    for (std::size_t i = 0; i < stations.size(); ++i) {
        given[i] = !stations[i].name.empty();
        if (!given[i]) candidates[i] = NameCandidates(stations[i].port);
    }
    const auto nameOf = [&](std::size_t i) {
        return given[i] ? stations[i].name : candidates[i][level[i]];
    };
    // Every station of a shared name takes its next longer tail at once.
    for (bool moved = true; moved;) {
        moved = false;
        std::vector<std::size_t> shared;
        for (std::size_t i = 0; i < stations.size(); ++i) {
            if (given[i] || level[i] + 1 >= candidates[i].size()) continue;
            for (std::size_t j = 0; j < stations.size(); ++j)
                if (j != i && nameOf(j) == nameOf(i)) {
                    shared.push_back(i);
                    break;
                }
        }
        for (const std::size_t i : shared) ++level[i];
        moved = !shared.empty();
    }
    for (std::size_t i = 0; i < stations.size(); ++i)
        if (!given[i]) stations[i].name = nameOf(i);
    for (std::size_t i = 0; i < stations.size(); ++i) {
        if (given[i]) continue;
        int n = 1;
        std::string name = stations[i].name;
        const auto taken = [&](const std::string& x) {
            for (std::size_t j = 0; j < stations.size(); ++j)
                if (j != i && stations[j].name == x) return true;
            return false;
        };
        while (taken(name)) name = stations[i].name + "-" + std::to_string(++n);
        stations[i].name = name;
    }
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
        std::string name, portText = a;
        // NAME=PORT; a path may hold '=' itself, a name never begins with '/'.
        const std::size_t eq = a.find('=');
        if (eq != std::string::npos && a.front() != '/') {
            name = a.substr(0, eq);
            portText = a.substr(eq + 1);
            if (!GoodName(name)) {
                error = "\"" + name.substr(0, 64) +
                        "\" is not a station name: up to 32 letters, digits, '-', '_' and '.', "
                        "not only digits, not beginning with '-' or '.'";
                return std::nullopt;
            }
        }
        const CommandLinePort p = PortFromArgument(portText, windowsNames);
        if (!p.valid) {
            error = "\"" + a.substr(0, 64) + "\" is not a port: give a number 1..256" +
                    (windowsNames ? " (COMn)" : " or a device path");
            return std::nullopt;
        }
        for (const StationPort& s : out) {
            if (s.port == p.name) {
                error = "port " + p.name + " is named twice";
                return std::nullopt;
            }
            if (!name.empty() && s.name == name) {
                error = "station name " + name + " is given twice";
                return std::nullopt;
            }
        }
        out.push_back({portText, p.name, name});
    }
    NameStations(out);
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
        case 74:
            return "a report record was not written";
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

void ApplyOutputLine(StationView& v, const OutputLine& o) {
    if (o.kind == OutputLine::Kind::Blank) return;
    const std::string& text = o.step.empty() ? o.status : o.step;
    // "port /dev/ttyUSB0 lost": what happened stays in the step column.
    if (text.rfind("port ", 0) == 0 && text.size() > 10 &&
        text.compare(text.size() - 5, 5, " lost") == 0) {
        if (!v.portLost) v.lastStep = v.step;
        v.portLost = true;
        v.step = v.lastStep.empty() ? "port lost" : "port lost in " + v.lastStep;
        v.percent = -1;
        return;
    }
    if (v.portLost) return;
    // Someone has to act on the board: said in words that fit the column.
    if (text == "Power off and next power on the device") {
        v.step = "waiting: power off and on";
        v.percent = -1;
        return;
    }
    if (text == "Plug the USB cable") {
        v.step = "waiting: plug the USB cable";
        v.percent = -1;
        return;
    }
    if (!o.step.empty()) v.step = o.step;
    if (o.kind == OutputLine::Kind::Progress) {
        v.percent = o.percent;
    } else {
        v.percent = o.percent;
        if (!o.status.empty() && o.step.empty()) v.step = o.status;
    }
}

void StartSession(StationView& v) {
    v.running = true;
    v.waitingForDevice = false;
    v.portLost = false;
    v.lastStep.clear();
    v.step = "starting";
    v.percent = -1;
    v.note.clear();
}

namespace {
// Column widths: device, step, percentage, time, passed/failed; the row's
// number and the station as wide as they need; the result takes the rest.
constexpr std::size_t kDevice = 22, kStep = 28, kPercent = 5, kTime = 8, kCounts = 9;
constexpr int kDeviceColumnFrom = 100;
constexpr const char* kFailedColour = "\x1b[1;31m";
constexpr const char* kPassedColour = "\x1b[32m";
constexpr const char* kNoColour = "\x1b[0m";

std::string LastResult(const StationView& s) {
    std::string r = std::to_string(*s.exitCode & 0xFF) + " " + ExitWords(*s.exitCode);
    if (!IsPass(*s.exitCode) && !s.note.empty()) r += ": " + s.note;
    return r;
}

std::string ResultText(const StationView& s) {
    if (s.running || !s.exitCode) return "";
    return std::string(IsPass(*s.exitCode) ? "passed " : "FAILED ") + LastResult(s);
}

std::size_t NameWidth(const std::vector<StationView>& stations) {
    std::size_t w = std::string_view("station").size();
    for (const StationView& s : stations) w = std::max(w, s.name.size());
    return std::min<std::size_t>(w, 32) + 1;
}

std::size_t NumberWidth(std::size_t count) {
    return std::to_string(std::max<std::size_t>(count, 1)).size() + 1;
}

std::string Cut(std::string row, std::size_t w) {
    if (row.size() > w) row = row.substr(0, w);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    return row;
}
}  // namespace

std::vector<std::string> TableLines(const std::vector<StationView>& stations, int width,
                                    const std::string& firmware, bool colour) {
    const std::size_t w = static_cast<std::size_t>(std::max(width, 40));
    const bool deviceColumn = width >= kDeviceColumnFrom;
    const std::size_t kName = NameWidth(stations), kNumber = NumberWidth(stations.size());
    std::vector<std::string> lines;
    if (!firmware.empty()) lines.push_back(Cut("flashing: " + firmware, w));
    const std::string header = Fit("#", kNumber) + Fit("station", kName) +
                               (deviceColumn ? Fit("device", kDevice) : "") + Fit("step", kStep) +
                               Fit("%", kPercent) + Fit("time", kTime) + Fit("ok/fail", kCounts) +
                               "result";
    lines.push_back(Cut(header, w));
    for (std::size_t i = 0; i < stations.size(); ++i) {
        const StationView& s = stations[i];
        const std::string pct = s.percent >= 0 ? std::to_string(s.percent) + "%" : "";
        const std::string step = s.waitingForDevice ? "waiting for the next device" : s.step;
        const std::string counts = std::to_string(s.passed) + "/" + std::to_string(s.failed);
        const std::string front = Fit(std::to_string(i + 1), kNumber) + Fit(s.name, kName) +
                                  (deviceColumn ? Fit(s.device, kDevice) : "") + Fit(step, kStep) +
                                  Fit(pct, kPercent) + Fit(Elapsed(s.elapsedMs), kTime) +
                                  Fit(counts, kCounts);
        const std::string row = Cut(front + ResultText(s), w);
        const bool done = !s.running && s.exitCode;
        if (!colour || !done) {
            lines.push_back(row);
        } else if (!IsPass(*s.exitCode)) {
            lines.push_back(kFailedColour + row + kNoColour);
        } else if (row.size() > front.size()) {
            lines.push_back(row.substr(0, front.size()) + kPassedColour + row.substr(front.size()) +
                            kNoColour);
        } else {
            lines.push_back(row);
        }
    }
    return lines;
}

std::vector<std::string> SummaryLines(const std::vector<StationView>& stations) {
    const std::size_t kName = NameWidth(stations), kNumber = NumberWidth(stations.size());
    std::vector<std::string> lines;
    lines.push_back(Fit("#", kNumber) + Fit("station", kName) + Fit("passed", 8) +
                    Fit("failed", 8) + "last result");
    int passed = 0, failed = 0;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        const StationView& s = stations[i];
        const std::string last = s.exitCode ? LastResult(s) : "no session";
        lines.push_back(Fit(std::to_string(i + 1), kNumber) + Fit(s.name, kName) +
                        Fit(std::to_string(s.passed), 8) + Fit(std::to_string(s.failed), 8) + last);
        passed += s.passed;
        failed += s.failed;
    }
    lines.push_back(Fit("", kNumber) + Fit("total", kName) + Fit(std::to_string(passed), 8) +
                    Fit(std::to_string(failed), 8));
    for (auto& l : lines)
        while (!l.empty() && l.back() == ' ') l.pop_back();
    return lines;
}

std::string TableScreen::Frame(const std::vector<std::string>& lines) {
    std::string out;
    const int up = drawn_ + echoed_;
    if (up > 0) out += "\x1b[" + std::to_string(up) + "A";
    for (const auto& l : lines) out += "\r" + l + "\x1b[K\n";
    // Rows of a taller frame or an echoed line below the table go.
    out += "\x1b[J";
    drawn_ = static_cast<int>(lines.size());
    echoed_ = 0;
    return out;
}

std::vector<std::string> ProgramLines(std::string_view listOutput) {
    std::vector<std::string> lines;
    for (const std::string& l : Split(listOutput, '\n')) {
        std::string t = Trim(l);
        if (!t.empty() && t.back() == '\r') t.pop_back();
        if (!t.empty()) lines.push_back(t);
    }
    return lines;
}

std::string FirmwareHeader(const std::vector<std::string>& programs) {
    if (programs.empty()) return {};
    // "1: Keypad KP-110 v2.04 2026-11-20" without its number.
    std::string first = programs.front();
    const std::size_t colon = first.find(": ");
    if (colon != std::string::npos && colon > 0 && colon < 6 &&
        AllDigits(std::string_view(first).substr(0, colon)))
        first = first.substr(colon + 2);
    if (programs.size() > 1)
        first += " (and " + std::to_string(programs.size() - 1) + " more program" +
                 (programs.size() > 2 ? "s" : "") + ")";
    return first;
}

}  // namespace isp::line
