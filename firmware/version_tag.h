// The 64-byte version tag that every firmware image carries (and that a
// device in ISP mode reports for the firmware in its flash), its six formats,
// the language names, and the fingerprint fallback for untagged classic
// images. Pure functions; no state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/layout_table.h"
#include "common/short_string.h"

namespace isp {

using VersionTag = std::span<const std::uint8_t, 64>;

// What a version record says about its version.
enum class TagKind : std::uint8_t { Prototype = 0, Unknown = 1, Fingerprint = 2, Tagged = 3 };

// Character 1: low byte of the device type (formats 3 to 6), else 0.
// Character 2: the TagKind. From character 3: the display text.
using VersionRecord = ShortString;

using LanguageIndex = std::uint8_t;
inline constexpr LanguageIndex kLanguageUnknown = 255;

// Searched in this order; the index is the position in the list.
inline constexpr std::array<std::string_view, 25> kLanguageNames{
    "POLISH",  "ENGLISH",   "UKRAINIAN", "RUSSIAN",    "GERMAN",    "SLOVAK",    "ITALIAN",
    "CZECH",   "HUNGARIAN", "DUTCH",     "IRELAND",    "NORWEGIAN", "DANISH",    "ICELANDIC",
    "GREEK",   "FRENCH",    "SPANISH",   "PORTUGUESE", "FINNISH",   "SLOVENIAN", "SWEDISH",
    "TURKISH", "ROMANIAN",  "ESTONIAN",  "BULGARIAN"};

VersionRecord MakeVersionRecord(std::uint8_t typeLow, TagKind kind, std::string_view text);
inline VersionRecord UnknownRecord() {
    return MakeVersionRecord(0, TagKind::Unknown, "unknown");
}
inline TagKind KindOf(const VersionRecord& r) {
    return static_cast<TagKind>(r.byte1(2));
}
// The display text (from character 3).
inline std::string_view RecordText(const VersionRecord& r) {
    return r.size() > 2 ? r.view().substr(2) : std::string_view();
}

struct ParsedTag {
    VersionRecord record = UnknownRecord();
    std::uint16_t deviceType = 0;
    LanguageIndex language = kLanguageUnknown;
};

// Parses a tag; a tag that breaks any rule of its format gives the unknown
// record, device type 0 and language 255.
ParsedTag ParseVersionTag(VersionTag tag);

// Sets `language` to the index of the last name (in list order) that occurs
// in the record, letters compared in upper case; leaves it when none occurs.
void LanguageFromText(const VersionRecord& record, LanguageIndex& language);

// The fingerprint of an untagged classic image: the two-byte check of its
// last 128 bytes, started from 155 and 69, as A * 256 + B.
std::uint16_t Fingerprint(std::span<const std::uint8_t> last128);

// A version word: major digit in bits 8-11, minor digits (BCD) in bits 0-7,
// bit 15 set for 24 MHz. 0xFFFF marks a prototype.
inline constexpr std::uint16_t kPrototypeWord = 0xFFFF;

struct FingerprintRow {
    std::uint16_t fingerprint;
    std::uint16_t versionWord;
};
inline constexpr std::size_t kFingerprintRows = 1081;

// The whole table, sorted by fingerprint.
const std::array<FingerprintRow, kFingerprintRows>& FingerprintTable();
std::optional<std::uint16_t> FingerprintVersion(std::uint16_t fingerprint);

struct FingerprintResult {
    VersionRecord record = UnknownRecord();
    std::uint16_t deviceType = 0;
    LanguageIndex language = kLanguageUnknown;
    bool clock24 = true;
};

// Names the version of an untagged classic image: a valid second tag (0 or 64
// bytes) wins; otherwise the fingerprint is looked up. `deviceType` is the
// caller's value, changed only by the parse of a second tag.
FingerprintResult LookupFingerprint(std::span<const std::uint8_t> secondTag,
                                    std::uint16_t fingerprint, std::uint16_t deviceType = 0);

// The version of a loaded image: its tag, and for the classic layouts, when
// the tag is not valid, the second tag or the fingerprint of its last 128
// bytes. `clock24` is set only when that fallback ran. `image` holds at least
// the layout's N bytes.
struct ImageVersion {
    VersionRecord record = UnknownRecord();
    std::uint16_t deviceType = 0;
    LanguageIndex language = kLanguageUnknown;
    std::optional<bool> clock24;
};
ImageVersion ReadImageVersion(std::span<const std::uint8_t> image, const LayoutInfo& layout);

// What a tag is made from (isp-pack, the virtual device, tests).
struct TagFields {
    int format = 5;                             // 1 to 6
    std::uint16_t deviceType = 0;               // formats 3 and 4: 0 to 255
    std::string version = "1.00";               // "d.dd"; format 6 also "d.dd.ddd"
    std::string date = "2000-01-01";            // "dddd-dd-dd"
    std::string text;                           // free text, cut or filled with blanks to 32
    LanguageIndex language = kLanguageUnknown;  // formats 4, 5, 6
};

// A valid tag of the given format, or nothing when a field does not fit it
// (a wrong shape of version or date, a control character in the text, a
// device type too large for formats 3 and 4). Unused bytes are 0.
std::optional<std::array<std::uint8_t, 64>> BuildVersionTag(const TagFields& fields);

}  // namespace isp
