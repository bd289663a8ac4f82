// The platform side of isp-line (POSIX: isp_line_posix.cpp): stop signals
// turned into a readable descriptor for the event loop, a child in its own
// process group (a Ctrl+C on the terminal reaches isp-line alone, which
// passes one SIGINT to every station), and the terminal's width.
#pragma once

#include <QProcess>

namespace isp::line {

// Installs SIGINT and SIGTERM handlers; returns a descriptor that becomes
// readable when one arrives (read one byte per signal), -1 on failure.
int StopSignalDescriptor();
// The signal that made the descriptor readable, read off it.
int ReadStopSignal(int fd);
// Starts the child in its own process group.
void OwnProcessGroup(QProcess& process);
// Sends SIGINT to a running child.
void Interrupt(qint64 pid);
bool StdoutIsTerminal();
bool StdinIsTerminal();
int TerminalWidth();

}  // namespace isp::line
