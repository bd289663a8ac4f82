// Settings read once at start from isp.ini: the file named by ISP_SETTINGS,
// else the first found of isp.ini beside the executable and the places the
// program was installed with (SettingsPath). Nothing is written back. A malformed value is an
// error naming its key; that key's feature then stays off.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace isp {

struct Settings {
    std::optional<std::array<std::uint8_t, 16>> secureKey;  // link/secureKey
    std::optional<std::uint16_t> usbVendorId;               // usb/vendorId
    std::string markerFile;                                 // service/markerFile
    std::optional<std::string> accessCode;                  // service/accessCode (never shown)
};

struct SettingsLoad {
    Settings settings;
    std::vector<std::string> errors;  // one line per problem, naming the key
    std::string path;                 // the file read; empty when there was none
};

// Looks up an environment variable; empty when unset.
using EnvLookup = std::function<std::string(const char*)>;

// The marker file's default place on this platform.
std::string DefaultMarkerFile(const EnvLookup& env);

// Parses the text of an ini file. `origin` names the file in messages.
SettingsLoad ParseSettings(std::string_view text, std::string_view origin, const EnvLookup& env);

// Reads the settings file at `path`. A missing file gives the defaults with
// no error; an unreadable or oversized one gives an error.
SettingsLoad LoadSettingsFile(const std::string& path, const EnvLookup& env);

// The file to read: ISP_SETTINGS when set, else isp.ini in `exeDir`.
std::string SettingsPath(const std::string& exeDir, const EnvLookup& env);

// Whether a file exists; the real one looks at the file system.
using FileExists = std::function<bool(const std::string&)>;
bool RegularFileExists(const std::string& path);

// The file to read: ISP_SETTINGS when set; else the first that exists of
// isp.ini in `exeDir` and `laterPlaces` (a relative place is taken from
// `exeDir`); else isp.ini in `exeDir`, whose absence gives the defaults.
std::string SettingsPath(const std::string& exeDir, const EnvLookup& env,
                         const std::vector<std::string>& laterPlaces, const FileExists& exists);

// True when the marker file exists and its whole content equals the access
// code byte for byte. Without an access code the marker never counts.
bool TestModeMarker(const Settings& s);

// The process environment, for the real program.
std::string SystemEnv(const char* name);

}  // namespace isp
