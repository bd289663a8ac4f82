#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "app/window_module.h"

namespace isp {

namespace {

// The folder of the running executable; empty when the system does not say.
std::filesystem::path ExecutableFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace

WindowMainFunction LoadWindowModule(std::string& error) {
    // Beside the program first, then where an installed tree keeps it
    // (relative to the program, for a tree moved elsewhere, then where it
    // was installed): a copy carrying other firmware (isp-pack append writes
    // one anywhere) falls back to the installed module, or in a developer's
    // build to the build's own.
    std::vector<std::filesystem::path> places;
    const auto here = ExecutableFolder();
    if (!here.empty()) places.push_back(here);
#ifdef ISP_WINDOW_INSTALL_REL
    if (!here.empty()) places.push_back((here / ISP_WINDOW_INSTALL_REL).lexically_normal());
#endif
#ifdef ISP_WINDOW_INSTALL_DIR
    places.emplace_back(ISP_WINDOW_INSTALL_DIR);
#endif
#ifdef ISP_WINDOW_BUILD_DIR
    places.emplace_back(ISP_WINDOW_BUILD_DIR);
#endif
    error.clear();
    for (const auto& folder : places) {
        const std::filesystem::path module = folder / ISP_WINDOW_MODULE;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(module, ec)) {
            error += (error.empty() ? "" : "; ") + module.string() + ": not found";
            continue;
        }
        void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            error += (error.empty() ? "" : "; ") + std::string(why ? why : module.string());
            continue;
        }
        if (void* entry = ::dlsym(handle, "IspWindowMain")) {
            error.clear();
            return reinterpret_cast<WindowMainFunction>(entry);
        }
        error += (error.empty() ? "" : "; ") + module.string() + ": no window entry";
        ::dlclose(handle);
    }
    return nullptr;
}

}  // namespace isp
