#include "session/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace isp {
namespace {

// Options stand before, between and after the plain words, so both their removal and the order of
// what is left are checked: six arguments leave "7", "AUTO". An unknown option does not stop the
// parse, since --list follows --bogus and is still set.
TEST(CommandLine, ExtensionsAreTakenOutWhereverTheyStand) {
    const auto cl = ParseCommandLine({"--headless", "7", "--verbose", "AUTO", "--bogus", "--list"});
    EXPECT_EQ(cl.args, (std::vector<std::string>{"7", "AUTO"}));
    EXPECT_TRUE(cl.headless);
    EXPECT_TRUE(cl.verbose);
    EXPECT_TRUE(cl.list);
    EXPECT_FALSE(cl.help);
    EXPECT_EQ(cl.unknownOptions, (std::vector<std::string>{"--bogus"}));
}

// The value may be the next argument or follow '='. Numbers are accepted up to 15 and refused from
// 16, and a partly numeric value such as "3x" is refused as a whole.
TEST(CommandLine, CardAddressAnswersTheDialog) {
    struct Case {
        std::vector<std::string> argv;
        // Empty when the value is refused or missing. The word "auto", in either case, gives 255,
        // which cannot collide with a number because 16 is already too high.
        std::optional<int> address;
        bool error;
    };
    const std::vector<Case> cases{
        {{"7", "AUTO", "--card-address", "3"}, 3, false},
        {{"--card-address=15", "7"}, 15, false},
        {{"--card-address", "auto", "7"}, 255, false},
        {{"--card-address=AUTO"}, 255, false},
        {{"--card-address", "16"}, std::nullopt, true},
        {{"--card-address", "-1"}, std::nullopt, true},
        {{"--card-address", "3x"}, std::nullopt, true},
        {{"--card-address="}, std::nullopt, true},
        {{"--card-address"}, std::nullopt, true},
    };
    for (const Case& c : cases) {
        const auto cl = ParseCommandLine(c.argv);
        // Taking back() as the label needs at least one argument in each row.
        EXPECT_EQ(cl.cardAddress, c.address) << c.argv.back();
        // A bad value must be reported exactly once, and the check below makes sure the option is
        // not listed as unknown as well.
        EXPECT_EQ(cl.usageErrors.size(), c.error ? 1u : 0u) << c.argv.back();
        EXPECT_TRUE(cl.unknownOptions.empty()) << c.argv.back();
        // The value never counts as a port or keyword.
        for (const auto& a : cl.args) EXPECT_TRUE(a == "7" || a == "AUTO") << a;
    }
}

// The value is either "all" or a comma-separated list whose order is kept. Decimal, 0x and $ forms
// may be mixed: "3,7,0x3FF,$10" gives 3, 7, 1023, 16. One bad or empty element refuses the whole
// list, as in "3,,7" and "3,".
TEST(CommandLine, ExpandersChooseWithoutAsking) {
    struct Case {
        std::vector<std::string> argv;
        bool all;
        std::vector<std::uint16_t> addresses;
        bool error;
    };
    const std::vector<Case> cases{
        {{"7", "AUTO", "--expanders", "all"}, true, {}, false},
        {{"--expanders=ALL", "7"}, true, {}, false},
        {{"--expanders", "3,7,0x3FF,$10", "7"}, false, {3, 7, 1023, 16}, false},
        {{"--expanders=0"}, false, {0}, false},
        {{"--expanders", "1024"}, false, {}, true},
        {{"--expanders", "-1"}, false, {}, true},
        {{"--expanders", "3,,7"}, false, {}, true},
        {{"--expanders", "3,"}, false, {}, true},
        {{"--expanders", "3;7"}, false, {}, true},
        {{"--expanders="}, false, {}, true},
        {{"--expanders"}, false, {}, true},
        {{"--expanders", "--headless"}, false, {}, true},
    };
    for (const Case& c : cases) {
        const std::string what = c.argv.size() > 1 ? c.argv[1] : c.argv[0];
        const auto cl = ParseCommandLine(c.argv);
        // ASSERT rather than EXPECT, because the optional is dereferenced further down. Error rows
        // must leave it empty, so a half-read list never reaches the caller.
        ASSERT_EQ(cl.expanders.has_value(), !c.error) << what;
        EXPECT_EQ(cl.usageErrors.size(), c.error ? 1u : 0u) << what;
        if (c.error) {
            // The message has to name the option, but its exact wording is left open here.
            EXPECT_NE(cl.usageErrors.front().find("--expanders"), std::string::npos) << what;
            continue;
        }
        EXPECT_EQ(cl.expanders->all, c.all) << what;
        EXPECT_EQ(cl.expanders->addresses, c.addresses) << what;
        // The value never counts as a port or keyword.
        for (const auto& a : cl.args) EXPECT_TRUE(a == "7" || a == "AUTO") << a;
    }
    // An option that follows is not taken as the value.
    EXPECT_TRUE(ParseCommandLine({"--expanders", "--headless"}).headless);
}

// Both file options follow the same rule: an empty value, a missing one or a following option in
// its place is an error. An unknown option also counts as a usage error, and the control byte 0x01
// is shown as '?' in its message.
TEST(CommandLine, OptionsWithValuesAndHelpWords) {
    struct Case {
        std::vector<std::string> argv;
        std::string log, report;
        bool help, ports;
        // Compared as a whole list, so a wrong text, an extra error or a changed order fails the
        // row.
        std::vector<std::string> errors;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {{"--log", "a.log", "7", "AUTO"}, "a.log", "", false, false, {}, {"7", "AUTO"}},
        {{"--report=r.jsonl", "--ports"}, "", "r.jsonl", false, true, {}, {}},
        {{"7", "--log=x", "--report", "y"}, "x", "y", false, false, {}, {"7"}},
        {{"-h"}, "", "", true, false, {}, {}},
        {{"7", "-?"}, "", "", true, false, {}, {"7"}},
        {{"--log"}, "", "", false, false, {"option --log needs a file name"}, {}},
        {{"--log="}, "", "", false, false, {"option --log needs a file name"}, {}},
        {{"--report", "--headless"},
         "",
         "",
         false,
         false,
         {"option --report needs a file name"},
         {}},
        {{"--bogus", "7"},
         "",
         "",
         false,
         false,
         {"unknown option --bogus (isp --help lists them)"},
         {"7"}},
        {{"--bo\x01gus"},
         "",
         "",
         false,
         false,
         {"unknown option --bo?gus (isp --help lists them)"},
         {}},
    };
    for (const auto& c : cases) {
        const auto cl = ParseCommandLine(c.argv);
        const std::string at = c.argv.front();
        EXPECT_EQ(cl.logFile, c.log) << at;
        EXPECT_EQ(cl.reportFile, c.report) << at;
        EXPECT_EQ(cl.help, c.help) << at;
        EXPECT_EQ(cl.ports, c.ports) << at;
        EXPECT_EQ(cl.usageErrors, c.errors) << at;
        EXPECT_EQ(cl.args, c.args) << at;
    }
}

TEST(CommandLine, HeadlessRunsRefuseAFirstWordThatNamesNoPort) {
    struct Case {
        std::vector<std::string> argv;
        bool windows;
        std::string error;  // "" = accepted
    };
    const Case cases[] = {
        {{}, false, ""},
        {{"7", "AUTO"}, false, ""},
        {{"$10", "AUTO"}, false, ""},
        {{"/dev/pts/4", "FULLAUTO"}, false, ""},
        {{"overwrite"}, false, ""},
        {{"REG=G="}, false, ""},
        {{"SetSN"}, false, ""},
        {{"0", "AUTO"}, false, "\"0\" is not a port: give a number 1..256 or a device path"},
        {{"257", "AUTO"}, false, "\"257\" is not a port: give a number 1..256 or a device path"},
        {{"abc"}, false, "\"abc\" is not a port: give a number 1..256 or a device path"},
        {{"LPT7", "AUTO"}, true, "\"LPT7\" is not a port: give a number 1..256 (COMn)"},
        {{"COM7", "AUTO"}, false, "\"COM7\" is not a port: give a number 1..256 or a device path"},
        {{"/dev/ttyS0"}, true, "\"/dev/ttyS0\" is not a port: give a number 1..256 (COMn)"},
        {{std::string(100, 'x')},
         false,
         "\"" + std::string(64, 'x') +
             "...\" is not a port: give a number 1..256 or a device path"},
    };
    for (const auto& c : cases) {
        const auto errors = HeadlessUsageErrors(ParseCommandLine(c.argv), c.windows);
        const std::string at = c.argv.empty() ? "(none)" : c.argv.front();
        if (c.error.empty()) {
            EXPECT_TRUE(errors.empty()) << at;
        } else {
            EXPECT_EQ(errors, std::vector<std::string>{c.error}) << at;
        }
    }
    // The extensions' own errors come first.
    const auto both = HeadlessUsageErrors(ParseCommandLine({"abc", "--log"}), false);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0], "option --log needs a file name");
}

// An empty value means the text must be refused as a whole, not read up to the first bad
// character.
struct IntCase {
    const char* text;
    std::optional<std::int32_t> value;
};

// Leading spaces are skipped but a trailing one is refused. The limits are those of a signed
// 32-bit integer: 2147483647 is read and 2147483648 is not. The minimum is written as -2147483647
// - 1 because 2147483648 itself does not fit that type.
TEST(CommandLine, ReadsIntegersAsTheWholeArgument) {
    const IntCase cases[] = {
        {"7", 7},
        {"  13", 13},
        {"+5", 5},
        {"-3", -3},
        {"$10", 16},
        {"0x1F", 31},
        {"0X1f", 31},
        {"$", std::nullopt},
        {"", std::nullopt},
        {"7 ", std::nullopt},
        {"COM7", std::nullopt},
        {"1e3", std::nullopt},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"-2147483648", -2147483647 - 1},
        {"99999999999999999999999", std::nullopt},
        {"\xc3\xa9", std::nullopt},
        {"- 3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadInteger(c.text), c.value) << '"' << c.text << '"';
}

TEST(CommandLine, PortNumbersNameThePlatformsPorts) {
    EXPECT_EQ(PortFromArgument("13", true).name, "COM13");
    EXPECT_EQ(PortFromArgument("$10", true).name, "COM16");
    EXPECT_EQ(PortFromArgument("1", false).name, "/dev/ttyS0");
    EXPECT_EQ(PortFromArgument("256", false).name, "/dev/ttyS255");
    EXPECT_EQ(PortFromArgument("/dev/pts/4", false).name, "/dev/pts/4");
    for (const char* bad : {"0", "257", "COM7", "-1", "/", "dev/ttyS0"})
        EXPECT_FALSE(PortFromArgument(bad, false).valid) << bad;
    EXPECT_FALSE(PortFromArgument("/dev/ttyUSB0", true).valid);  // Windows: no device paths
    EXPECT_FALSE(PortFromArgument(std::string(10'000, '/'), false).valid);
}

TEST(CommandLine, WindowsTakesAPortsOwnNameInAnyCase) {
    struct Case {
        const char* arg;
        const char* name;  // nullptr: not a port
    };
    const Case cases[] = {
        {"COM5", "COM5"},
        {"com5", "COM5"},
        {"Com12", "COM12"},
        {"\\\\.\\COM5", "COM5"},
        {"\\\\.\\com256", "COM256"},
        {"COM256", "COM256"},
        {"COM257", nullptr},
        {"COM0", nullptr},
        {"COM05", nullptr},
        {"COM", nullptr},
        {"COM5x", nullptr},
        {"COM-5", nullptr},
        {"COM1000", nullptr},
        {"\\\\.\\", nullptr},
        {"\\\\?\\COM5", nullptr},
        {"LPT1", nullptr},
    };
    for (const Case& c : cases) {
        const CommandLinePort p = PortFromArgument(c.arg, true);
        EXPECT_EQ(p.valid, c.name != nullptr) << c.arg;
        if (c.name) {
            EXPECT_EQ(p.name, c.name) << c.arg;
        }
        // On Linux a COM name is no port.
        EXPECT_FALSE(PortFromArgument(c.arg, false).valid) << c.arg;
    }
    // A production line's batch file names the port as the prompt does.
    EXPECT_TRUE(
        HeadlessUsageErrors(ParseCommandLine({"COM5", "AUTO", "--headless"}), true).empty());
}

TEST(CommandLine, WindowsHelpSpeaksOfComPortsTheConsoleAndCtrlC) {
    const std::string win = UsageText(true);
    for (const char* word : {"isp.exe", "COM5", "Ctrl+C", "console", "--ports"})
        EXPECT_NE(win.find(word), std::string::npos) << word;
    for (const char* word : {"SIGINT", "SIGTERM", "device path", "/dev/"})
        EXPECT_EQ(win.find(word), std::string::npos) << word;
    EXPECT_NE(UsageText(false).find("SIGINT"), std::string::npos);
}

// Every word in the table turns autoMode on, even the unknown "XYZ". The other two flags need the
// whole word to match: "FULLAUTOX" begins with a known keyword and still sets neither.
TEST(CommandLine, KeywordsSetTheirFlagsInAnyCase) {
    struct Case {
        const char* word;
        bool full, defaults;
    };
    const Case cases[] = {{"AUTO", false, false},    {"fullautodefault", true, true},
                          {"FullAuto", true, false}, {"AutoDefault", false, true},
                          {"XYZ", false, false},     {"FULLAUTOX", false, false}};
    for (const auto& c : cases) {
        const auto f = FlagsFromKeyword(c.word);
        EXPECT_TRUE(f.autoMode) << c.word;
        EXPECT_EQ(f.fullAuto, c.full) << c.word;
        EXPECT_EQ(f.restoreDefaults, c.defaults) << c.word;
    }
}

// The short forms production users expect, and a bound on a person's wait.
TEST(CommandLine, ShortFormsQuietAndPersonWait) {
    const auto cl = ParseCommandLine({"7", "-v", "AUTO", "-q", "--person-wait", "30"});
    EXPECT_EQ(cl.args, (std::vector<std::string>{"7", "AUTO"}));
    EXPECT_TRUE(cl.verbose);
    EXPECT_TRUE(cl.quiet);
    EXPECT_EQ(cl.personWaitSeconds, 30u);
    EXPECT_TRUE(cl.usageErrors.empty());
    EXPECT_TRUE(ParseCommandLine({"--quiet"}).quiet);
    EXPECT_EQ(ParseCommandLine({"--person-wait=86400"}).personWaitSeconds, 86'400u);
    EXPECT_FALSE(ParseCommandLine({"7", "AUTO"}).personWaitSeconds);
    for (const char* bad : {"0", "86401", "-5", "1.5", "0x10", "abc"}) {
        const auto b = ParseCommandLine({"--person-wait", bad});
        ASSERT_EQ(b.usageErrors.size(), 1u) << bad;
        EXPECT_EQ(b.usageErrors[0], std::string("option --person-wait: \"") + bad +
                                        "\" is not a number of seconds 1..86400")
            << bad;
    }
    EXPECT_EQ(ParseCommandLine({"--person-wait"}).usageErrors.size(), 1u);
}

}  // namespace
}  // namespace isp
