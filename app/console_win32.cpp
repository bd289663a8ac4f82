/*
 * Gives a run without standard handles the parent's console, for its C streams and its Win32
 * handles alike, and tells whether stdout can take coloured text.
 */
#include <windows.h>

#include <io.h>

#include <cstdio>

#include "app/console.h"

namespace isp {

namespace {

bool HasHandle(DWORD which) {
    const HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

}  // namespace

void UseParentConsole() {
    // All three answers are taken before the attach and the reopening, so a stream that was
    // redirected at the start is left alone below.
    const bool in = HasHandle(STD_INPUT_HANDLE);
    const bool out = HasHandle(STD_OUTPUT_HANDLE);
    const bool err = HasHandle(STD_ERROR_HANDLE);
    if (in && out && err) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    // The C streams of a program started without handles are closed; they
    // are opened again on the console, each only where it had no handle.
    std::FILE* f = nullptr;
    // freopen_s rebinds only the C stream; SetStdHandle then gives GetStdHandle the same console,
    // which is where ConsoleShowsColours looks.
    if (!out && freopen_s(&f, "CONOUT$", "w", stdout) == 0)
        SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))));
    if (!err && freopen_s(&f, "CONOUT$", "w", stderr) == 0)
        SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))));
    if (!in && freopen_s(&f, "CONIN$", "r", stdin) == 0)
        SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdin))));
}

bool ConsoleShowsColours() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails on a file or a pipe, so redirected output gives false.
    if (out == nullptr || out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0 &&
        !SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
        return false;
    return GetConsoleMode(out, &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace isp
