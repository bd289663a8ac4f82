#include <windows.h>

#include <string>

#include "app/window_module.h"
#include "link/win32_text.h"

namespace isp {

namespace {

// The folder of the running executable, with its trailing backslash; empty
// when the system does not say.
std::wstring ExecutableFolder() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size()) return {};
    path.resize(n);
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

}  // namespace

WindowMainFunction LoadWindowModule(std::string& error) {
    // Only beside the program: the DLLs the module needs (Qt's) are looked
    // for in the program's folder too, and never in the current folder.
    const std::wstring folder = ExecutableFolder();
    if (folder.empty()) {
        error = "the program's own folder is not known";
        return nullptr;
    }
    const std::wstring module = folder + WideText(ISP_WINDOW_MODULE);
    HMODULE handle =
        LoadLibraryExW(module.c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                           LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (handle == nullptr) {
        error = NarrowText(module) + ": " + SystemErrorText(GetLastError());
        return nullptr;
    }
    // GetProcAddress gives a generic function pointer; the entry's own type
    // is the module's contract (window_module.h).
    const FARPROC entry = GetProcAddress(handle, "IspWindowMain");
    if (entry == nullptr) {
        error = NarrowText(module) + ": no window entry";
        FreeLibrary(handle);
        return nullptr;
    }
    error.clear();
    return reinterpret_cast<WindowMainFunction>(reinterpret_cast<void*>(entry));
}

}  // namespace isp
