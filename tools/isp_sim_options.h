// isp-sim's settings: every option of the command line, and the same names
// as keys of a JSON file (--config), turned into a DeviceConfig and the run
// options. Values are bounded and checked; a bad one is an error naming it.
#pragma once

#include <string>
#include <vector>

#include "sim/device_config.h"

namespace isp::sim {

struct RunOptions {
    DeviceConfig device;
    bool once = false;
    bool verbose = false;
    bool baudThrottle = false;
};

struct OptionsResult {
    RunOptions run;
    std::string error;     // set when the settings cannot make a device
    bool exitNow = false;  // --help or --version: text printed, nothing to serve
    int exitCode = 0;
};

// Parses argv (argv[0] is the program). Help text goes to stdout.
OptionsResult ParseSimOptions(int argc, const char* const* argv);

// Applies the keys of a JSON object text; error names the first bad key.
bool ApplyJson(const std::string& text, RunOptions& run, std::string& error);

}  // namespace isp::sim
