#include "tools/isp_sim_options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "common/version.h"
#include "sim/chip_registers.h"
#include "tools/pack_lib.h"

namespace isp::sim {

namespace {

// One setting: its name (an option "--name", a JSON key "name"), whether it
// is a flag, its help line, and how a text value is applied.
struct Setting {
    // A bare pointer that the apply functions also keep for their messages, so it must outlive the
    // table; string literals do.
    const char* name;
    bool flag;
    const char* help;
    // Stores the value in run and returns true, or sets error and returns false. The message names
    // the setting as "--name" even when the value came from the JSON file. On a refusal run may
    // already be partly changed, so it must not be used after a false.
    std::function<bool(const std::string& value, RunOptions& run, std::string& error)> apply;
    const char* type = "TEXT";  // how --help names the value
};

// Reads a whole number, decimal or with 0x in front, and stores it only when it lies in lo..hi; on
// failure out keeps its value. "0x1F" gives 31, while "12a" fails because the conversion stops at
// the "a" before the end of the text. The range is tested on the long long before the cast, so a
// value too big for T is refused and not cut short. For that to hold, lo and hi must themselves
// fit in T.
template <typename T>
bool Number(const std::string& v, T& out, long long lo, long long hi) {
    long long x = 0;
    const char* end = v.data() + v.size();
    int base = 10;
    const char* begin = v.data();
    // Text of just "0x" is too short for this branch: it is read as decimal, stops at the "x" and
    // is refused.
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        base = 16;
        begin += 2;
    }
    const auto r = std::from_chars(begin, end, x, base);
    if (r.ec != std::errc() || r.ptr != end || x < lo || x > hi) return false;
    out = static_cast<T>(x);
    return true;
}

// Takes exactly these four spellings, in lower case, and leaves out alone for anything else. The
// comma operator assigns first and then yields the function's result.
bool Flag(const std::string& v, bool& out) {
    if (v == "true" || v == "1") return out = true, true;
    if (v == "false" || v == "0") return out = false, true;
    return false;
}

// Builds a table entry for a plain number. No RunOptions exists yet when the table is made, so the
// entry gets a function that finds the field in whatever run is passed later. T must be the
// field's exact type, because the function returns a reference to it, and it has to be written out
// at the call because it cannot be deduced from a lambda.
template <typename T>
Setting NumberSetting(const char* name, const char* help, long long lo, long long hi,
                      std::function<T&(RunOptions&)> field) {
    return {name, false, help,
            [=](const std::string& v, RunOptions& run, std::string& error) {
                // The lambda holds copies of name, lo, hi and field, as it is called long after
                // NumberSetting has returned. Number writes straight into the field, and does so
                // only on success.
                if (Number(v, field(run), lo, hi)) return true;
                error = std::string("--") + name + ": \"" + v + "\" is not a number from " +
                        std::to_string(lo) + " to " + std::to_string(hi);
                return false;
            },
            "N"};
}

// Like NumberSetting, for a field that must tell "not given" from every number, 0 included.
template <typename T>
Setting OptionalNumberSetting(const char* name, const char* help, long long lo, long long hi,
                              std::function<std::optional<T>&(RunOptions&)> field) {
    return {name, false, help,
            [=](const std::string& v, RunOptions& run, std::string& error) {
                // Parsed into a local first, so a refused text leaves the optional as it was;
                // writing through the field directly would need a value in it already.
                T x{};
                if (Number(v, x, lo, hi)) {
                    field(run) = x;
                    return true;
                }
                error = std::string("--") + name + ": \"" + v + "\" is not a number from " +
                        std::to_string(lo) + " to " + std::to_string(hi);
                return false;
            },
            "N"};
}

// The type name keeps its default here, since ParseSimOptions does not use it for flags.
Setting FlagSetting(const char* name, const char* help, std::function<bool&(RunOptions&)> field) {
    return {name, true, help, [=](const std::string& v, RunOptions& run, std::string& error) {
                if (Flag(v, field(run))) return true;
                error = std::string("--") + name + ": \"" + v + "\" is not true or false";
                return false;
            }};
}

// One day in milliseconds, 24 * 60 * 60 * 1000: the upper limit for most of the delay settings. It
// also fits the 32-bit fields they are stored in.
constexpr std::uint32_t kDay = 86'400'000;

// Bytes of a text of hex digit pairs (either case); nothing for anything else.
std::optional<std::vector<std::uint8_t>> HexText(const std::string& v) {
    // An odd length is refused first, so each substr below yields a full pair. "AE82" becomes the
    // two bytes 0xAE and 0x82. An empty text gives an empty list and not a failure, so callers
    // must check the size themselves.
    if (v.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < v.size(); i += 2) {
        std::uint8_t b = 0;
        if (!Number("0x" + v.substr(i, 2), b, 0, 0xFF)) return std::nullopt;
        out.push_back(b);
    }
    return out;
}

// A setting of exactly N bytes given as 2N hex digits.
template <std::size_t N>
Setting HexSetting(const char* name, const char* help,
                   std::function<std::optional<std::array<std::uint8_t, N>>&(RunOptions&)> field) {
    // The length must match exactly: with N = 3 the text needs 6 digits, and both 4 and 8 are
    // refused. The field is assigned only after that check, so until then it stays empty, which
    // stands for the default.
    return {name, false, help,
            [=](const std::string& v, RunOptions& run, std::string& error) {
                const auto bytes = HexText(v);
                if (bytes && bytes->size() == N) {
                    std::array<std::uint8_t, N> a{};
                    std::copy(bytes->begin(), bytes->end(), a.begin());
                    field(run) = a;
                    return true;
                }
                error = std::string("--") + name + ": \"" + v + "\" is not " +
                        std::to_string(2 * N) + " hex digits";
                return false;
            },
            "HEX"};
}

// Reads a whole file that must not be longer than `limit` bytes.
std::optional<std::vector<std::uint8_t>> ReadBounded(const std::string& path, std::uintmax_t limit,
                                                     std::string& error) {
    // The size is asked for before the file is opened, so a file that is too long is refused
    // without being loaded into memory. A file of exactly limit bytes passes. The error_code form
    // turns a missing file into a message instead of an exception.
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        error = "cannot open " + path;
        return std::nullopt;
    }
    if (size > limit) {
        error = path + " is longer than " + std::to_string(limit) + " bytes";
        return std::nullopt;
    }
    return pack::ReadWholeFile(path, error);
}

// ADDR[,ADDR...]: bus addresses 0..1023.
bool AddressList(const std::string& v, std::vector<std::uint16_t>& out) {
    // from marks the start of the next item, and one past the end of the text means there is none.
    // For "3,17" the comma at 1 moves from to 2; then no comma is left, from becomes 5, which is
    // beyond the length 4, and the loop ends. After a trailing comma from equals the length, so
    // the loop runs once more on an empty item, which Number refuses. An empty text fails in the
    // same way.
    std::size_t from = 0;
    do {
        const std::size_t comma = v.find(',', from);
        std::uint16_t a = 0;
        if (!Number(v.substr(from, comma == std::string::npos ? std::string::npos : comma - from),
                    a, 0, 1023))
            return false;
        // Appended to what out already holds; the list is not cleared here.
        out.push_back(a);
        from = comma == std::string::npos ? v.size() + 1 : comma + 1;
    } while (from <= v.size());
    return true;
}

// ADDR:CODE[:VERSION][,...]
bool ExpanderList(const std::string& v, std::vector<ExpanderOption>& out) {
    // Walks the items in the same way as AddressList, then splits each at its colons. In
    // "5:118:1.02" the colons are at 1 and 5, so the address is "5", the code is the 5 - 1 - 1 = 3
    // characters from position 2, and the version is the rest. A missing second colon leaves the
    // version that ExpanderOption starts with.
    std::size_t from = 0;
    do {
        const std::size_t comma = v.find(',', from);
        const std::string item =
            v.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        const std::size_t c1 = item.find(':');
        if (c1 == std::string::npos) return false;
        const std::size_t c2 = item.find(':', c1 + 1);
        ExpanderOption e;
        if (!Number(item.substr(0, c1), e.address, 0, 1023) ||
            !Number(item.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1),
                    e.code, 1, 65535))
            return false;
        if (c2 != std::string::npos) {
            e.version = item.substr(c2 + 1);
            // Only the length is limited here, 8 being that of the longest form, d.dd.ddd. A colon
            // with nothing after it is refused and does not fall back to the default.
            if (e.version.empty() || e.version.size() > 8) return false;
        }
        out.push_back(e);
        from = comma == std::string::npos ? v.size() + 1 : comma + 1;
    } while (from <= v.size() && out.size() <= 1024);
    // The loop also stops at the 1025th entry, and this test then refuses the list. The limit of
    // 1024 equals the number of addresses in 0..1023, and it keeps a huge text from being parsed
    // to its end. The caller must pass an empty out for the count to be right.
    return out.size() <= 1024;
}

// --link PATH: a path the link may take. Something other than a symbolic
// link there is never replaced.
bool LinkPath(const std::string& v, std::string& out, std::string& error) {
    constexpr std::size_t kLongest = 1024;
    if (v.empty() || v.size() > kLongest) {
        error = "--link: the path must have 1 to " + std::to_string(kLongest) + " characters";
        return false;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    // symlink_status looks at the link itself and not at its target. A link left behind whose
    // pseudo-terminal is gone is thus still seen as a link and accepted; one that points at a live
    // terminal is not mistaken for a device file. A path that does not exist is fine too, as
    // exists is then false.
    const fs::file_status st = fs::symlink_status(v, ec);
    if (fs::exists(st) && !fs::is_symlink(st)) {
        error = "--link: " + v + " exists and is not a symbolic link";
        return false;
    }
    // A bare name such as "port" has an empty parent, meaning the current folder, so there is
    // nothing to check. Otherwise the folder must already be there.
    const fs::path folder = fs::path(v).parent_path();
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
        error = "--link: " + folder.string() + " is not a folder";
        return false;
    }
    out = v;
    return true;
}

// A panel with bus expanders instead of one device.
std::vector<Setting> BusSettings() {
    using R = RunOptions;
    return {
        {"expanders", false,
         "a panel with bus expanders instead of one device: ADDR:CODE[:VERSION],... (addresses "
         "0..1023, version d.dd or d.dd.ddd, default 1.00)",
         [](const std::string& v, R& r, std::string& e) {
             r.expanders.clear();
             if (ExpanderList(v, r.expanders)) return true;
             e = "--expanders: \"" + v.substr(0, 64) + "\" is not ADDR:CODE[:VERSION],...";
             return false;
         },
         "LIST"},
        {"expander-conflict", false,
         "a second expander of the same type at each of these addresses: their answers to \"Y\" "
         "garble",
         [](const std::string& v, R& r, std::string& e) {
             if (AddressList(v, r.expanderConflicts)) return true;
             e = "--expander-conflict: \"" + v.substr(0, 64) + "\" is not ADDR[,ADDR...]";
             return false;
         },
         "ADDR"},
        {"expander-late", false,
         "expanders that ignore the broadcast 0xA4: they answer only the first search",
         [](const std::string& v, R& r, std::string& e) {
             if (AddressList(v, r.expanderLate)) return true;
             e = "--expander-late: \"" + v.substr(0, 64) + "\" is not ADDR[,ADDR...]";
             return false;
         },
         "ADDR"},
        {"expander-silent", false,
         "expanders that answer the presence searches but never \"Y\" or another command",
         [](const std::string& v, R& r, std::string& e) {
             if (AddressList(v, r.expanderSilent)) return true;
             e = "--expander-silent: \"" + v.substr(0, 64) + "\" is not ADDR[,ADDR...]";
             return false;
         },
         "ADDR"},
    };
}

// The device: its code, flash layout, boot loader and flash content.
std::vector<Setting> DeviceSettings() {
    using R = RunOptions;
    return {
        NumberSetting<std::uint16_t>(
            "code", "device code (1..65535); chooses the entry family and its phrase", 1, 65535,
            [](R & r) -> auto& { return r.device.deviceCode; }),
        {"layout", false, "flash layout: payload length, one of the 28 (default 29636)",
         [](const std::string& v, R& r, std::string& e) {
             if (Number(v, r.device.layout, 0, 0xFFFFFFFF) && ClassifyLength(r.device.layout))
                 return true;
             e = "--layout: \"" + v + "\" is not one of the 28 payload lengths";
             return false;
         }},
        {"version-shape", false, "answer to \"Y\": old (\"103\" 0x94), v, W, Y or V (default W)",
         [](const std::string& v, R& r, std::string& e) {
             static const std::vector<std::pair<std::string, VersionShape>> shapes{
                 {"old", VersionShape::Old103},
                 {"v", VersionShape::LowerV},
                 {"W", VersionShape::W},
                 {"Y", VersionShape::Y},
                 {"V", VersionShape::UpperV}};
             for (const auto& [name, shape] : shapes)
                 if (v == name) return r.device.versionShape = shape, true;
             e = "--version-shape: \"" + v + "\" is not old, v, W, Y or V";
             return false;
         }},
        {"loader-version", false,
         "boot-loader version d.dd (default 1.06; 5.00 and above take 0x8B/0x83)",
         [](const std::string& v, R& r, std::string&) {
             r.device.loaderVersion = v.substr(0, 16);
             return true;  // the device names a bad shape
         }},
        OptionalNumberSetting<std::uint16_t>(
            "reported-code", "device code in the \"Y\" answer (default: --code)", 0, 65535,
            [](R & r) -> auto& { return r.device.reportedCode; }),
        {"flash", false, "plain image file of the layout (isp-pack make-image); default blank",
         [](const std::string& v, R& r, std::string& e) {
             auto bytes = ReadBounded(v, kFirmwareImageSize, e);
             if (!bytes) {
                 e = "--flash: " + e;
                 return false;
             }
             r.device.flash = std::move(*bytes);
             return true;
         }},
    };
}

// --region: a letter of the known regions or the eight value bytes.
bool TakeRegion(const std::string& v, RunOptions& r, std::string& e) {
    static const std::vector<std::pair<std::string, std::string>> letters{
        {"G", "0100000000000000"}, {"N", "FEFFFFFF00000000"}, {"J", "00000000FFFFFFFF"}};
    std::string digits = v;
    for (const auto& [letter, value] : letters)
        if (v == letter) digits = value;
    const auto bytes = HexText(digits);
    if (!bytes || bytes->size() != 8) {
        e = "--region: \"" + v + "\" is not G, N, J or 16 hex digits";
        return false;
    }
    std::array<std::uint8_t, 8> value{};
    std::copy(bytes->begin(), bytes->end(), value.begin());
    r.device.regionRecord = RegionRecordOf(value);
    return true;
}

// --option-bytes: the 7 bytes of groups L and S (their complements made
// good), or the 7 pairs of byte and complement as stored.
bool TakeOptionBytes(const std::string& v, RunOptions& r, std::string& e) {
    const auto bytes = HexText(v);
    if (!bytes || (bytes->size() != 7 && bytes->size() != 14)) {
        e = "--option-bytes: \"" + v + "\" is not 14 or 28 hex digits";
        return false;
    }
    std::array<std::uint8_t, 14> pairs{};
    for (std::size_t i = 0; i < 7; ++i) {
        const bool both = bytes->size() == 14;
        pairs[2 * i] = (*bytes)[both ? 2 * i : i];
        pairs[2 * i + 1] = both ? (*bytes)[2 * i + 1] : static_cast<std::uint8_t>(~(*bytes)[i]);
    }
    r.device.optionPairs = pairs;
    return true;
}

// The chip: option registers, region record and read-out protection.
std::vector<Setting> ChipSettings() {
    using R = RunOptions;
    return {
        {"option-registers", false,
         "the two option-register bytes answered to \"5\", 4 hex digits (default AE82)",
         [](const std::string& v, R& r, std::string& e) {
             std::uint16_t x = 0;
             if (v.size() == 4 && Number("0x" + v, x, 0, 0xFFFF)) {
                 r.device.optionRegisters = {static_cast<std::uint8_t>(x >> 8),
                                             static_cast<std::uint8_t>(x)};
                 return true;
             }
             e = "--option-registers: \"" + v + "\" is not 4 hex digits";
             return false;
         }},
        {"region", false,
         "region kept by boot loaders 5.00 and above: G, N, J or the 16 hex digits of its "
         "eight value bytes (default all FF)",
         TakeRegion, "REGION"},
        {"region-record", false,
         "fault: answer these bytes (2 to 64 hex digits) to the region query, any length or "
         "shape",
         [](const std::string& v, R& r, std::string& e) {
             const auto bytes = HexText(v);
             if (!bytes || bytes->empty() || bytes->size() > 32) {
                 e = "--region-record: \"" + v + "\" is not 2 to 64 hex digits";
                 return false;
             }
             r.device.regionRecord = *bytes;
             return true;
         },
         "HEX"},
        NumberSetting<std::uint32_t>(
            "region-seed", "seed of the challenges sent after region writes (1..4294967295)", 1,
            0xFFFFFFFF, [](R & r) -> auto& { return r.device.regionSeed; }),
        {"unprotected", true, "read-out protection starts off (option-register groups L, S, W3)",
         [](const std::string& v, R& r, std::string& e) {
             bool off = false;
             if (!Flag(v, off))
                 return e = "--unprotected: \"" + v + "\" is not true or false", false;
             r.device.readoutProtected = !off;
             return true;
         }},
        {"option-bytes", false,
         "groups L and S: the 7 option bytes (14 hex digits; complements made good) or the 7 "
         "pairs of byte and complement as stored (28 hex digits); default the image's",
         TakeOptionBytes, "HEX"},
        HexSetting<3>(
            "w1-bytes",
            "group W1: the 3 option bytes (6 hex digits; default what the layout needs)",
            [](R & r) -> auto& { return r.device.w1Bytes; }),
        HexSetting<6>(
            "w2-bytes", "group W2: the 6 option bytes (12 hex digits; default D902FFFFFFFC)",
            [](R & r) -> auto& { return r.device.w2Bytes; }),
    };
}

// How the firmware takes its entry and the boot loader starts.
std::vector<Setting> EntrySettings() {
    using R = RunOptions;
    return {
        NumberSetting<std::uint32_t>(
            "entry-baud", "speed the firmware hears its entry at (default: the code's own)", 300,
            4'000'000, [](R & r) -> auto& { return r.device.entryBaud; }),
        NumberSetting<std::uint32_t>(
            "clock", "clock in Hz that turns speed words into speeds (default 12000000)", 1'000'000,
            200'000'000, [](R & r) -> auto& { return r.device.clockHz; }),
        FlagSetting(
            "start-in-loader", "start in the boot loader ('?' when the line is first set up)",
            [](R & r) -> auto& { return r.device.startInLoader; }),
        NumberSetting<std::uint32_t>(
            "loader-baud", "boot-loader speed with --start-in-loader (default: the code's own)",
            300, 4'000'000, [](R & r) -> auto& { return r.device.loaderBaud; }),
        NumberSetting<std::uint8_t>(
            "entry-variant",
            "which entry the firmware takes: code 19's name (0), second phrase (1) "
            "or third name (2)",
            0, 2, [](R & r) -> auto& { return r.device.entryVariant; }),
        HexSetting<16>(
            "secure-key",
            "link key of the panels 146..148 and 152 (32 hex digits, as link/secureKey)",
            [](R & r) -> auto& { return r.device.secureKey; }),
        FlagSetting(
            "bad-challenge-line", "fault: a challenge device sends a malformed \"ISP\" line first",
            [](R & r) -> auto& { return r.device.faults.badChallengeLine; }),
    };
}

// How long the boot loader takes for each step.
std::vector<Setting> TimingSettings() {
    using R = RunOptions;
    return {
        NumberSetting<std::uint32_t>(
            "reply-ms", "delay of every answer in ms (default 1)", 0, kDay,
            [](R & r) -> auto& { return r.device.replyMs; }),
        NumberSetting<std::uint32_t>(
            "ready-mark-ms", "time from the entry to the boot loader's '?' in ms (default 50)", 0,
            kDay, [](R & r) -> auto& { return r.device.readyMarkMs; }),
        NumberSetting<std::uint32_t>(
            "write-ms", "time to write one block in ms (default 2)", 0, kDay,
            [](R & r) -> auto& { return r.device.writeMs; }),
        NumberSetting<std::uint32_t>(
            "erase-ms", "time of one erase in ms (default 1500; more is the slow-erase fault)", 0,
            kDay, [](R & r) -> auto& { return r.device.eraseMs; }),
        NumberSetting<std::uint32_t>(
            "blank-check-ms", "time of the blank check in ms (default 400)", 0, kDay,
            [](R & r) -> auto& { return r.device.blankCheckMs; }),
        NumberSetting<std::uint32_t>(
            "blank-check-dots", "'.' bytes of the blank check (default 16)", 1, 100000,
            [](R & r) -> auto& { return r.device.blankCheckDots; }),
    };
}

// The firmware's services after an update: serial number, default settings.
std::vector<Setting> FirmwareSettings() {
    using R = RunOptions;
    return {
        OptionalNumberSetting<std::uint32_t>(
            "firmware-baud",
            "the firmware's own line speed for its service commands (default 4800 for codes 118, "
            "134 and 151, else 9600)",
            1200, 115200, [](R & r) -> auto& { return r.device.firmwareBaud; }),
        NumberSetting<std::uint32_t>(
            "serial", "the serial number the firmware keeps (0 = invalid; default 4660)", 0,
            0xFFFFFF, [](R & r) -> auto& { return r.device.serialNumber; }),
        NumberSetting<std::uint32_t>(
            "guard", "the guard value reported with the serial number", 0, 0xFFFFFFFF,
            [](R & r) -> auto& { return r.device.serialGuard; }),
        NumberSetting<std::uint32_t>(
            "serial-reads-differ", "fault: the first N serial-number reads show other numbers", 0,
            1'000'000, [](R & r) -> auto& { return r.device.faults.serialReadsDiffer; }),
        FlagSetting(
            "serial-bad-complement", "fault: the serial number's complement is off by one",
            [](R & r) -> auto& { return r.device.faults.serialBadComplement; }),
        FlagSetting(
            "serial-write-unanswered", "fault: a serial-number write gets no answer",
            [](R & r) -> auto& { return r.device.faults.serialWriteUnanswered; }),
        FlagSetting(
            "serial-write-lost",
            "fault: a serial-number write is acknowledged but the number stays",
            [](R & r) -> auto& { return r.device.faults.serialWriteLost; }),
        FlagSetting(
            "ignore-defaults", "fault: the firmware ignores the restore-defaults command",
            [](R & r) -> auto& { return r.device.faults.defaultsIgnored; }),
    };
}

// Faults on the line: silence, refusals, lost and garbled bytes.
std::vector<Setting> LineFaultSettings() {
    using R = RunOptions;
    return {
        FlagSetting(
            "silent", "fault: answer nothing",
            [](R & r) -> auto& { return r.device.faults.silent; }),
        NumberSetting<std::uint32_t>(
            "refuse", "fault: refuse the next N commands with '-'", 0, 1'000'000,
            [](R & r) -> auto& { return r.device.faults.refuseNext; }),
        NumberSetting<std::uint32_t>(
            "refuse-key-offers",
            "fault: answer the first N key offers with '-' (the key is still taken, as when the "
            "'+' is lost)",
            0, 1'000'000, [](R & r) -> auto& { return r.device.faults.refuseKeyOffers; }),
        NumberSetting<std::uint32_t>(
            "drop-every", "fault: lose every Nth byte heard (0 = off)", 0, 1'000'000,
            [](R & r) -> auto& { return r.device.faults.dropEvery; }),
        NumberSetting<std::uint32_t>(
            "garble-every", "fault: invert every Nth byte heard (0 = off)", 0, 1'000'000,
            [](R & r) -> auto& { return r.device.faults.garbleEvery; }),
        NumberSetting<std::uint32_t>(
            "garble-reply-every", "fault: invert every Nth byte sent (0 = off)", 0, 1'000'000,
            [](R & r) -> auto& { return r.device.faults.garbleReplyEvery; }),
        {"ready-text", false, "fault: answer this ready text (e.g. another layout's \"ISP ready\")",
         [](const std::string& v, R& r, std::string& e) {
             if (v.size() > 32) return e = "--ready-text: longer than 32 characters", false;
             r.device.faults.readyText = v;
             return true;
         }},
    };
}

// The card bus, and faults in what the device answers.
std::vector<Setting> AnswerSettings() {
    using R = RunOptions;
    return {
        NumberSetting<std::uint8_t>(
            "card-address", "card bus: the address of this module, 0..15 (default 0)", 0, 15,
            [](R & r) -> auto& { return r.device.cardAddress; }),
        OptionalNumberSetting<std::uint8_t>(
            "card-other",
            "card bus: another module at this address (0..15) answers every request until it "
            "hears its address and \"!\"",
            0, 15, [](R & r) -> auto& { return r.device.cardOther; }),
        FlagSetting(
            "seed-greeting-broken",
            "fault: the seed exchange's greeting is seven '?' and another byte, the eight '?' "
            "300 ms later",
            [](R & r) -> auto& { return r.device.seedFaults.brokenGreeting; }),
        FlagSetting(
            "seed-reply-short", "fault: the reply to the seed message has five bytes, not eight",
            [](R & r) -> auto& { return r.device.seedFaults.shortReply; }),
        OptionalNumberSetting<std::uint16_t>(
            "report-code", "fault: report this device code in the tag", 0, 65535,
            [](R & r) -> auto& { return r.device.faults.tagCode; }),
        OptionalNumberSetting<std::uint8_t>(
            "report-language", "fault: report this language index in the tag", 0, 255,
            [](R & r) -> auto& { return r.device.faults.tagLanguage; }),
        FlagSetting(
            "region-alternates", "fault: every other region answer differs from the one before",
            [](R & r) -> auto& { return r.device.faults.regionAlternates; }),
        FlagSetting(
            "options-change",
            "fault: every other option-register answer differs from the one before",
            [](R & r) -> auto& { return r.device.faults.optionsChange; }),
        NumberSetting<std::uint32_t>(
            "option-bad-check-every",
            "fault: every Nth option-register answer of groups L and S has a bad check (0 = off)",
            0, 1'000'000, [](R & r) -> auto& { return r.device.faults.optionBadCheckEvery; }),
    };
}

// The port: its link, the USB restarts, timing and the run itself.
std::vector<Setting> PortSettings() {
    using R = RunOptions;
    return {
        {"link", false,
         "publish the port as a symbolic link at PATH (printed instead of the pseudo-terminal's "
         "path): a USB serial module (43, 87, 96, 98, 130) that restarts takes the link away and "
         "links a fresh pseudo-terminal there when it is back",
         [](const std::string& v, R& r, std::string& e) { return LinkPath(v, r.link, e); }, "PATH"},
        NumberSetting<std::uint32_t>(
            "usb-gone-ms",
            "how long a USB serial module's port is away while it restarts, in ms (default 1500)",
            0, 60'000, [](R & r) -> auto& { return r.device.usbGoneMs; }),
        FlagSetting(
            "baud-throttle", "move bytes no faster than the line speed the port is set to",
            [](R & r) -> auto& { return r.baudThrottle; }),
        FlagSetting(
            "exact-timing",
            "hand bytes over at their exact microsecond, and hear the tool's as soon as it writes, "
            "by keeping a processor busy near those moments instead of waking from sleep (a "
            "device's UART does not wait for a scheduler; for benchmarks)",
            [](R & r) -> auto& { return r.exactTiming; }),
        FlagSetting(
            "once", "serve one session: exit after the device leaves ISP mode (0xF4)",
            [](R & r) -> auto& { return r.once; }),
        FlagSetting(
            "verbose", "log what the device hears and says on stderr",
            [](R & r) -> auto& { return r.verbose; }),
    };
}

// Every setting, in the order --help lists them and the options apply.
std::vector<Setting> Settings() {
    std::vector<Setting> all;
    for (auto group : {BusSettings, DeviceSettings, ChipSettings, EntrySettings, TimingSettings,
                       FirmwareSettings, LineFaultSettings, AnswerSettings, PortSettings}) {
        auto part = group();
        all.insert(all.end(), std::make_move_iterator(part.begin()),
                   std::make_move_iterator(part.end()));
    }
    return all;
}

}  // namespace

std::optional<ExpanderBusConfig> BusConfigOf(const RunOptions& run, std::string& error) {
    ExpanderBusConfig bus;
    const auto has = [&run](std::uint16_t a) {
        return std::any_of(run.expanders.begin(), run.expanders.end(),
                           [a](const ExpanderOption& e) { return e.address == a; });
    };
    for (const std::uint16_t a : run.expanderConflicts)
        if (!has(a))
            return error = "--expander-conflict " + std::to_string(a) + ": no expander there",
                   std::nullopt;
    for (const std::uint16_t a : run.expanderLate)
        if (!has(a))
            return error = "--expander-late " + std::to_string(a) + ": no expander there",
                   std::nullopt;
    for (const std::uint16_t a : run.expanderSilent)
        if (!has(a))
            return error = "--expander-silent " + std::to_string(a) + ": no expander there",
                   std::nullopt;
    for (const ExpanderOption& o : run.expanders) {
        ExpanderSpec e;
        e.address = o.address;
        e.late = std::find(run.expanderLate.begin(), run.expanderLate.end(), o.address) !=
                 run.expanderLate.end();
        e.silent = std::find(run.expanderSilent.begin(), run.expanderSilent.end(), o.address) !=
                   run.expanderSilent.end();
        e.device = run.device;
        e.device.deviceCode = o.code;
        pack::ImageSpec recipe;
        recipe.layout = run.device.layout;
        recipe.tag.format = o.version.size() > 4 ? 6 : 5;
        recipe.tag.deviceType = o.code;
        recipe.tag.version = o.version;
        recipe.tag.date = "2020-01-01";
        recipe.seed = o.address + 1u;
        auto made = pack::MakeImage(recipe);
        if (!made.error.empty()) {
            error = "--expanders " + std::to_string(o.address) + ": " + made.error;
            return std::nullopt;
        }
        e.device.flash = std::move(made.image);
        bus.expanders.push_back(e);
        if (std::find(run.expanderConflicts.begin(), run.expanderConflicts.end(), o.address) !=
            run.expanderConflicts.end()) {
            e.device.flash.clear();  // the other one: blank
            bus.expanders.push_back(std::move(e));
        }
    }
    return bus;
}

// Applies each key of a JSON object through the same table as the command line. Keys come in
// sorted order, not in the order of the file. The first bad key or value stops the loop, and the
// settings applied before it stay in run.
bool ApplyJson(const std::string& text, RunOptions& run, std::string& error) {
    // The last argument turns exceptions off, so broken JSON comes back as a discarded value,
    // tested on the next line. An array or a bare number parses well but has no keys, so it is
    // refused too.
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = "--config: not a JSON object";
        return false;
    }
    const auto settings = Settings();
    for (const auto& [key, value] : j.items()) {
        // s points into the table above, which must therefore live until the loop ends. "config"
        // itself is not in the table, so a JSON file that names another one fails with an unknown
        // key.
        const Setting* s = nullptr;
        for (const Setting& candidate : settings)
            if (key == candidate.name) s = &candidate;
        if (s == nullptr) {
            error = "--config: unknown key \"" + key + "\"";
            return false;
        }
        // Every value is turned into the text a user would have typed, so apply needs just one
        // form. true becomes "true" and 19 becomes "19"; a flag may also be given as 1 or 0.
        std::string v;
        if (value.is_string())
            v = value.get<std::string>();
        else if (value.is_boolean())
            v = value.get<bool>() ? "true" : "false";
        else if (value.is_number_integer())
            v = std::to_string(value.get<long long>());
        else {
            // Fractions end here, as do null, lists and objects. A version such as 1.06 must
            // therefore be written in quotes.
            error = "--config: \"" + key + "\" must be a string, a whole number or true/false";
            return false;
        }
        if (!s->apply(v, run, error)) return false;
    }
    return true;
}

OptionsResult ParseSimOptions(int argc, const char* const* argv) {
    OptionsResult out;
    CLI::App app{
        "isp-sim: a virtual device on a pseudo-terminal. Prints the port's path on the first "
        "line,\n"
        "then serves the device until killed (or, with --once, until it leaves ISP mode).\n"
        "Every option can also be a key of the JSON file given with --config; options win.\n"
        "Example: isp-sim --code 1 --layout 29636 --flash image.bin  then  isp /dev/pts/N AUTO "
        "--headless",
        "isp-sim"};
    app.set_version_flag("--version", "isp-sim " + std::string(kToolVersionText),
                         "print the version and exit");
    std::string config;
    app.add_option("--config", config, "JSON file with any of the settings below as keys")
        ->check(CLI::ExistingFile);
    const auto settings = Settings();
    std::vector<std::string> values(settings.size());
    std::vector<CLI::Option*> options(settings.size());
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const std::string name = std::string("--") + settings[i].name;
        if (settings[i].flag) {
            options[i] = app.add_flag(name, settings[i].help);
        } else {
            options[i] =
                app.add_option(name, values[i], settings[i].help)->type_name(settings[i].type);
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version print their text and end well; anything else
        // is named on one line.
        if (e.get_exit_code() == 0) {
            out.exitNow = true;
            out.exitCode = app.exit(e);
        } else {
            out.error = std::string(e.what()) + " (isp-sim --help)";
        }
        return out;
    }
    if (!config.empty()) {
        std::string error;
        auto text = ReadBounded(config, 64 * 1024, error);
        if (!text) {
            out.error = "--config: " + error;
            return out;
        }
        if (!ApplyJson(std::string(text->begin(), text->end()), out.run, out.error)) return out;
    }
    for (std::size_t i = 0; i < settings.size(); ++i) {
        if (options[i]->count() == 0) continue;
        const std::string v = settings[i].flag ? "true" : values[i];
        if (!settings[i].apply(v, out.run, out.error)) return out;
    }
    return out;
}

}  // namespace isp::sim
