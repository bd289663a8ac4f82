#include "session/command_line.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

namespace isp {

namespace {

std::string Upper(std::string_view s) {
    std::string u(s);
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// An argument as it may appear in a message: bounded, control characters shown as '?'.
std::string Shown(std::string_view a) {
    std::string s(a.substr(0, 64));
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    // The longest result is 67 characters: 64 from the argument and the three dots.
    return a.size() > 64 ? s + "..." : s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && Upper(s.substr(0, prefix.size())) == Upper(prefix);
}

// The parts of the usage text that both systems' programs share.
constexpr std::string_view kKeywordsHelp =
    "  AUTO             automatic session: no questions, window disabled\n"
    "  FULLAUTO         automatic session, then end the program\n"
    "  AUTODEFAULT      AUTO, and restore the device's default settings\n"
    "  FULLAUTODEFAULT  FULLAUTO, and restore the device's default settings\n"
    "  REG=<16 hex>=    region to write into devices that take one (16 upper-case hex\n"
    "                   digits); REG=G=, REG=N=, REG=J= name the known regions\n"
    "\n";
constexpr std::string_view kSessionOptionsHelp =
    "  --card-address N|auto\n"
    "                   answer the card-address dialog with card address N (0..15) or\n"
    "                   the automatic search, without asking\n"
    "  --log FILE       append every completed log line, with a timestamp, to FILE\n"
    "  --report FILE    append one JSON object per Program command to FILE (JSON Lines)\n"
    "  --list           print the programs this executable carries and exit\n";
constexpr std::string_view kRunOptionsHelp =
    "  --verbose, -v    trace the link (both directions, millisecond times) on stderr\n"
    "  --quiet, -q      only errors and one result line\n"
    "  --person-wait SECONDS\n"
    "                   end an automatic run that waits longer for someone to power\n"
    "                   the device off and on or plug its cable (default: no limit)\n"
    "  --usb SERIAL     take the USB device with this serial number\n"
    "  --expanders all|ADDR,ADDR,...\n"
    "                   the bus expanders to update, chosen without asking (addresses\n"
    "                   0..1023, decimal or 0x hexadecimal)\n"
    "  --version        print the version and exit\n";

// The usage text of isp.exe: COM ports, the console, Ctrl+C.
std::string WindowsUsageText() {
    std::string t =
        "Usage: isp.exe [PORT [AUTO|FULLAUTO|AUTODEFAULT|FULLAUTODEFAULT]] [REG=...] "
        "[SetSN...] [options]\n"
        "       isp.exe OVERWRITE\n"
        "\n"
        "Without a port, or with a port, isp.exe opens its window; --headless, --list,\n"
        "--ports, --help and --version write to the console it was started from.\n"
        "\n"
        "  PORT             serial port: COM5, com5, \\\\.\\COM5, or its number 5 (1..256;\n"
        "                   $ or 0x for hexadecimal)\n";
    t += kKeywordsHelp;
    t += "  --headless       no window: log lines on the console, questions asked there;\n"
         "                   Ctrl+C or Ctrl+Break stops the session (a second one ends the\n"
         "                   program at once, with a failure code)\n";
    t += kSessionOptionsHelp;
    t += "  --ports          list the COM ports with the names Windows gives them, and exit\n";
    t += kRunOptionsHelp;
    t += "  --help, -h, -?   print this text and exit\n"
         "\n"
         "Exit codes (ERRORLEVEL): 0 nothing done, 1 nothing loaded, 2 port failure, 3 ISP\n"
         "mode not reached, 4 update refused or failed, 5 up to date, 6 updated (5 and 6\n"
         "plus 256 x region letter), 64 command-line error, 74 the session ran to its\n"
         "end but a --report record or --log line could not be written.\n"
         "In a batch file, isp.exe runs to its end; from a command prompt or PowerShell,\n"
         "use start /wait isp.exe ... or Start-Process -Wait to wait for its exit code.\n";
    return t;
}

}  // namespace

// Gives 255 for the automatic search, which no typed number can produce. At most two decimal
// digits are taken, so "7" and "07" give 7, while "16", "007" and "-1" give nothing.
std::optional<int> CardAddressValue(std::string_view v) {
    if (Upper(v) == "AUTO") return 255;
    if (v.empty() || v.size() > 2) return std::nullopt;
    int n = 0;
    for (const char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        n = 10 * n + (c - '0');
    }
    if (n > 15) return std::nullopt;
    return n;
}

namespace {

// The options that only switch something on.
struct FlagOption {
    std::string_view name;
    bool CommandLine::*flag;
};
constexpr std::array<FlagOption, 11> kFlagOptions{{
    {"-h", &CommandLine::help},
    {"-?", &CommandLine::help},
    {"--help", &CommandLine::help},
    {"-v", &CommandLine::verbose},
    {"--verbose", &CommandLine::verbose},
    {"-q", &CommandLine::quiet},
    {"--quiet", &CommandLine::quiet},
    {"--headless", &CommandLine::headless},
    {"--list", &CommandLine::list},
    {"--ports", &CommandLine::ports},
    {"--version", &CommandLine::version},
}};

bool IsOption(const std::string& a) {
    return a.rfind("--", 0) == 0;
}

// An option's value: after "=" in the same word, or the next word unless
// that is an option itself (then the value is empty).
std::string TakeValue(const std::vector<std::string>& argv, std::size_t& i) {
    const std::string& a = argv[i];
    const std::size_t eq = a.find('=');
    if (eq != std::string::npos) return a.substr(eq + 1);
    if (i + 1 < argv.size() && !IsOption(argv[i + 1])) return argv[++i];
    return {};
}

void TakeCardAddress(CommandLine& cl, const std::string& value) {
    if (const auto address = CardAddressValue(value))
        cl.cardAddress = *address;
    else
        cl.usageErrors.push_back("option --card-address: \"" + Shown(value) +
                                 "\" is not auto or a card address 0..15");
}

void TakeLogFile(CommandLine& cl, const std::string& value) {
    if (value.empty())
        cl.usageErrors.push_back("option --log needs a file name");
    else
        cl.logFile = value;
}

void TakeReportFile(CommandLine& cl, const std::string& value) {
    if (value.empty())
        cl.usageErrors.push_back("option --report needs a file name");
    else
        cl.reportFile = value;
}

void TakeUsbSerial(CommandLine& cl, const std::string& value) {
    if (value.empty() || value.size() > 255)
        cl.usageErrors.push_back("option --usb needs a serial number (1..255 characters)");
    else
        cl.usbSerial = value;
}

void TakePersonWait(CommandLine& cl, const std::string& value) {
    const auto seconds = ReadInteger(value);
    // Up to a day; the countdown counts milliseconds in 32 bits.
    if (value.empty() || !seconds || *seconds < 1 || *seconds > 86'400 ||
        value.find_first_not_of("0123456789") != std::string::npos)
        cl.usageErrors.push_back("option --person-wait: \"" + Shown(value) +
                                 "\" is not a number of seconds 1..86400");
    else
        cl.personWaitSeconds = static_cast<std::uint32_t>(*seconds);
}

void TakeExpanders(CommandLine& cl, const std::string& value) {
    cl.expanders = ParseExpanderSelection(value);
    if (!cl.expanders)
        cl.usageErrors.push_back("option --expanders: \"" + Shown(value) +
                                 "\" is not all or bus addresses 0..1023 separated by commas");
}

// The options with a value: "--log FILE" or "--log=FILE".
struct ValueOption {
    std::string_view name;
    void (*take)(CommandLine&, const std::string&);
};
constexpr std::array<ValueOption, 6> kValueOptions{{
    {"--card-address", TakeCardAddress},
    {"--log", TakeLogFile},
    {"--report", TakeReportFile},
    {"--usb", TakeUsbSerial},
    {"--person-wait", TakePersonWait},
    {"--expanders", TakeExpanders},
}};

// One word of the command line (with its value, which moves `i` on when it
// is the next word).
void TakeWord(const std::vector<std::string>& argv, std::size_t& i, CommandLine& cl) {
    const std::string& a = argv[i];
    for (const FlagOption& f : kFlagOptions) {
        if (a != f.name) continue;
        cl.*f.flag = true;
        return;
    }
    if (!IsOption(a)) {
        cl.args.push_back(a);
        return;
    }
    const std::string_view name = std::string_view(a).substr(0, a.find('='));
    for (const ValueOption& o : kValueOptions) {
        if (name != o.name) continue;
        o.take(cl, TakeValue(argv, i));
        return;
    }
    cl.unknownOptions.push_back(a.substr(0, 64));
    cl.usageErrors.push_back("unknown option " + Shown(a) + " (isp --help lists them)");
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& argv) {
    CommandLine cl;
    for (std::size_t i = 0; i < argv.size(); ++i) TakeWord(argv, i, cl);
    return cl;
}

// Adds to the parse errors a check of the first positional word only. No positional word at all is
// accepted, and so are a port, OVERWRITE, and words beginning with REG= or SetSN, in upper or
// lower case.
std::vector<std::string> HeadlessUsageErrors(const CommandLine& cl, bool windowsNames) {
    std::vector<std::string> errors = cl.usageErrors;
    if (cl.args.empty()) return errors;
    const std::string& first = cl.args.front();
    if (PortFromArgument(first, windowsNames).valid || Upper(first) == "OVERWRITE" ||
        StartsWithNoCase(first, "REG=") || StartsWithNoCase(first, "SetSN"))
        return errors;
    errors.push_back("\"" + Shown(first) + "\" is not a port: give a number 1..256" +
                     (windowsNames ? std::string(" (COMn)") : std::string(" or a device path")));
    return errors;
}

// Takes "all" in any case or a comma-separated list: "5,0x10,7" gives 5, 16 and 7. Order and
// duplicates are kept. One bad item refuses the whole list, and so does a trailing comma, because
// it leaves an empty last item.
std::optional<ExpanderPreset> ParseExpanderSelection(std::string_view text) {
    ExpanderPreset p;
    if (Upper(text) == "ALL") {
        p.all = true;
        return p;
    }
    if (text.empty() || text.size() > 8192) return std::nullopt;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        const std::string_view item = text.substr(
            from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
        // ReadInteger skips leading spaces but not trailing ones, so "5, 6" is accepted and "5 ,6"
        // is not.
        const auto v = ReadInteger(item);
        if (item.empty() || !v || *v < 0 || *v >= kBusAddresses) return std::nullopt;
        p.addresses.push_back(static_cast<std::uint16_t>(*v));
        if (comma == std::string_view::npos) break;
        // After a trailing comma this equals text.size(), which substr still allows; the item is
        // then empty and is refused.
        from = comma + 1;
    }
    return p;
}

// Reads optional spaces, an optional sign, an optional $ or 0x prefix and then digits to the very
// end. "$1F" gives 1 * 16 + 15 = 31 and "-0x10" gives -16; "12 " and "1F" give nothing.
std::optional<std::int32_t> ReadInteger(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Catches an empty string, a lone sign and a prefix without digits, such as "0x", which would
    // otherwise read as 0.
    if (i >= s.size()) return std::nullopt;
    // Accumulate in 64 bits and stop at the first value past the 32-bit range.
    std::int64_t v = 0;
    // The negative range reaches one further: "-2147483648" is accepted, "2147483648" is not. The
    // minimum is widened before it is negated because its negation does not fit in 32 bits.
    const std::int64_t limit =
        negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                 : std::numeric_limits<std::int32_t>::max();
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        v = v * base + d;
        // Testing after each digit keeps v at or below 2^31 before the next multiplication, so the
        // 64-bit value cannot overflow however long the input is.
        if (v > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -v : v);
}

// Port numbers start at 1 but the ttyS devices at 0, so port 1 is COM1 or /dev/ttyS0.
std::string PortName(std::int32_t n, bool windowsNames) {
    return windowsNames ? "COM" + std::to_string(n) : "/dev/ttyS" + std::to_string(n - 1);
}

CommandLinePort PortFromArgument(std::string_view first, bool windowsNames) {
    CommandLinePort p;
    if (!windowsNames && first.size() > 1 && first.front() == '/' && first.size() <= 255) {
        p.valid = true;
        p.name = std::string(first);
        return p;
    }
    // Windows users also write the port's own name: COM5, com5, \\.\COM5.
    if (windowsNames) {
        std::string_view name = first;
        if (name.substr(0, 4) == "\\\\.\\") name.remove_prefix(4);
        if (name.size() > 3 && name.size() <= 6 && Upper(name.substr(0, 3)) == "COM" &&
            name[3] != '0') {
            const std::string_view digits = name.substr(3);
            std::int32_t n = 0;
            for (const char c : digits) n = 10 * n + (c - '0');
            if (std::all_of(digits.begin(), digits.end(),
                            [](char c) { return c >= '0' && c <= '9'; }) &&
                n >= 1 && n <= 256) {
                p.valid = true;
                p.name = PortName(n, true);
            }
            return p;
        }
    }
    const auto n = ReadInteger(first);
    if (n && *n >= 1 && *n <= 256) {
        p.valid = true;
        p.name = PortName(*n, windowsNames);
    }
    return p;
}

// Sets autoMode whatever the word is, even for an unknown one, so the caller decides whether a
// second word counts as a keyword. FULLAUTODEFAULT sets all three flags; AUTO sets autoMode alone.
AutoFlags FlagsFromKeyword(std::string_view second) {
    const std::string u = Upper(second);
    AutoFlags f;
    f.autoMode = true;
    f.fullAuto = u == "FULLAUTO" || u == "FULLAUTODEFAULT";
    f.restoreDefaults = u == "AUTODEFAULT" || u == "FULLAUTODEFAULT";
    return f;
}

// Must name the same words as fullAuto in FlagsFromKeyword, or the two would disagree about a
// session.
bool IsFullAutoWord(std::string_view second) {
    const std::string u = Upper(second);
    return u == "FULLAUTO" || u == "FULLAUTODEFAULT";
}

std::string UsageText(bool windowsNames) {
    if (windowsNames) return WindowsUsageText();
    std::string t =
        "Usage: isp [PORT [AUTO|FULLAUTO|AUTODEFAULT|FULLAUTODEFAULT]] [REG=...] [SetSN...] "
        "[options]\n"
        "       isp OVERWRITE\n"
        "\n"
        "  PORT             serial port number 1..256 ($ or 0x for hexadecimal), or a device "
        "path\n";
    t += kKeywordsHelp;
    t += "  --headless       no window: log lines on stdout, questions on the terminal;\n"
         "                   SIGINT or SIGTERM stops the session (a second one ends at once)\n";
    t += kSessionOptionsHelp;
    t += "  --ports          list the serial ports with what the system knows of them, and exit\n";
    t += kRunOptionsHelp;
    t += "  --help, -h       print this text and exit\n"
         "\n"
         "Exit codes: 0 nothing done, 1 nothing loaded, 2 port failure, 3 ISP mode not\n"
         "reached, 4 update refused or failed, 5 up to date, 6 updated (5 and 6 plus 256 x\n"
         "region letter), 64 command-line error, 74 the session ran to its end but a\n"
         "--report record or --log line could not be written.\n";
    return t;
}

}  // namespace isp
