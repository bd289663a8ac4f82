// The window's module: a shared object beside the program (or where it was
// installed, or where the build put it) that holds the window, its dialogs and the graphical
// libraries they need. The program loads it only to open the window, so a
// run without a window never loads them.
#pragma once

#include <string>

// The module's one entry: runs the window for the program's own arguments
// (argv[0] is the program) and returns the program's exit code. The
// arguments have been parsed and answered (--help, --version) before.
#ifdef _WIN32
// A DLL exports what it names (the hidapi it links exports nothing).
#define ISP_WINDOW_ENTRY __declspec(dllexport)
#else
#define ISP_WINDOW_ENTRY
#endif
extern "C" ISP_WINDOW_ENTRY int IspWindowMain(int argc, char** argv);

namespace isp {

using WindowMainFunction = int (*)(int, char**);

// Loads the window's module and finds its entry. On failure, nothing, and
// `error` says what was tried and why it failed.
WindowMainFunction LoadWindowModule(std::string& error);

}  // namespace isp
