#include "firmware/version_tag.h"

#include <algorithm>

#include "common/check_sums.h"

namespace isp {

namespace {

bool IsDigit(std::uint8_t b) {
    return b >= '0' && b <= '9';
}
// Refuses control codes alone; bytes from 128 up pass, so accented letters of 8-bit character sets
// are allowed.
bool IsTextByte(std::uint8_t b) {
    return b >= 32;
}

// Shape of the version field "d.dd" at `at`.
bool VersionAt(const std::array<std::uint8_t, 64>& t, std::size_t at) {
    return IsDigit(t[at]) && t[at + 1] == '.' && IsDigit(t[at + 2]) && IsDigit(t[at + 3]);
}

// Shape of the date field "dddd-dd-dd" at `at`.
bool DateAt(const std::array<std::uint8_t, 64>& t, std::size_t at) {
    // Checks the shape and not the calendar: a month of 99 passes.
    for (std::size_t i = 0; i < 10; ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? t[at + i] != '-' : !IsDigit(t[at + i])) return false;
    }
    return true;
}

// The field is 32 bytes long, so at may be at most 32.
bool TextAt(const std::array<std::uint8_t, 64>& t, std::size_t at) {
    return std::all_of(t.begin() + static_cast<std::ptrdiff_t>(at),
                       t.begin() + static_cast<std::ptrdiff_t>(at + 32), IsTextByte);
}

// Sum of bytes first..last, modulo 256.
// The shape formats 3, 4 and 5 share from `at`: version, blank, date, blank,
// 32 text bytes.
bool VersionDateTextAt(const std::array<std::uint8_t, 64>& t, std::size_t at) {
    return VersionAt(t, at) && t[at + 4] == ' ' && DateAt(t, at + 5) && t[at + 15] == ' ' &&
           TextAt(t, at + 16);
}

// Both ends are included, and the total is cut to its low byte. For "1.23" in bytes 1 to 4 the sum
// is 0x31 + 0x2E + 0x32 + 0x33 = 0xC4.
std::uint8_t SumOf(const std::array<std::uint8_t, 64>& t, std::size_t first, std::size_t last) {
    unsigned s = 0;
    for (std::size_t i = first; i <= last; ++i) s += t[i];
    return static_cast<std::uint8_t>(s);
}

// The view points into t, so the caller must copy it before t goes out of scope.
std::string_view Bytes(const std::array<std::uint8_t, 64>& t, std::size_t first, std::size_t last) {
    return {reinterpret_cast<const char*>(t.data()) + first, last - first + 1};
}

}  // namespace

// Puts two header bytes, the low byte of the device type and the kind, in front of the text.
VersionRecord MakeVersionRecord(std::uint8_t typeLow, TagKind kind, std::string_view text) {
    VersionRecord r;
    r.push_back(static_cast<char>(typeLow));
    r.push_back(static_cast<char>(kind));
    r.append(text);
    return r;
}

// Checks a tag against its format's shape and checksum and turns it into a record. Any mismatch
// returns out as it was constructed, because its fields are not set until after the switch.
ParsedTag ParseVersionTag(VersionTag tag) {
    ParsedTag out;
    // Works on a copy, since the blank substitution below changes a byte.
    std::array<std::uint8_t, 64> t{};
    std::copy(tag.begin(), tag.end(), t.begin());
    const std::uint8_t format = t[0];
    if (format < 1 || format > 6) return out;

    // A 0 in the last free-text byte reads as a blank.
    if ((format == 3 || format == 4) && t[49] == 0) t[49] = ' ';
    // Must come before the text check, which refuses a 0. It cannot upset the checksum, because
    // the sums of formats 3 to 5 stop before the free text.
    if (format == 5 && t[51] == 0) t[51] = ' ';

    std::uint16_t deviceType = 0;
    std::uint8_t languageByte = kLanguageUnknown;
    std::string text;
    switch (format) {
        case 1:
            // The checksum covers the four version characters and leaves out the format byte.
            if (!VersionAt(t, 1) || t[5] != SumOf(t, 1, 4)) return out;
            text = Bytes(t, 1, 4);
            break;
        case 2:
            if (!VersionAt(t, 1) || t[5] != ' ' || !DateAt(t, 6) || t[16] != SumOf(t, 1, 15))
                return out;
            text = Bytes(t, 1, 15);
            break;
        case 3:
        case 4: {
            if (!VersionDateTextAt(t, 2)) return out;
            // Format 4 puts the language at 50 and moves the checksum to 51, with the language
            // added in. The cast keeps the total to one byte: 0xF0 + 0x20 is 0x110 and must
            // compare as 0x10.
            const bool ok = format == 3
                                ? t[50] == SumOf(t, 1, 17)
                                : t[51] == static_cast<std::uint8_t>(SumOf(t, 1, 17) + t[50]);
            if (!ok) return out;
            deviceType = t[1];
            if (format == 4) languageByte = t[50];
            text = Bytes(t, 2, 49);
            break;
        }
        case 5:
            // Here the checksum starts at byte 0, so it also covers the format, the language and
            // both device type bytes; it ends with the blank before the text.
            if (!VersionDateTextAt(t, 4) || t[52] != SumOf(t, 0, 19)) return out;
            // The device type is stored high byte first: 0x01 0x2C is 300.
            deviceType = static_cast<std::uint16_t>(t[2] << 8 | t[3]);
            languageByte = t[1];
            text = Bytes(t, 4, 51);
            break;
        case 6: {
            // Bytes 4 to 9 are the version digits and 10 to 17 the date digits, stored without
            // separators.
            for (std::size_t i = 4; i <= 17; ++i)
                if (!IsDigit(t[i])) return out;
            if (!TextAt(t, 18) || t[50] != SumOf(t, 0, 17)) return out;
            deviceType = static_cast<std::uint16_t>(t[2] << 8 | t[3]);
            languageByte = t[1];
            const auto c = [&](std::size_t i) { return static_cast<char>(t[i]); };
            // Puts the separators back so that the record reads like those of the other formats,
            // with a three-digit build: 123045 becomes "1.23.045", and the eight date digits get
            // their dashes.
            text = {c(4),  '.',   c(5),  c(6), '.',   c(7),  c(8), c(9),  ' ',   c(10),
                    c(11), c(12), c(13), '-',  c(14), c(15), '-',  c(16), c(17), ' '};
            text += Bytes(t, 18, 49);
            break;
        }
        default:
            return out;
    }

    // The record has room for the low byte alone (300 gives 0x2C); the full type goes into
    // out.deviceType. Formats 1 and 2 carry no type and give 0.
    const auto typeLow = static_cast<std::uint8_t>(format >= 3 ? deviceType & 0xFF : 0);
    out.record = MakeVersionRecord(typeLow, TagKind::Tagged, text);
    out.deviceType = deviceType;
    // Format 3 has no language byte, so the language is looked for in the text. Later formats fall
    // back to the text when their byte says unknown; formats 1 and 2 leave the language at its
    // initial value.
    if (format == 3) {
        LanguageFromText(out.record, out.language);
    } else if (format >= 4) {
        out.language = languageByte;
        if (languageByte == kLanguageUnknown) LanguageFromText(out.record, out.language);
    }
    return out;
}

// Looks for each language name anywhere in the record, ignoring the case of the letters a to z.
// The position in kLanguageNames becomes the index, so the order of that table matters. When
// several names occur the last one in the table wins; when none does, language is left as it was.
void LanguageFromText(const VersionRecord& record, LanguageIndex& language) {
    std::string upper(record.view());
    for (char& ch : upper)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    for (std::size_t i = 0; i < kLanguageNames.size(); ++i)
        if (upper.find(kLanguageNames[i]) != std::string::npos)
            language = static_cast<LanguageIndex>(i);
}

// The first check byte goes into the high half: 0x8F and 0x20 give 0x8F20, which is 36,640. The
// table's keys are compared with this value, so the seed and the byte order must not change.
std::uint16_t Fingerprint(std::span<const std::uint8_t> last128) {
    const CheckPair s = TwoByteCheck(last128, CheckPair{155, 69});
    return static_cast<std::uint16_t>(s.c1 << 8 | s.c2);
}

// ---- Fingerprint table --------------------------------------------------------
//
// The classic boot loaders' firmware of versions 1.00 to 9.59 (minor parts 00
// to 59 only), at 12 and at 24 MHz: 1,080 versions, plus one prototype key.
// Seven versions have the fixed keys listed first. Every other version gets
// its key by the rule
//     index = 540 * clock + 60 * (major - 1) + minor   (clock 0 = 12 MHz, 1 = 24 MHz)
//     key   = (40503 * index + 0x2F1B) mod 65536
// 40503 is odd, so the rule gives every index its own key; the constants were
// chosen so that no version's rule key meets a fixed key. The static_asserts
// below hold the table to this: 1,081 distinct keys covering every version.

namespace {

// Packs a version into 16 bits: the clock in bit 15, the major digit from bit 8, then the two
// minor digits in four bits each. Version 9.59 at 24 MHz is 0x8959, so the hex form can be read
// directly.
constexpr std::uint16_t VersionWord(unsigned clock24, unsigned major, unsigned minor) {
    return static_cast<std::uint16_t>(clock24 << 15 | major << 8 | (minor / 10) << 4 | minor % 10);
}

// Words are in the form of VersionWord: key 300 stands for 0x0537, version 5.37 at 12 MHz.
constexpr std::array<FingerprintRow, 8> kFixedKeys{{
    {0, 0x8201},
    {300, 0x0537},
    {21'197, 0x8100},
    {36'640, 0x0100},
    {39'870, kPrototypeWord},
    {52'440, 0x0959},
    {61'132, 0x8959},
    {65'403, 0x0102},
}};

// Copies the fixed rows, then adds a rule key for each version that has none: 8 + 1,080 - 7 =
// 1,081 rows. Version 1.01 at 12 MHz, for example, has index 1 and key 40,503 + 12,059 = 52,562.
constexpr std::array<FingerprintRow, kFingerprintRows> BuildTable() {
    std::array<FingerprintRow, kFingerprintRows> t{};
    std::size_t n = 0;
    for (const FingerprintRow& r : kFixedKeys) t[n++] = r;
    for (unsigned clock = 0; clock < 2; ++clock) {
        for (unsigned major = 1; major <= 9; ++major) {
            for (unsigned minor = 0; minor < 60; ++minor) {
                const std::uint16_t word = VersionWord(clock, major, minor);
                bool fixed = false;
                // Without this test the seven fixed versions would appear a second time under
                // their rule keys.
                for (const FingerprintRow& r : kFixedKeys) fixed = fixed || r.versionWord == word;
                if (fixed) continue;
                const unsigned index = 540 * clock + 60 * (major - 1) + minor;
                const auto key = static_cast<std::uint16_t>((40503u * index + 0x2F1Bu) & 0xFFFFu);
                // The bound keeps the write inside the array should the row count ever be set too
                // small; EveryVersionOnce then fails the build because versions are absent.
                if (n < t.size()) t[n++] = {key, word};
            }
        }
    }
    // FingerprintVersion searches by halving and KeysDistinct compares neighbours; both rely on
    // this order.
    std::sort(t.begin(), t.end(), [](const FingerprintRow& a, const FingerprintRow& b) {
        return a.fingerprint < b.fingerprint;
    });
    return t;
}

constexpr std::array<FingerprintRow, kFingerprintRows> kTable = BuildTable();

constexpr bool KeysDistinct() {
    // Requires strictly rising keys, which catches duplicates and a wrong order in one pass.
    for (std::size_t i = 1; i < kTable.size(); ++i)
        if (kTable[i - 1].fingerprint >= kTable[i].fingerprint) return false;
    return true;
}

// Undoes VersionWord for each row and counts it at its rule index. Exactly one hit per slot and
// one prototype also pin the table to 1,081 rows.
constexpr bool EveryVersionOnce() {
    std::array<int, 1080> seen{};
    int prototypes = 0;
    for (const FingerprintRow& r : kTable) {
        const unsigned w = r.versionWord;
        // Tested first, because the prototype's word is a mark of its own and is not to be counted
        // as a version.
        if (w == kPrototypeWord) {
            ++prototypes;
            continue;
        }
        const unsigned major = (w >> 8) & 0xF, tens = (w >> 4) & 0xF, ones = w & 0xF;
        // Rejects malformed words before they are used as an index. What passes lies in 0 to
        // 1,079: 0x8959 gives 540 + 480 + 50 + 9 = 1,079, the last slot.
        if ((w & 0x7000) != 0 || major < 1 || major > 9 || tens > 5 || ones > 9) return false;
        ++seen[540 * (w >> 15) + 60 * (major - 1) + 10 * tens + ones];
    }
    for (const int count : seen)
        if (count != 1) return false;
    return prototypes == 1;
}

static_assert(KeysDistinct(), "fingerprint keys must be distinct");
static_assert(EveryVersionOnce(), "every version at both clocks exactly once, one prototype");

char DigitOf(unsigned x) {
    // Keeps the lowest four bits, so callers can pass a shifted word without removing the digits
    // or the clock bit above.
    x &= 0xF;
    return x <= 9 ? static_cast<char>('0' + x) : '?';
}

}  // namespace

const std::array<FingerprintRow, kFingerprintRows>& FingerprintTable() {
    return kTable;
}

std::optional<std::uint16_t> FingerprintVersion(std::uint16_t fingerprint) {
    const auto it = std::lower_bound(
        kTable.begin(), kTable.end(), fingerprint,
        [](const FingerprintRow& r, std::uint16_t k) { return r.fingerprint < k; });
    // lower_bound stops at the first key that is not smaller, which may be a different one, so
    // equality has to be checked.
    if (it == kTable.end() || it->fingerprint != fingerprint) return std::nullopt;
    return it->versionWord;
}

// A valid second tag wins over the fingerprint.
FingerprintResult LookupFingerprint(std::span<const std::uint8_t> secondTag,
                                    std::uint16_t fingerprint, std::uint16_t deviceType) {
    FingerprintResult out;
    out.deviceType = deviceType;
    if (secondTag.size() == 64) {
        const ParsedTag p = ParseVersionTag(secondTag.first<64>());
        // Set before the kind is tested: the caller's device type survives when secondTag is not
        // 64 bytes long, and otherwise the parsed one replaces it, even if no tag was found.
        out.deviceType = p.deviceType;
        if (KindOf(p.record) == TagKind::Tagged) {
            out.record = p.record;
            out.language = p.language;
            return out;
        }
    }
    const auto word = FingerprintVersion(fingerprint);
    if (!word) {
        out.record = UnknownRecord();
    } else if (*word == kPrototypeWord) {
        out.record = MakeVersionRecord(0, TagKind::Prototype, "prototype");
    } else {
        // Word 0x8959 becomes "9.59 24MHz": the digits come from the three lower groups of four
        // bits and the clock from bit 15.
        const unsigned w = *word;
        std::string text{DigitOf(w >> 8), '.', DigitOf(w >> 4), DigitOf(w)};
        out.clock24 = (w & 0x8000) != 0;
        text += out.clock24 ? " 24MHz" : " 12MHz";
        out.record = MakeVersionRecord(0, TagKind::Fingerprint, text);
    }
    return out;
}

ImageVersion ReadImageVersion(std::span<const std::uint8_t> image, const LayoutInfo& layout) {
    ImageVersion out;
    const std::size_t n = layout.imageLength;
    // An image shorter than its layout gives an empty result; the fixed offsets below would
    // otherwise reach outside it.
    if (image.size() < n) return out;
    const ParsedTag tag = ParseVersionTag(image.subspan(layout.tagOffset).first<64>());
    out.record = tag.record;
    out.deviceType = tag.deviceType;
    out.language = tag.language;
    if (layout.group != LayoutGroup::Classic || KindOf(tag.record) == TagKind::Tagged) return out;

    // For a 32,768-byte image the second tag is looked for at 32,576 and the fingerprint covers
    // 32,640 to the end, which includes the place of the ordinary tag at 32,704.
    const FingerprintResult r = LookupFingerprint(
        image.subspan(n - 192, 64), Fingerprint(image.subspan(n - 128, 128)), out.deviceType);
    out.record = r.record;
    out.deviceType = r.deviceType;
    out.language = r.language;
    out.clock24 = r.clock24;
    return out;
}

// ---- Building tags ------------------------------------------------------------

std::optional<std::array<std::uint8_t, 64>> BuildVersionTag(const TagFields& f) {
    // Starts from zeros, so bytes that a format does not use stay 0.
    std::array<std::uint8_t, 64> t{};
    // Copies without a length check, so the version, date and text must have been checked or
    // brought to size before they are put.
    const auto put = [&](std::size_t at, std::string_view s) {
        std::copy(s.begin(), s.end(), t.begin() + static_cast<std::ptrdiff_t>(at));
    };
    const auto versionOk = [](std::string_view v) {
        return v.size() == 4 && IsDigit(static_cast<std::uint8_t>(v[0])) && v[1] == '.' &&
               IsDigit(static_cast<std::uint8_t>(v[2])) && IsDigit(static_cast<std::uint8_t>(v[3]));
    };
    const auto dateOk = [](std::string_view d) {
        if (d.size() != 10) return false;
        for (std::size_t i = 0; i < 10; ++i)
            if ((i == 4 || i == 7) ? d[i] != '-' : !IsDigit(static_cast<std::uint8_t>(d[i])))
                return false;
        return true;
    };
    // Cut or padded to exactly 32 characters; blanks are used because a 0 would fail the text
    // check on reading.
    std::string text = f.text.substr(0, std::min<std::size_t>(f.text.size(), 32));
    text.resize(32, ' ');
    if (!std::all_of(text.begin(), text.end(),
                     [](char c) { return IsTextByte(static_cast<std::uint8_t>(c)); }))
        return std::nullopt;
    // The date is required for all formats, including format 1, which does not store it.
    if (!dateOk(f.date)) return std::nullopt;

    const auto putVersionDateText = [&](std::size_t at) {
        put(at, f.version);
        t[at + 4] = ' ';
        put(at + 5, f.date);
        t[at + 15] = ' ';
        put(at + 16, text);
    };
    t[0] = static_cast<std::uint8_t>(f.format);
    switch (f.format) {
        case 1:
            if (!versionOk(f.version)) return std::nullopt;
            put(1, f.version);
            t[5] = SumOf(t, 1, 4);
            return t;
        case 2:
            if (!versionOk(f.version)) return std::nullopt;
            put(1, f.version);
            t[5] = ' ';
            put(6, f.date);
            t[16] = SumOf(t, 1, 15);
            return t;
        case 3:
        case 4:
            // Formats 3 and 4 hold the device type in one byte, so larger codes are refused
            // instead of being cut.
            if (!versionOk(f.version) || f.deviceType > 255) return std::nullopt;
            t[1] = static_cast<std::uint8_t>(f.deviceType);
            putVersionDateText(2);
            if (f.format == 3) {
                t[50] = SumOf(t, 1, 17);
            } else {
                t[50] = f.language;
                t[51] = static_cast<std::uint8_t>(SumOf(t, 1, 17) + t[50]);
            }
            return t;
        case 5:
            if (!versionOk(f.version)) return std::nullopt;
            t[1] = f.language;
            t[2] = static_cast<std::uint8_t>(f.deviceType >> 8);
            t[3] = static_cast<std::uint8_t>(f.deviceType);
            putVersionDateText(4);
            // Computed last, as it covers the header bytes, version and date written above.
            t[52] = SumOf(t, 0, 19);
            return t;
        case 6: {
            // "d.dd" counts as build 000; "d.dd.ddd" gives all six digits.
            std::string digits;
            // Version "1.23" is stored as 123000 and "1.23.045" as 123045, so a short version
            // reads back with build 000.
            if (versionOk(f.version)) {
                digits = {f.version[0], f.version[2], f.version[3], '0', '0', '0'};
            } else if (f.version.size() == 8 && versionOk(f.version.substr(0, 4)) &&
                       f.version[4] == '.' &&
                       std::all_of(f.version.begin() + 5, f.version.end(),
                                   [](char c) { return IsDigit(static_cast<std::uint8_t>(c)); })) {
                digits = {f.version[0], f.version[2], f.version[3],
                          f.version[5], f.version[6], f.version[7]};
            } else {
                return std::nullopt;
            }
            t[1] = f.language;
            t[2] = static_cast<std::uint8_t>(f.deviceType >> 8);
            t[3] = static_cast<std::uint8_t>(f.deviceType);
            put(4, digits);
            // Takes the year, month and day around the dashes; dateOk has already fixed their
            // positions.
            put(10, f.date.substr(0, 4) + f.date.substr(5, 2) + f.date.substr(8, 2));
            put(18, text);
            t[50] = SumOf(t, 0, 17);
            return t;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace isp
