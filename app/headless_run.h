// The run without a window, free of any toolkit: the settings, the firmware
// the executable carries, the one Program command and its exit code. The
// Linux program calls it with its termios serial port, the Windows program
// with its Win32 one. Threading: the calling thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/pump.h"
#include "common/settings.h"
#include "link/serial_backend.h"
#include "link/serial_port_list.h"
#include "session/command_line.h"
#include "session/isp_context.h"
#include "session/startup.h"

namespace isp {

class TZKRS;
class HidBackend;

// What the platform gives a run: its clock, pump and serial port, the path of
// the executable, the built-in resources by name, and its port naming.
struct HeadlessPlatform {
    Clock& clock;
    Pump& pump;
    SerialBackend& serial;
    std::string executablePath;
    std::function<std::optional<std::vector<std::uint8_t>>(std::string_view)> resources;
    bool windowsPortNames = false;
    bool stdinIsTerminal = false;
    bool stdoutIsTerminal = false;
    std::string toolVersion;  // for --report
    // The system's USB HID devices; none: a HID device is never found.
    HidBackend* hid = nullptr;
    int stdoutColumns = 0;  // the terminal's width; 0 = piped or unknown
    // The system's serial ports with what it knows of them, for the port
    // question; unset: the question lists none.
    std::function<std::vector<PortFacts>()> systemPorts = {};
};

// Answers --help and --version, and refuses a misused command line (named on
// stderr, exit code 64), before anything starts; the exit code when the
// program is to end here.
std::optional<int> AnswerBeforeStart(const CommandLine& cl, std::string_view version,
                                     bool windowsPortNames);

// The settings file: the one named by ISP_SETTINGS, else the first found of
// isp.ini beside the executable, the installed tree's own
// (ISP_INSTALLED_SETTINGS, relative to the executable) and the machine's
// (ISP_SYSTEM_SETTINGS, /etc/isp/isp.ini). Every problem is named, and that
// key stays off.
SettingsLoad ReadSettings(const std::string& exeDir);

// The loader's inputs, the settings and the --verbose trace of a context.
void Configure(IspContext& ctx, const CommandLine& cl, const SettingsLoad& settings,
               const std::string& executablePath,
               std::function<std::optional<std::vector<std::uint8_t>>(std::string_view)> resources);

// A --verbose trace line on stderr, stamped with seconds and milliseconds.
void TraceToStderr(std::uint32_t ms, std::string_view line);
// Lines on stderr, each after "isp: ".
void PrintToStderr(const std::vector<std::string>& lines);
// The addresses of --expanders that hold no expander that can be updated,
// one line each on stderr.
void PrintMissingExpanders(const std::vector<std::uint16_t>& missing);

class HeadlessUi;
// The pump of a run that bounds a person's wait (--person-wait): once the
// session has waited that long for someone to act on the device, it stops
// as Stop stops it, with the cause named.
class PersonWaitPump final : public Pump {
  public:
    PersonWaitPump(Pump& inner, const HeadlessUi& ui, std::uint32_t limitSeconds)
        : inner_(inner), ui_(ui), limitMs_(limitSeconds * 1000u) {}
    void SetContext(IspContext* ctx) { ctx_ = ctx; }
    void ProcessMessages() override;
    bool WaitForInputUs(std::uint32_t maxUs) override { return inner_.WaitForInputUs(maxUs); }

  private:
    Pump& inner_;
    const HeadlessUi& ui_;
    std::uint32_t limitMs_;
    IspContext* ctx_ = nullptr;
};

class SessionRecorder;
// The files of --log and --report; false (and the reason on stderr) when one
// cannot be opened for appending.
bool OpenRecordFiles(const CommandLine& cl, SessionRecorder& recorder);
// The Program command with its record (--log, --report).
struct ArgumentFacts;
// What the start-up knows for the check of unused words: the arguments, the
// loaded firmware, the service marker.
ArgumentFacts ArgumentFactsOf(const IspContext& ctx, const CommandLine& cl);
// Names on stderr each command-line word the session would not use. True
// when the run must not start: an automatic run, which a script reads by its
// exit code, takes no such word (the exit code is then the usage error's and
// the program quits). With or without a window.
bool RefuseUnusedArguments(IspContext& ctx, const CommandLine& cl);
// `canAsk`: questions can be answered (a window, or a terminal on stdin).
void RecordedProgramCommand(IspContext& ctx, SessionRecorder& recorder, bool canAsk = true);

// The exit code of a Program command that ended before anything set one: a
// card address nobody could give is a command-line error (64), a session
// ended by one of the automatic limits before its entry began did not reach
// the device (3); otherwise the session's own code.
std::uint32_t UnattendedExitCode(std::uint32_t code, const SessionState& s,
                                 bool cardAddressNotGiven);

// The process's exit code: the session's, or kExitRecordNotWritten (with the
// session's result named on stderr) when a record or log line was lost.
std::uint32_t RunExitCode(std::uint32_t sessionCode, const SessionRecorder& recorder);

// The start-up's hooks on a context and its serial port component.
StartupHooks Hooks(IspContext& ctx, TZKRS& ports);

// `--list`: the program lines of the carried payloads, one per line on stdout.
int ListCarriedPrograms(HeadlessPlatform& platform, const CommandLine& cl,
                        const SettingsLoad& settings);

// The whole headless run; returns the exit code. Every end without a result
// is named on stderr; SIGINT and SIGTERM act as Stop.
int RunHeadless(HeadlessPlatform& platform, const CommandLine& cl, const SettingsLoad& settings);

}  // namespace isp
