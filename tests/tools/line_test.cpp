/*
 * Checks the parts of the line tool that need no process or device: turning arguments into
 * stations, reading an output line, combining exit codes and laying out the tables. Three of the
 * tests run a local table of cases through one function. Texts and column positions are compared
 * exactly, so a change of wording or width in the library has to be made here too.
 */
#include "tools/line_lib.h"

#include <gtest/gtest.h>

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

TEST(LineStations, ArgumentsThatNameNoPortOrTheSamePortAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // "1" and /dev/ttyS0 are one port in two spellings, so duplicates have to be looked for after
    // the arguments are resolved.
    const Case cases[] = {
        {{"0"}, "\"0\" is not a port: give a number 1..256 or a device path"},
        {{"abc", "1"}, "\"abc\" is not a port: give a number 1..256 or a device path"},
        {{"1", "/dev/ttyS0"}, "port /dev/ttyS0 is named twice"},
        {{"/dev/pts/3", "/dev/pts/3"}, "port /dev/pts/3 is named twice"},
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

TEST(LineTable, OneRowPerStationWithItsResult) {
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
    // The result column starts at 73, so the long note of the third station is cut to keep its row
    // within 100 characters.
    const auto t = TableLines(v, 100);
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].substr(0, 12), "station     ");
    EXPECT_EQ(t[1], "pts-3       KEYPAD v2.04          Programming               37%  0:12");
    EXPECT_EQ(t[2].substr(73), "6 updated");
    EXPECT_LE(t[3].size(), 100u);
    EXPECT_EQ(t[3].substr(73), "3 ISP mode not reached: no");
    // A heading, three stations and the total make five lines. The station still running has no
    // finished session to count.
    const auto s = SummaryLines(v);
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[1], "pts-3       0       0       no session");
    EXPECT_EQ(s[2], "pts-4       1       0       6 updated");
    EXPECT_EQ(s[4], "total       1       1");
}

}  // namespace
}  // namespace isp::line
