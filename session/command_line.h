// The program's command line: the positional words production lines use (a
// port number and a keyword, "OVERWRITE", "REG=", "SetSN") and our "--"
// extensions, which are taken out wherever they stand before the positional
// rules are applied to what remains.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/expander_table.h"

namespace isp {

// The exit code of a command line that cannot be used (nothing was done);
// our own, next to the session's codes 1 to 6.
inline constexpr std::uint32_t kExitUsage = 64;

struct CommandLine {
    std::vector<std::string> args;  // positional arguments, extensions removed
    bool headless = false;
    bool list = false;
    bool ports = false;
    bool verbose = false;  // --verbose or -v
    bool quiet = false;    // --quiet or -q: only errors and the result line
    // --person-wait SECONDS: how long an automatic run waits for a person to
    // act on the device (power it off and on, plug its cable); none = no limit.
    std::optional<std::uint32_t> personWaitSeconds;
    bool version = false;
    bool help = false;
    // --card-address N|auto: answers the card-address dialog without asking
    // (0..15, or 255 for the automatic search).
    std::optional<int> cardAddress;
    std::string logFile;     // --log FILE: completed log lines with timestamps ("" = none)
    std::string reportFile;  // --report FILE: one JSON line per Program command ("" = none)
    // --usb SERIAL (or --usb=SERIAL): bind the USB device with this serial
    // number (at most 255 characters); empty: any matching device.
    std::string usbSerial;
    std::vector<std::string> unknownOptions;  // "--" words we do not know
    // --expanders all|ADDR,ADDR,...: the expanders to update, chosen without
    // asking.
    std::optional<ExpanderPreset> expanders;
    // Every misuse of the extensions, as a message naming the argument
    // (unknown options, a missing or empty value).
    std::vector<std::string> usageErrors;
};

// The value of --card-address: "auto" (any letter case) is 255, else a
// decimal 0..15; nothing for anything else.
std::optional<int> CardAddressValue(std::string_view v);

// Splits argv (without the program name) into extensions and positional words.
// "-h" and "-?" ask for the help text as "--help" does; an option's value
// follows it as the next argument or after "=".
CommandLine ParseCommandLine(const std::vector<std::string>& argv);

// The usage errors of a run without a window, on top of cl.usageErrors: its
// first positional argument must name a port (a number 1..256 or a device
// path), or be one of the words the other steps read ("OVERWRITE", "REG=...",
// "SetSN..."). The window keeps the plain rule: such an argument only means
// that no automatic session starts.
std::vector<std::string> HeadlessUsageErrors(const CommandLine& cl, bool windowsNames);

// The value of --expanders: "all" (any letter case) or bus addresses 0..1023
// separated by commas, each decimal or hexadecimal ("0x" or "$"). Nothing
// when any part is not such an address.
std::optional<ExpanderPreset> ParseExpanderSelection(std::string_view text);

// Reads a whole argument as a signed 32-bit integer: leading blanks, a sign,
// and a "$" or "0x" prefix for hexadecimal are allowed; nothing may follow.
std::optional<std::int32_t> ReadInteger(std::string_view s);

// What the first argument says about the port of an automatic start.
struct CommandLinePort {
    bool valid = false;
    std::string name;  // the port to open: COMn, /dev/ttyS(n-1), or the path given
};

// A number 1..256 names the n-th serial port of the platform; an absolute
// device path names that port, and on Windows a port's own name (COM5, com5,
// \\.\COM5) names it too.
CommandLinePort PortFromArgument(std::string_view first, bool windowsNames);

// The name of the n-th serial port (1-based) on this platform.
std::string PortName(std::int32_t n, bool windowsNames);

// The session flags the second argument turns on.
struct AutoFlags {
    bool autoMode = false;
    bool fullAuto = false;
    bool restoreDefaults = false;
};
AutoFlags FlagsFromKeyword(std::string_view second);

// True for "FULLAUTO" and "FULLAUTODEFAULT", in any letter case.
bool IsFullAutoWord(std::string_view second);

// The usage text of --help: with Windows port names, the text of isp.exe.
std::string UsageText(bool windowsNames = false);

}  // namespace isp
