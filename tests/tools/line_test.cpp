#include "tools/line_lib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <string>
#include <vector>

namespace isp::line {
namespace {

// Numbers count from 1 but ttyS names from 0, so "7" becomes ttyS6. Digits sort by value, which
// puts ttyUSB2 before ttyUSB10, and `argument` keeps what the user typed.
TEST(LineStations, NamedAsIspNamesThemInThePortListsOrder) {
    std::string error;
    const auto s =
        StationsFromArguments({"/dev/ttyUSB10", "/dev/pts/3", "7", "/dev/ttyUSB2"}, false, error);
    ASSERT_TRUE(s) << error;
    std::vector<std::string> names, args;
    for (const auto& p : *s) {
        names.push_back(p.name);
        args.push_back(p.argument);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"pts-3", "ttyS6", "ttyUSB2", "ttyUSB10"}));
    EXPECT_EQ(args, (std::vector<std::string>{"/dev/pts/3", "7", "/dev/ttyUSB2", "/dev/ttyUSB10"}));
    // As text COM12 would sort before COM3; by number it comes second.
    const auto w = StationsFromArguments({"12", "3"}, true, error);
    ASSERT_TRUE(w);
    EXPECT_EQ((*w)[0].name, "COM3");
    EXPECT_EQ((*w)[1].port, "COM12");
}

// Stations under one folder, or adapters under /dev/serial/by-id, must be
// told apart at a glance: each takes the shortest tail of its path no other
// station shares, never only digits and never with a leading '-'.
TEST(LineStations, EachStationTakesTheShortestTailNoOtherShares) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> names;  // in the port list's order
    };
    const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_";
    const Case cases[] = {
        {{"/tmp/rig/dev2", "/tmp/rig/dev1", "/tmp/rig/dev10"}, {"dev1", "dev2", "dev10"}},
        {{"/tmp/a/tty", "/tmp/b/tty"}, {"a-tty", "b-tty"}},
        {{"/tmp/x/a/tty", "/tmp/y/a/tty"}, {"x-a-tty", "y-a-tty"}},
        {{"/dev/pts/3", "/dev/pts/12"}, {"pts-3", "pts-12"}},
        {{"/tmp/-odd"}, {"odd"}},
        {{"/tmp/7"}, {"tmp-7"}},
        {{byId + "A50285BI-if00-port0", byId + "B7001XQ2-if00-port0"}, {"A50285BI", "B7001XQ2"}},
        {{"/dev/serial/by-id/usb-FTDI_Dual_RS232_FT4T9Z3L-if00-port0",
          "/dev/serial/by-id/usb-FTDI_Dual_RS232_FT4T9Z3L-if01-port0"},
         {"FT4T9Z3L-if00", "FT4T9Z3L-if01"}},
        {{"/dev/serial/by-id/usb-Prolific_PL2303-if00"}, {"PL2303"}},
        {{"fixture=/dev/ttyUSB1", "/dev/ttyUSB0"}, {"ttyUSB0", "fixture"}},
        {{"ttyUSB0=/tmp/rig/a", "/dev/ttyUSB0"}, {"ttyUSB0-2", "ttyUSB0"}},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto s = StationsFromArguments(c.args, false, error);
        ASSERT_TRUE(s) << error;
        std::vector<std::string> names;
        for (const auto& p : *s) names.push_back(p.name);
        EXPECT_EQ(names, c.names) << c.args[0];
    }
    std::string error;
    const auto named = StationsFromArguments({"left=/dev/ttyUSB1"}, false, error);
    ASSERT_TRUE(named);
    EXPECT_EQ((*named)[0].argument, "/dev/ttyUSB1");
    EXPECT_EQ((*named)[0].port, "/dev/ttyUSB1");
}

TEST(LineStations, ArgumentsThatNameNoPortOrTheSamePortAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"0"}, "\"0\" is not a port: give a number 1..256 or a device path"},
        {{"abc", "1"}, "\"abc\" is not a port: give a number 1..256 or a device path"},
        {{"1", "/dev/ttyS0"}, "port /dev/ttyS0 is named twice"},
        {{"/dev/pts/3", "/dev/pts/3"}, "port /dev/pts/3 is named twice"},
        {{"a=/dev/pts/3", "a=/dev/pts/4"}, "station name a is given twice"},
        {{"-a=/dev/pts/3"},
         "\"-a\" is not a station name: up to 32 letters, digits, '-', '_' and '.', not only "
         "digits, not beginning with '-' or '.'"},
        {{"12=/dev/pts/3"},
         "\"12\" is not a station name: up to 32 letters, digits, '-', '_' and '.', not only "
         "digits, not beginning with '-' or '.'"},
        {{"a b=/dev/pts/3"},
         "\"a b\" is not a station name: up to 32 letters, digits, '-', '_' and '.', not only "
         "digits, not beginning with '-' or '.'"},
        {{"a=xyz"}, "\"a=xyz\" is not a port: give a number 1..256 or a device path"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(StationsFromArguments(c.args, false, error)) << c.args[0];
        EXPECT_EQ(error, c.error);
    }
}

TEST(LineOutput, StepPercentageAndStatusAreReadFromEachLine) {
    struct Case {
        std::string line;
        OutputLine::Kind kind;
        std::string step, status;
        int percent;
    };
    using K = OutputLine::Kind;
    const std::string gap(40, ' ');
    // A percent of -1 means the line has none. Text behind a wide gap is the status, but with
    // nothing before the gap it is the step. "50%x" is no percentage, so that line stays a Log
    // line.
    const Case cases[] = {
        {"", K::Blank, "", "", -1},
        {"   ", K::Blank, "", "", -1},
        {"Starting ISP mode" + gap + "ok", K::Log, "Starting ISP mode", "ok", -1},
        {"Programming  37%  178/480 blocks  3.4 kB/s  0:12 left", K::Progress, "Programming", "",
         37},
        {"Blank checking  100%", K::Progress, "Blank checking", "", 100},
        {"Verifying" + gap + "100%", K::Progress, "Verifying", "", 100},
        {"Program version in hardware" + gap + "1.10 2025-03-02", K::Log,
         "Program version in hardware", "1.10 2025-03-02", -1},
        {gap + "program successfully updated", K::Log, "program successfully updated", "", -1},
        {"Erasing", K::Log, "Erasing", "", -1},
        {"Versions  50%x", K::Log, "Versions", "50%x", -1},
    };
    for (const auto& c : cases) {
        const OutputLine o = ReadOutputLine(c.line);
        EXPECT_EQ(o.kind, c.kind) << c.line;
        EXPECT_EQ(o.step, c.step) << c.line;
        EXPECT_EQ(o.status, c.status) << c.line;
        EXPECT_EQ(o.percent, c.percent) << c.line;
    }
}

TEST(LineExit, ZeroWhenEveryStationPassedElseTheWorst) {
    struct Case {
        std::vector<int> codes;
        int exit;
    };
    // Only the low byte decides a pass: 6 + 256 * 'G' is 18182, whose low byte is 6. Codes 5 and 6
    // pass, while 0 from a station counts as a tool failure. With no codes at all the result is 0.
    const Case cases[] = {
        {{}, 0},
        {{6, 5, 6 + 256 * 'G', 5 + 256 * 'N'}, 0},
        {{6, 3, 5}, 3},
        {{3, 4, 2}, 4},
        {{1, 6}, 1},
        {{6, -1}, kToolFailed},
        {{0}, kToolFailed},
        {{64, 4}, 64},
    };
    for (const auto& c : cases) EXPECT_EQ(LineExitCode(c.codes), c.exit);
    EXPECT_EQ(ExitWords(6 + 256 * 'G'), "updated");
    EXPECT_EQ(ExitWords(-1), "isp did not run to its end");
}

TEST(LineTable, OneNumberedRowPerStationWithItsResult) {
    std::vector<StationView> v(3);
    v[0].name = "pts-3";
    v[0].device = "KEYPAD v2.04";
    v[0].step = "Programming";
    v[0].percent = 37;
    v[0].elapsedMs = 12'400;
    v[0].running = true;
    v[1].name = "pts-4";
    v[1].step = "Restarting";
    v[1].exitCode = 6;
    v[1].passed = 1;
    v[1].elapsedMs = 61'000;
    v[2].name = "pts-5";
    v[2].step = "Starting ISP mode";
    v[2].exitCode = 3;
    v[2].failed = 1;
    v[2].note = "no answer from the device on /dev/pts/5 (check cable, power, entry speed)";
    const auto t = TableLines(v, 120, "Keypad KP-110 v2.04 2026-11-20");
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0], "flashing: Keypad KP-110 v2.04 2026-11-20");
    EXPECT_EQ(t[1].substr(0, 10), "# station ");
    EXPECT_EQ(t[2], "1 pts-3   KEYPAD v2.04          Programming                 37%  0:12    0/0");
    EXPECT_EQ(t[3].substr(0, 10), "2 pts-4   ");
    EXPECT_EQ(t[3].substr(82), "passed 6 updated");
    EXPECT_EQ(t[4].substr(0, 10), "3 pts-5   ");
    EXPECT_LE(t[4].size(), 120u);
    EXPECT_EQ(t[4].substr(82), "FAILED 3 ISP mode not reached: no answ");
    // Below 100 columns the device is left out: the header names the firmware.
    const auto narrow = TableLines(v, 80);
    ASSERT_EQ(narrow.size(), 4u);
    EXPECT_EQ(narrow[1], "1 pts-3   Programming                 37%  0:12    0/0");
    for (const auto& l : narrow) EXPECT_LE(l.size(), 80u) << l;
    const auto s = SummaryLines(v);
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0], "# station passed  failed  last result");
    EXPECT_EQ(s[1], "1 pts-3   0       0       no session");
    EXPECT_EQ(s[2], "2 pts-4   1       0       6 updated");
    EXPECT_EQ(s[4], "  total   1       1");
}

// --repeat: a station waiting for its next board keeps the last board's
// result and its counts; a failed one stays marked (word and colour) until
// the next board starts.
TEST(LineTable, AFinishedBoardsResultStaysUntilTheNextBoardStarts) {
    std::vector<StationView> v(2);
    v[0].name = "left";
    v[0].exitCode = 3;
    v[0].note = "port /dev/ttyUSB0 lost";
    v[0].passed = 4;
    v[0].failed = 1;
    v[0].elapsedMs = 9'000;
    v[0].waitingForDevice = true;
    v[1].name = "right";
    v[1].exitCode = 6;
    v[1].passed = 5;
    v[1].elapsedMs = 21'000;
    v[1].waitingForDevice = true;
    const auto plain = TableLines(v, 99);
    EXPECT_EQ(plain[1],
              "1 left    waiting for the next device      0:09    4/1      FAILED 3 ISP mode not "
              "reached: port /de");
    EXPECT_EQ(plain[2],
              "2 right   waiting for the next device      0:21    5/0      passed 6 updated");
    const auto coloured = TableLines(v, 99, "", true);
    EXPECT_EQ(coloured[1], "\x1b[1;31m" + plain[1] + "\x1b[0m");
    EXPECT_EQ(coloured[2], plain[2].substr(0, 60) + "\x1b[32m" + plain[2].substr(60) + "\x1b[0m");
    StartSession(v[0]);
    const auto next = TableLines(v, 99, "", true);
    EXPECT_EQ(next[1], "1 left    starting                         0:09    4/1");
}

TEST(LineOutput, AWaitForAPersonIsSaidInTheStepColumn) {
    StationView v;
    StartSession(v);
    ApplyOutputLine(v, ReadOutputLine("Power off and next power on the device"));
    EXPECT_EQ(v.step, "waiting: power off and on");
    ApplyOutputLine(v, ReadOutputLine("Plug the USB cable"));
    EXPECT_EQ(v.step, "waiting: plug the USB cable");
    EXPECT_LE(v.step.size(), 28u);
    ApplyOutputLine(v, ReadOutputLine("Starting ISP mode                 ok"));
    EXPECT_EQ(v.step, "Starting ISP mode");
}

TEST(LineOutput, ALostPortStaysInTheStepColumn) {
    StationView v;
    StartSession(v);
    const std::string gap(30, ' ');
    for (const char* l :
         {"Starting ISP mode                 ok", "Programming  37%  178/480 blocks", "",
          "port /dev/ttyUSB3 lost", "the device may hold a partial image",
          "device left in ISP mode: restart it (power) before trying again"})
        ApplyOutputLine(v, ReadOutputLine(gap + l));
    EXPECT_EQ(v.step, "port lost in Programming");
    EXPECT_EQ(v.percent, -1);
    StartSession(v);
    ApplyOutputLine(v, ReadOutputLine("Starting ISP mode"));
    EXPECT_EQ(v.step, "Starting ISP mode");
}

// A tiny terminal: enough of the escape sequences the table uses to know
// what stays on screen.
struct Screen {
    std::vector<std::string> rows{""};
    std::size_t row = 0, col = 0;
    void Put(const std::string& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == '\r') {
                col = 0;
            } else if (c == '\n') {
                if (++row == rows.size()) rows.emplace_back();
                col = 0;
            } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                std::size_t j = i + 2;
                int n = 0;
                while (j < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[j])))
                    n = n * 10 + (bytes[j++] - '0');
                const char op = bytes[j];
                if (op == 'A') row -= std::min<std::size_t>(row, static_cast<std::size_t>(n));
                if (op == 'K') rows[row].resize(std::min(rows[row].size(), col));
                if (op == 'J') {
                    rows[row].resize(std::min(rows[row].size(), col));
                    rows.resize(row + 1);
                }
                i = j;
            } else {
                if (rows[row].size() <= col) rows[row].resize(col + 1, ' ');
                rows[row][col++] = c;
            }
        }
    }
    std::vector<std::string> Text() const {
        std::vector<std::string> t;
        for (const auto& r : rows)
            if (!r.empty()) t.push_back(r);
        return t;
    }
};

TEST(LineScreen, EnterTypedUnderTheTableLeavesNoStaleRow) {
    TableScreen table;
    Screen screen;
    screen.Put(table.Frame({"header", "1 a", "2 b"}));
    // The operator presses Enter: the terminal echoes a line feed.
    screen.Put("2\n");
    table.InputEchoed();
    screen.Put(table.Frame({"header", "1 a", "2 b running"}));
    EXPECT_EQ(screen.Text(), (std::vector<std::string>{"header", "1 a", "2 b running"}));
    // A shorter frame leaves nothing of the longer one below it.
    screen.Put(table.Frame({"header", "1 a"}));
    EXPECT_EQ(screen.Text(), (std::vector<std::string>{"header", "1 a"}));
}

TEST(LineFirmware, TheHeaderNamesWhatTheToolCarries) {
    EXPECT_TRUE(ProgramLines("").empty());
    EXPECT_TRUE(ProgramLines("\n  \n").empty());
    const auto one = ProgramLines("Keypad KP-110 v2.04 2026-11-20\n");
    EXPECT_EQ(FirmwareHeader(one), "Keypad KP-110 v2.04 2026-11-20");
    const auto three = ProgramLines("1: A v1.00\n2: B v2.00\r\n3: C v3.00\n");
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(FirmwareHeader(three), "A v1.00 (and 2 more programs)");
    EXPECT_EQ(FirmwareHeader({}), "");
}

}  // namespace
}  // namespace isp::line
