// The command-line words a session would not use: a region that is no
// region, a serial number out of range, defaults or a serial number for a
// device that has none, a serial number without the service marker. A
// production script must never believe a region or a serial number was set
// when it was not: each is named, and an automatic run refuses to start.
// Pure: the start-up passes what it knows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace isp {

struct ArgumentFacts {
    std::vector<std::string> args;  // positional arguments, as the session reads them
    bool restoreDefaults = false;   // AUTODEFAULT or FULLAUTODEFAULT
    // The device of the loaded firmware and its version record; 0 when the
    // executable carries several programs (the one that answers decides).
    std::uint16_t deviceCode = 0;
    std::string deviceName;
    std::string fileVersion;      // the version record as the loader keeps it
    std::string fileVersionText;  // and as it is shown ("2.04 2026-11-20")
    bool serviceMarker = false;   // the service marker file counts
};

// One message per word that would change nothing, in the order given.
std::vector<std::string> UnusedArguments(const ArgumentFacts& facts);

}  // namespace isp
