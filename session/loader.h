// The firmware loader (OpenFile) and the start-up scan (ReadFiles): load one
// payload of the program's own executable (or the built-in loader image),
// name its device and version, and publish the result in LoaderState and
// SessionState; list every program the executable carries.
//
// Entry points for the program start:
//   LoadAtStartUp(env)        the scan, then program 1 loaded (Lver shows it)
//     = ReadFiles(env); ChosenProgram := 0; ProgramIndex := 1; OpenFile(env, "", 0)
//   ListPrograms(env)         what `isp --list` prints (runs the scan)
//   IsProgramLoaded(env)      whether a session may start
//
// Threading: user-interface thread only (dialogs are shown through Ui).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/session_state.h"
#include "common/trace.h"
#include "common/ui_port.h"
#include "session/loader_state.h"

namespace isp {

// Looks up a built-in resource (the program supplies ":/data/<name>" Qt
// resources); nothing when there is no such resource.
using ResourceSource =
    std::function<std::optional<std::vector<std::uint8_t>>(std::string_view name)>;

// What the loader reads from the outside world, fixed for the process.
struct LoaderInputs {
    std::string executablePath;     // the running program, made absolute
    ResourceSource resources;       // built-in resources; unset = none
    std::vector<std::string> args;  // positional command-line arguments
    bool testModeMarker = false;    // the service marker file holds the access code
};

struct LoaderEnv {
    LoaderState& loader;
    SessionState& session;
    Ui& ui;
    const LoaderInputs& inputs;
    const Trace* trace = nullptr;  // diagnostics for --verbose
};

// The name of the built-in loader-image resource (layout 32772).
inline constexpr std::string_view kLoaderImageResource = "loader32772";

// The version label's text once firmware of an expander other than 199 is
// loaded.
inline constexpr std::string_view kExpanderSetText = "HALVERN expanders (RS-485)";

// Loads one program. Empty resourceName: appended payload number
// session.ProgramIndex of the executable (length ignored). Otherwise the
// named resource as a payload of `length` bytes. The outcome is in the state:
// ProgramIndex 0 after a missing payload or a failed load ("File read error"
// in the version label); DeviceCode 0 when the device type stays unknown.
// A second firmware of one expander type during the scan shows "Doubly
// defined expander firmware." and sets session.QuitRequested.
void OpenFile(LoaderEnv& env, std::string_view resourceName, std::int32_t length);

// The start-up scan: loads payload 1, 2, ... until one is missing or fails,
// builds ProgramList (one program line per payload) and LoadedNames, sets
// ScanDone and OfferProgramChoice, and warns about an incomplete expander
// set. Leaves ProgramIndex at 0. Stops early when QuitRequested is raised.
// A damaged payload (bad length, cut short, checksum) ends the scan and is
// named in loader.ScanProblem.
void ReadFiles(LoaderEnv& env);

// What the program start does: the scan, then the load of program 1 (unless
// the scan asked the program to end).
void LoadAtStartUp(LoaderEnv& env);

// The program lines of the scan, in payload order.
std::vector<std::string> ProgramLines(const SessionState& session);

// Runs the scan and returns the program lines (`isp --list`).
std::vector<std::string> ListPrograms(LoaderEnv& env);

// A program is loaded for the session's purposes.
bool IsProgramLoaded(const LoaderEnv& env);

// The processor note of a program line, by the tag's device code.
std::string_view ProgramLineNote(std::uint16_t fileDeviceCode);

}  // namespace isp
