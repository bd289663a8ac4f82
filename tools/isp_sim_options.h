// isp-sim's settings: every option of the command line, and the same names
// as keys of a JSON file (--config), turned into a DeviceConfig and the run
// options. Values are bounded and checked; a bad one is an error naming it.
#pragma once

#include <string>
#include <vector>

#include "sim/device_config.h"
#include "sim/expander_bus.h"

namespace isp::sim {

// One expander of --expanders: ADDR:CODE[:VERSION].
struct ExpanderOption {
    std::uint16_t address = 0;
    std::uint16_t code = 0;
    std::string version = "1.00";  // d.dd or d.dd.ddd
};

struct RunOptions {
    DeviceConfig device;
    // A panel with bus expanders on the line instead of one device (empty:
    // one device). Each expander takes the device settings above (layout,
    // boot-loader version, timings) with its own code and firmware version.
    std::vector<ExpanderOption> expanders;
    std::vector<std::uint16_t> expanderConflicts;  // a second expander at each
    std::vector<std::uint16_t> expanderLate;       // answer only the first search
    std::vector<std::uint16_t> expanderSilent;     // answer the searches, never "Y"
    // Publish the port as a symbolic link here ("": print the
    // pseudo-terminal's own path).
    std::string link;
    bool once = false;
    bool verbose = false;
    bool baudThrottle = false;
    // Keep a processor busy near each byte's moment instead of sleeping
    // through it (see --exact-timing).
    bool exactTiming = false;
};

struct OptionsResult {
    RunOptions run;
    std::string error;     // a command line or settings that cannot be used: what is wrong
    bool exitNow = false;  // --help or --version: text printed, nothing to serve
    int exitCode = 0;
};

// Parses argv (argv[0] is the program). Help text goes to stdout.
OptionsResult ParseSimOptions(int argc, const char* const* argv);

// The panel's bus from the expander settings; nothing (with error) when an
// expander's firmware image cannot be made or an address names no expander.
std::optional<ExpanderBusConfig> BusConfigOf(const RunOptions& run, std::string& error);

// Applies the keys of a JSON object text; error names the first bad key.
bool ApplyJson(const std::string& text, RunOptions& run, std::string& error);

}  // namespace isp::sim
