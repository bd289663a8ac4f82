#include "common/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace isp {

namespace {

// Settings files are a few lines; anything this large is not one.
constexpr std::size_t kMaxSettingsBytes = 64 * 1024;
// A marker file holds one access code.
constexpr std::size_t kMaxMarkerBytes = 4096;

// The result points into the caller's text and must not outlive it. The blanks include \r, so
// files with CRLF line ends parse like the others.
std::string_view Trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The length must match exactly, so a prefix or a blank between digits is refused. The first digit
// of a pair is the high one: "1f" gives 1 * 16 + 15 = 31. On a bad digit the bytes before it are
// already written, so out counts only after true.
bool ParseHexBytes(std::string_view v, std::uint8_t* out, std::size_t n) {
    if (v.size() != 2 * n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const int hi = HexValue(v[2 * i]);
        const int lo = HexValue(v[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return true;
}

// The content of a small regular file, or why there is none. Only regular
// files are opened: a FIFO or a device named here would block the start-up
// or never end.
struct SmallFile {
    std::optional<std::string> text;
    bool missing = false;
    std::string reason;  // set when text is empty and the file is not missing
};

SmallFile ReadSmallFile(const std::string& path, std::size_t limit) {
    namespace fs = std::filesystem;
    SmallFile out;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    // Tested before ec, because status may set ec as well for a path that does not exist, and a
    // missing file must not turn into an error.
    if (st.type() == fs::file_type::not_found) {
        out.missing = true;
        return out;
    }
    if (ec) {
        out.reason = ec.message();
        return out;
    }
    if (!fs::is_regular_file(st)) {
        out.reason = "not a regular file";
        return out;
    }
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        out.reason = errno != 0 ? std::strerror(errno) : "cannot open";
        return out;
    }
    // One byte more than allowed, so a file of exactly limit bytes passes and a longer one shows
    // itself: with 4096, reading 4097 bytes means too large.
    std::string data(limit + 1, '\0');
    const std::size_t got = std::fread(data.data(), 1, data.size(), f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        out.reason = "read error";
        return out;
    }
    if (got > limit) {
        out.reason = "larger than " + std::to_string(limit) + " bytes";
        return out;
    }
    data.resize(got);
    out.text = std::move(data);
    return out;
}

}  // namespace

std::string SystemEnv(const char* name) {
    const char* v = std::getenv(name);  // read once at start, single-threaded
    return v ? std::string(v) : std::string();
}

std::string DefaultMarkerFile(const EnvLookup& env) {
#ifdef _WIN32
    (void)env;
    return "C:\\Windows\\isp-service.key";
#else
    std::string base = env("XDG_CONFIG_HOME");
    if (base.empty()) {
        const std::string home = env("HOME");
        // With neither variable set there is no default, and TestModeMarker answers false for the
        // empty path.
        if (home.empty()) return {};
        base = home + "/.config";
    }
    return base + "/isp/service.key";
#endif
}

SettingsLoad ParseSettings(std::string_view text, std::string_view origin, const EnvLookup& env) {
    SettingsLoad out;
    out.settings.markerFile = DefaultMarkerFile(env);
    const std::string where(origin);
    std::string section;
    std::size_t lineNo = 0;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        // Without a further newline nl is npos and substr takes the rest, so a last line with no
        // line end still counts.
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        ++lineNo;
        line = Trim(line);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            if (line.back() != ']') {
                out.errors.push_back(where + ":" + std::to_string(lineNo) +
                                     ": malformed section header");
                // Keys after a bad header must not land in the section before it. With the name
                // cleared, "vendorId" becomes "/vendorId" and is reported as unknown.
                section.clear();
                continue;
            }
            // A lone "[" has already failed the test above, so the line has at least two
            // characters and size() - 2 cannot wrap.
            section = std::string(Trim(line.substr(1, line.size() - 2)));
            continue;
        }
        // The first '=' splits the line, so a value may contain more of them.
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) {
            out.errors.push_back(where + ":" + std::to_string(lineNo) + ": expected key=value");
            continue;
        }
        const std::string key = section + "/" + std::string(Trim(line.substr(0, eq)));
        const std::string_view value = Trim(line.substr(eq + 1));
        if (key == "link/secureKey") {
            std::array<std::uint8_t, 16> k{};
            if (ParseHexBytes(value, k.data(), k.size()))
                out.settings.secureKey = k;
            else
                out.errors.push_back(where + ": link/secureKey must be 32 hex digits");
        } else if (key == "usb/vendorId") {
            std::uint8_t b[2];
            if (ParseHexBytes(value, b, 2))
                out.settings.usbVendorId = static_cast<std::uint16_t>(b[0] << 8 | b[1]);
            else
                out.errors.push_back(where + ": usb/vendorId must be 4 hex digits");
        } else if (key == "service/markerFile") {
            // An empty value keeps the default path set before the loop.
            if (!value.empty()) out.settings.markerFile = std::string(value);
        } else if (key == "service/accessCode") {
            // Never echo the value: it is a secret.
            if (!value.empty()) out.settings.accessCode = std::string(value);
        } else {
            out.errors.push_back(where + ": unknown key " + key);
        }
    }
    return out;
}

std::string SettingsPath(const std::string& exeDir, const EnvLookup& env) {
    return SettingsPath(exeDir, env, {}, [](const std::string&) { return false; });
}

bool RegularFileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::string SettingsPath(const std::string& exeDir, const EnvLookup& env,
                         const std::vector<std::string>& laterPlaces, const FileExists& exists) {
    const std::string fromEnv = env("ISP_SETTINGS");
    if (!fromEnv.empty()) return fromEnv;
    const std::string beside = exeDir.empty() ? std::string("isp.ini") : exeDir + "/isp.ini";
    if (exists(beside)) return beside;
    for (const std::string& place : laterPlaces) {
        const std::filesystem::path p(place);
        const std::string full =
            p.is_absolute() || exeDir.empty()
                ? p.lexically_normal().string()
                : (std::filesystem::path(exeDir) / p).lexically_normal().string();
        if (exists(full)) return full;
    }
    return beside;
}

SettingsLoad LoadSettingsFile(const std::string& path, const EnvLookup& env) {
    const SmallFile file = ReadSmallFile(path, kMaxSettingsBytes);
    if (!file.text) {
        SettingsLoad out;
        out.settings.markerFile = DefaultMarkerFile(env);
        if (!file.missing)
            out.errors.push_back(path + ": cannot read the settings file: " + file.reason);
        return out;
    }
    SettingsLoad out = ParseSettings(*file.text, path, env);
    out.path = path;
    return out;
}

// Without a code or a path the answer comes before any file is opened. ParseSettings stores the
// code trimmed, so a marker file that ends in a newline does not match it.
bool TestModeMarker(const Settings& s) {
    if (!s.accessCode || s.markerFile.empty()) return false;
    const SmallFile content = ReadSmallFile(s.markerFile, kMaxMarkerBytes);
    return content.text && *content.text == *s.accessCode;
}

}  // namespace isp
