// The console of the Windows program. isp.exe belongs to the window
// subsystem, so the system gives it no console of its own; a run that
// writes (--headless, --list, --ports, --help, --version, a command-line
// error) writes to the console it was started from, so a batch file or a
// PowerShell script gets the log lines. Windows only.
#pragma once

namespace isp {

// Binds the standard streams that have no handle to the console of the
// parent process, when it has one. Streams redirected to a file or a pipe
// stay as they are.
void UseParentConsole();

// Whether stdout is a console that shows the log's colours: its
// escape-sequence mode is turned on, and read back to check that it took.
bool ConsoleShowsColours();

}  // namespace isp
