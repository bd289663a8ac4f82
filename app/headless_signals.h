// SIGINT and SIGTERM (on Windows Ctrl+C, Ctrl+Break and the console's
// closing) in a run without a window act as the Stop command: the first one
// is noted and the session takes its Stop path at its next wait; a second
// one ends the process at once, never with exit code 0.
// Threading: the handler only stores the signal's number; the pump reads it
// on the user-interface thread.
#pragma once

#include <string>

#include "common/pump.h"

namespace isp {

struct IspContext;

// Installs the handlers (POSIX: headless_signals_posix.cpp).
void InstallStopSignals();
// A reader that closes our stdout or a log FIFO (`| head`, a tee ended by
// Ctrl+C) must never end the process in the middle of a device write: the
// write fails with EPIPE instead and the run goes on without that output (a
// file-size limit, likewise, fails the write instead of ending the process).
// Called first thing in main.
void IgnoreBrokenPipes();
// The first stop signal that arrived, 0 when none.
int StopSignalReceived();
// A stop signal as the user knows it: "SIGINT" (POSIX), "Ctrl+C" (Windows).
std::string StopSignalName(int signal);

// The pump of a run without a window: the real one, plus the Stop command
// whenever a stop signal has arrived (so a session that starts afterwards
// stops at once too).
class SignalStopPump final : public Pump {
  public:
    explicit SignalStopPump(Pump& inner) : inner_(inner) {}
    void SetContext(IspContext* ctx) { ctx_ = ctx; }
    void ProcessMessages() override;
    bool WaitForInputUs(std::uint32_t maxUs) override { return inner_.WaitForInputUs(maxUs); }

  private:
    Pump& inner_;
    IspContext* ctx_ = nullptr;
};

}  // namespace isp
