#include "common/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace isp {
namespace {

// Answers every look-up with an empty string, so variables set on the tester's machine cannot
// change a result.
std::string NoEnv(const char*) {
    return {};
}

class TempDir {
  public:
    TempDir() {
        // The object's address is part of the name, so two of these alive at once in the same
        // process get different folders.
        path_ = std::filesystem::temp_directory_path() /
                ("isp-settings-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string Write(const std::string& name, const std::string& content) {
        const auto p = path_ / name;
        // The stream is a temporary and closes at the end of this statement, so the content is
        // written before the path is handed out. Binary mode keeps line ends as given, which
        // matters where content is compared byte for byte.
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    // Only builds the path and creates nothing, which suits files that must be absent or that a
    // test makes in its own way.
    std::string Path(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// The text mixes both kinds of line end, blanks around the equals sign, a comment line and
// hexadecimal digits in both cases. The 32 key digits make 16 bytes, so index 15 holds the last
// pair, 0f.
TEST(Settings, ReadsEveryKey) {
    const auto r = ParseSettings(
        "; shipped settings\n[link]\nsecureKey = 000102030405060708090a0b0c0d0e0f\r\n"
        "[usb]\nvendorId=1A2b\n[service]\nmarkerFile=/tmp/m\naccessCode=s3cret\n",
        "isp.ini", NoEnv);
    ASSERT_TRUE(r.errors.empty());
    ASSERT_TRUE(r.settings.secureKey);
    EXPECT_EQ((*r.settings.secureKey)[15], 0x0f);
    EXPECT_EQ(r.settings.usbVendorId, 0x1A2B);
    EXPECT_EQ(r.settings.markerFile, "/tmp/m");
    EXPECT_EQ(r.settings.accessCode, "s3cret");
}

struct BadCase {
    const char* text;
    const char* mentions;
};

// The key values fail once for length (4 digits) and once for a character that is not hexadecimal
// in the right length of 32. Then come a vendor number of five digits, a line without an equals
// sign, an unclosed section and an unknown key. Only the first message is compared, as one mistake
// may lead to more.
TEST(Settings, MalformedValuesNameTheirKeyAndLeaveTheFeatureOff) {
    const BadCase cases[] = {
        {"[link]\nsecureKey=0011\n", "link/secureKey"},
        {"[link]\nsecureKey=zz0102030405060708090a0b0c0d0e0f\n", "link/secureKey"},
        {"[usb]\nvendorId=12345\n", "usb/vendorId"},
        {"[usb]\nvendorId\n", "key=value"},
        {"[usb\nvendorId=1234\n", "section"},
        {"[usb]\nproductId=1\n", "usb/productId"},
    };
    for (const auto& c : cases) {
        const auto r = ParseSettings(c.text, "isp.ini", NoEnv);
        ASSERT_FALSE(r.errors.empty()) << c.text;
        EXPECT_NE(r.errors[0].find(c.mentions), std::string::npos) << r.errors[0];
        EXPECT_FALSE(r.settings.secureKey);
    }
}

// The same word is also given as a malformed vendor number, so a message that quoted the rejected
// value would be caught as well.
TEST(Settings, AccessCodeNeverAppearsInMessages) {
    const auto r =
        ParseSettings("[service]\naccessCode=hunter2\n[usb]\nvendorId=hunter2\n", "isp.ini", NoEnv);
    for (const auto& e : r.errors) EXPECT_EQ(e.find("hunter2"), std::string::npos) << e;
}

// The whole content must equal the code: an added newline or a mere beginning of it does not
// match. Without a configured code even an existing file does not count.
TEST(Settings, MarkerCountsOnlyWithTheExactCode) {
    TempDir dir;
    Settings s;
    s.markerFile = dir.Write("service.key", "open sesame");
    EXPECT_FALSE(TestModeMarker(s));  // no access code configured
    s.accessCode = "open sesame";
    EXPECT_TRUE(TestModeMarker(s));
    s.accessCode = "open sesame\n";
    EXPECT_FALSE(TestModeMarker(s));
    s.accessCode = "open";
    EXPECT_FALSE(TestModeMarker(s));
    s.markerFile = dir.Path("absent.key");
    EXPECT_FALSE(TestModeMarker(s));
}

TEST(Settings, FilesMissingUnreadableOrHuge) {
    TempDir dir;
    auto missing = LoadSettingsFile(dir.Path("none.ini"), NoEnv);
    EXPECT_TRUE(missing.errors.empty());
    // The file holds only semicolons, which start a comment, so its size of 100,000 bytes is the
    // one thing to complain about.
    auto huge = LoadSettingsFile(dir.Write("huge.ini", std::string(100'000, ';')), NoEnv);
    ASSERT_EQ(huge.errors.size(), 1u);
    EXPECT_NE(huge.errors[0].find("cannot read the settings file: larger than 65536 bytes"),
              std::string::npos)
        << huge.errors[0];
    auto binary =
        LoadSettingsFile(dir.Write("bin.ini", std::string("\x00\xff\xfe=\x01\n", 6)), NoEnv);
    EXPECT_EQ(binary.errors.size(), 1u);
}

// Only regular files are opened: a FIFO would block the start-up until some
// writer came, a folder can never be read.
TEST(Settings, NamesTheReasonForFilesThatAreNoRegularFiles) {
    TempDir dir;
    std::filesystem::create_directory(dir.Path("folder.ini"));
    std::vector<std::string> paths{dir.Path("folder.ini")};
#ifndef _WIN32
    ASSERT_EQ(std::system(("mkfifo " + dir.Path("fifo.ini")).c_str()), 0);
    paths.push_back(dir.Path("fifo.ini"));
#endif
    for (const std::string& path : paths) {
        const auto load = LoadSettingsFile(path, NoEnv);
        ASSERT_EQ(load.errors.size(), 1u) << path;
        EXPECT_EQ(load.errors[0], path + ": cannot read the settings file: not a regular file");
        Settings s;
        // With a code configured, the false result below has to come from the kind of file and not
        // from a missing code.
        s.accessCode = "code";
        s.markerFile = path;
        EXPECT_FALSE(TestModeMarker(s)) << path;
    }
}

// HOME gets .config added to it, while XDG_CONFIG_HOME already names the configuration folder and
// is used directly. For the settings file, ISP_SETTINGS gives the complete path and replaces the
// program folder.
TEST(Settings, DefaultMarkerPlace) {
    auto env = [](const char* n) -> std::string {
        return std::string(n) == "HOME" ? "/home/t" : "";
    };
    auto xdg = [](const char* n) -> std::string {
        return std::string(n) == "XDG_CONFIG_HOME" ? "/x" : "";
    };
#ifdef _WIN32
    // Windows keeps the marker in one place, whatever the environment says.
    EXPECT_EQ(DefaultMarkerFile(env), "C:\\Windows\\isp-service.key");
    EXPECT_EQ(DefaultMarkerFile(xdg), "C:\\Windows\\isp-service.key");
#else
    EXPECT_EQ(DefaultMarkerFile(env), "/home/t/.config/isp/service.key");
    EXPECT_EQ(DefaultMarkerFile(xdg), "/x/isp/service.key");
#endif
    EXPECT_EQ(SettingsPath("/opt/isp", xdg), "/opt/isp/isp.ini");
    auto named = [](const char* n) -> std::string {
        return std::string(n) == "ISP_SETTINGS" ? "/e.ini" : "";
    };
    EXPECT_EQ(SettingsPath("/opt/isp", named), "/e.ini");
}

// Where the program looks when ISP_SETTINGS is not set: beside itself, then
// its installed tree's own settings, then the machine's.
TEST(Settings, SearchOrder) {
#ifdef _WIN32
    // The installed tree's and the machine's places are POSIX paths; isp.exe
    // reads isp.ini beside it (or ISP_SETTINGS) only.
    GTEST_SKIP() << "no later places on Windows";
#endif
    const std::vector<std::string> later = {"../etc/isp/isp.ini", "/etc/isp/isp.ini"};
    struct Case {
        const char* what;
        std::vector<std::string> present;
        const char* named;  // ISP_SETTINGS, or nullptr
        const char* want;
    };
    const Case cases[] = {
        {"named file wins over every other", {"/opt/isp/bin/isp.ini"}, "/e.ini", "/e.ini"},
        {"beside the executable first",
         {"/opt/isp/bin/isp.ini", "/opt/isp/etc/isp/isp.ini", "/etc/isp/isp.ini"},
         nullptr,
         "/opt/isp/bin/isp.ini"},
        {"the installed tree's own next",
         {"/opt/isp/etc/isp/isp.ini", "/etc/isp/isp.ini"},
         nullptr,
         "/opt/isp/etc/isp/isp.ini"},
        {"the machine's last", {"/etc/isp/isp.ini"}, nullptr, "/etc/isp/isp.ini"},
        {"none: beside the executable (the defaults)", {}, nullptr, "/opt/isp/bin/isp.ini"},
    };
    for (const Case& c : cases) {
        const auto env = [&c](const char* n) -> std::string {
            return c.named && std::string(n) == "ISP_SETTINGS" ? c.named : "";
        };
        const auto exists = [&c](const std::string& p) {
            return std::find(c.present.begin(), c.present.end(), p) != c.present.end();
        };
        EXPECT_EQ(SettingsPath("/opt/isp/bin", env, later, exists), c.want) << c.what;
    }
}

TEST(Settings, TheLoadNamesTheFileItRead) {
    TempDir dir;
    const std::string path = dir.Write("isp.ini", "[usb]\nvendorId = 1209\n");
    EXPECT_EQ(LoadSettingsFile(path, NoEnv).path, path);
    EXPECT_EQ(LoadSettingsFile(dir.Path("none.ini"), NoEnv).path, "");
    EXPECT_TRUE(RegularFileExists(path));
    EXPECT_FALSE(RegularFileExists(dir.Path("none.ini")));
    EXPECT_FALSE(RegularFileExists(dir.Path("")));
}

}  // namespace
}  // namespace isp
