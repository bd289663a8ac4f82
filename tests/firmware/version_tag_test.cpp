/*
 * Tests how a firmware version is recognised, by its 64-byte tag or, for classic images, by a
 * fingerprint. Tags are made with BuildVersionTag, some are then damaged byte by byte, and
 * ParseVersionTag must return either the full record or one fixed unknown result.
 * LookupFingerprint tries a second tag first and falls back to the table, which also decides the
 * clock. Reseal repairs the check byte after a change, so that a case can fail for its content and
 * not for its sum.
 */
#include <gtest/gtest.h>

#include "firmware/version_tag.h"
#include "tools/pack_lib.h"

namespace isp {
namespace {

// A refused build is reported as a test failure and replaced by zeros, so the caller goes on with
// a tag of format 0, which does not parse.
std::array<std::uint8_t, 64> Tag(TagFields f) {
    const auto t = BuildVersionTag(f);
    EXPECT_TRUE(t.has_value());
    return t.value_or(std::array<std::uint8_t, 64>{});
}

// The defaults describe a valid tag, so a test names just the field it is about. Language 255
// stands for no language given.
TagFields Fields(int format, std::uint16_t device = 61, std::string text = "",
                 LanguageIndex lang = 255, std::string version = "1.23") {
    TagFields f;
    f.format = format;
    f.deviceType = device;
    f.version = std::move(version);
    f.date = "2014-03-15";
    f.text = std::move(text);
    f.language = lang;
    return f;
}

// The text field has 32 characters and is filled up with blanks, which stay in the record text.
std::string Padded(std::string s) {
    s.resize(32, ' ');
    return s;
}

// Re-seals a tag after a test changed it, so only the change is judged.
void Reseal(std::array<std::uint8_t, 64>& t) {
    // Adds bytes a to b, both included, and keeps the low 8 bits of the sum.
    auto sum = [&](std::size_t a, std::size_t b) {
        unsigned s = 0;
        for (std::size_t i = a; i <= b; ++i) s += t[i];
        return static_cast<std::uint8_t>(s);
    };
    // The format byte decides which bytes are summed and where the result goes. None of the sums
    // reaches the text, so a changed text byte passes the check even without resealing. Formats 1
    // and 2 are left as they are.
    switch (t[0]) {
        case 3:
            t[50] = sum(1, 17);
            break;
        case 4:
            // Format 4 has its language in byte 50 and adds it to the sum, which is why the check
            // byte moves on to 51.
            t[51] = static_cast<std::uint8_t>(sum(1, 17) + t[50]);
            break;
        case 5:
            // The two-byte device type moves the later fields up by one, so the text starts at
            // byte 20 here, against byte 18 in format 3.
            t[52] = sum(0, 19);
            break;
        case 6:
            t[50] = sum(0, 17);
            break;
        default:
            break;
    }
}

struct ValidCase {
    const char* what;
    std::array<std::uint8_t, 64> tag;
    std::string text;  // record text
    std::uint16_t device;
    LanguageIndex language;
};

TEST(ParseVersionTag, ValidFormats) {
    // The two POLISH rows show when the text counts: language byte 4 is kept as it is, while 255
    // lets the name in the text decide and gives 0. Formats 1 and 2 carry no device type, so
    // theirs is 0.
    const std::vector<ValidCase> cases{
        {"format 1", Tag(Fields(1)), "1.23", 0, 255},
        {"format 2", Tag(Fields(2)), "1.23 2014-03-15", 0, 255},
        {"format 3, language from text", Tag(Fields(3, 61, "english")),
         "1.23 2014-03-15 " + Padded("english"), 61, 1},
        {"format 4 with byte 4 and POLISH text", Tag(Fields(4, 61, "POLISH", 4)),
         "1.23 2014-03-15 " + Padded("POLISH"), 61, 4},
        {"format 4 with byte 255 and POLISH text", Tag(Fields(4, 61, "POLISH", 255)),
         "1.23 2014-03-15 " + Padded("POLISH"), 61, 0},
        {"last name in list order wins", Tag(Fields(5, 61, "GREEK SLOVAK")),
         "1.23 2014-03-15 " + Padded("GREEK SLOVAK"), 61, 14},
        {"format 5, two-byte type", Tag(Fields(5, 262, "", 3)), "1.23 2014-03-15 " + Padded(""),
         262, 3},
        {"format 6", Tag(Fields(6, 262, "FREE TEXT", 255, "1.23.456")),
         "1.23.456 2014-03-15 " + Padded("FREE TEXT"), 262, 255},
        {"format 3 with device type 0", Tag(Fields(3, 0)), "1.23 2014-03-15 " + Padded(""), 0, 255},
    };
    for (const ValidCase& c : cases) {
        const ParsedTag p = ParseVersionTag(c.tag);
        EXPECT_EQ(KindOf(p.record), TagKind::Tagged) << c.what;
        EXPECT_EQ(RecordText(p.record), c.text) << c.what;
        EXPECT_EQ(p.deviceType, c.device) << c.what;
        EXPECT_EQ(p.language, c.language) << c.what;
        // The record's first byte holds the low byte of the device type: 262 gives 6. The full
        // number is available only in deviceType.
        EXPECT_EQ(p.record.byte1(1), c.tag[0] >= 3 ? (c.device & 0xFF) : 0) << c.what;
    }
}

TEST(ParseVersionTag, FormatFiveTypeBytesAndFormatSixShape) {
    auto t = Tag(Fields(5, 262));
    // The type is stored with its high byte first: 262 = 1 * 256 + 6.
    EXPECT_EQ(t[2], 1);
    EXPECT_EQ(t[3], 6);
    const ParsedTag p = ParseVersionTag(t);
    EXPECT_EQ(p.deviceType, 262);
    EXPECT_EQ(p.record.byte1(1), 6);

    const ParsedTag six = ParseVersionTag(Tag(Fields(6, 5, "", 255, "1.23.456")));
    // 8 characters of version, a blank, 10 of date, another blank and 32 of text make 52.
    EXPECT_EQ(RecordText(six.record).size(), 52u);
    EXPECT_EQ(RecordText(six.record).substr(0, 20), "1.23.456 2014-03-15 ");
}

TEST(ParseVersionTag, ZeroAsLastTextByte) {
    auto three = Tag(Fields(3, 61, "ABC"));
    // Byte 49 is the last text byte and lies outside the sum over bytes 1 to 17, so no reseal is
    // needed. The zero is accepted there and comes out as a blank.
    three[49] = 0;
    const ParsedTag p3 = ParseVersionTag(three);
    ASSERT_EQ(KindOf(p3.record), TagKind::Tagged);
    EXPECT_EQ(p3.record.at1(2 + 48), ' ');  // tag byte 49 is record character 50

    auto five = Tag(Fields(5, 61));
    // The text of format 5 runs from byte 20 to 51, so its last byte sits two places later than in
    // format 3.
    five[51] = 0;
    EXPECT_EQ(KindOf(ParseVersionTag(five).record), TagKind::Tagged);

    auto six = Tag(Fields(6, 61));
    six[49] = 0;  // format 6 has no such rule
    EXPECT_EQ(KindOf(ParseVersionTag(six).record), TagKind::Unknown);
}

struct BadCase {
    const char* what;
    std::array<std::uint8_t, 64> tag;
};

// Takes the tag by value, so calls can be nested and the original stays whole. With reseal false
// the old check byte remains, which tests the sum; with true the sum is right again and the
// content rule alone must reject the tag.
std::array<std::uint8_t, 64> With(std::array<std::uint8_t, 64> t, std::size_t at, std::uint8_t v,
                                  bool reseal) {
    t[at] = v;
    if (reseal) Reseal(t);
    return t;
}

TEST(ParseVersionTag, BrokenTagsGiveTheUnknownRecord) {
    const std::vector<BadCase> cases{
        {"format 0", With(Tag(Fields(3)), 0, 0, false)},
        {"format 7", With(Tag(Fields(3)), 0, 7, false)},
        {"format 1 bad check", With(Tag(Fields(1)), 5, 0, false)},
        {"format 1 no point", With(With(Tag(Fields(1)), 2, ',', false), 5, 0, false)},
        {"format 2 bad check", With(Tag(Fields(2)), 16, 1, false)},
        {"format 3 line feed in text", With(Tag(Fields(3)), 30, '\n', true)},
        {"format 3 bad check", With(Tag(Fields(3)), 50, 1, false)},
        {"format 3 date without dash", With(Tag(Fields(3)), 11, '/', true)},
        {"format 3 letter in version", With(Tag(Fields(3)), 3, 'x', true)},
        {"format 3 no blank after date", With(Tag(Fields(3)), 17, '_', true)},
        {"format 4 check ignores language change", With(Tag(Fields(4, 61, "", 2)), 50, 3, false)},
        {"format 5 bad check", With(Tag(Fields(5)), 52, 0, false)},
        {"format 5 control in text", With(Tag(Fields(5)), 20, 0x1F, true)},
        {"format 6 non-digit", With(Tag(Fields(6)), 12, '-', true)},
        {"format 6 bad check", With(Tag(Fields(6)), 50, 0, false)},
    };
    // A broken tag must give the same result whatever is wrong with it. No field already read,
    // such as the device type 61, may leak into the output.
    for (const BadCase& c : cases) {
        const ParsedTag p = ParseVersionTag(c.tag);
        EXPECT_EQ(KindOf(p.record), TagKind::Unknown) << c.what;
        EXPECT_EQ(RecordText(p.record), "unknown") << c.what;
        EXPECT_EQ(p.record.byte1(1), 0) << c.what;
        EXPECT_EQ(p.deviceType, 0) << c.what;
        EXPECT_EQ(p.language, 255) << c.what;
    }
}

TEST(LanguageFromText, LastNameWinsAndNoneLeavesTheLanguage) {
    LanguageIndex l = 7;
    LanguageFromText(MakeVersionRecord(0, TagKind::Tagged, "nothing here"), l);
    EXPECT_EQ(l, 7);
    // Bulgarian has index 24 and polish 0. Polish comes later in the text, yet 24 wins, so the
    // order of the language list decides and not the position in the text.
    LanguageFromText(MakeVersionRecord(0, TagKind::Tagged, "bulgarian and polish"), l);
    EXPECT_EQ(l, 24);
    LanguageFromText(MakeVersionRecord(0, TagKind::Tagged, "Ireland"), l);
    EXPECT_EQ(l, 10);
}

TEST(FingerprintTable, TheListedRows) {
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> rows{
        {0, 0x8201},      {300, 0x0537},    {21'197, 0x8100}, {36'640, 0x0100},
        {39'870, 0xFFFF}, {52'440, 0x0959}, {61'132, 0x8959}, {65'403, 0x0102}};
    for (const auto& [key, word] : rows) EXPECT_EQ(FingerprintVersion(key), word) << key;
    EXPECT_EQ(FingerprintTable().size(), 1081u);
    // Keys are distinct and every version appears once (also held at compile time).
    std::set<std::uint16_t> keys, words;
    for (const FingerprintRow& r : FingerprintTable()) {
        keys.insert(r.fingerprint);
        words.insert(r.versionWord);
    }
    // A set drops duplicates, so a size equal to the row count proves that no key and no version
    // word occurs twice.
    EXPECT_EQ(keys.size(), 1081u);
    EXPECT_EQ(words.size(), 1081u);
    EXPECT_EQ(FingerprintVersion(1), std::nullopt);
}

struct LookupCase {
    std::uint16_t fingerprint;
    TagKind kind;
    std::string text;
    bool clock24;
};

TEST(LookupFingerprint, Cases) {
    const std::vector<LookupCase> cases{
        {36'640, TagKind::Fingerprint, "1.00 12MHz", false},
        {0, TagKind::Fingerprint, "2.01 24MHz", true},
        {61'132, TagKind::Fingerprint, "9.59 24MHz", true},
        {39'870, TagKind::Prototype, "prototype", true},
        {1, TagKind::Unknown, "unknown", true},
    };
    const std::array<std::uint8_t, 64> noTag{};
    // Each case runs once without a second tag and once with 64 zeros, which is format 0 and
    // invalid. Both must fall back to the fingerprint.
    for (const LookupCase& c : cases) {
        for (const std::span<const std::uint8_t> second :
             {std::span<const std::uint8_t>(), std::span<const std::uint8_t>(noTag)}) {
            const FingerprintResult r = LookupFingerprint(second, c.fingerprint, 77);
            EXPECT_EQ(KindOf(r.record), c.kind) << c.fingerprint;
            EXPECT_EQ(RecordText(r.record), c.text) << c.fingerprint;
            EXPECT_EQ(r.clock24, c.clock24) << c.fingerprint;
            EXPECT_EQ(r.language, 255);
            // The device type is written only by the parse of a second tag.
            EXPECT_EQ(r.deviceType, second.empty() ? 77 : 0);
        }
    }
    // A valid second tag wins over the fingerprint; the clock stays 24 MHz.
    const auto second = Tag(Fields(3, 24, "GERMAN"));
    // Fingerprint 36,640 alone would report 12 MHz, as in the first case above, so a true clock24
    // shows that the table was not used.
    const FingerprintResult r = LookupFingerprint(second, 36'640);
    EXPECT_EQ(KindOf(r.record), TagKind::Tagged);
    EXPECT_EQ(r.deviceType, 24);
    EXPECT_EQ(r.language, 4);
    EXPECT_TRUE(r.clock24);
}

TEST(Fingerprint, OfAForcedClassicImage) {
    const LayoutInfo& l = *ClassifyLength(65'540);
    std::vector<std::uint8_t> image(l.imageLength, 0x11);
    ASSERT_TRUE(pack::ForceFingerprint(image, l, 52'440));
    // The fingerprint is computed over the last 128 bytes of the image, and the forced value must
    // come out of that same calculation.
    EXPECT_EQ(Fingerprint(std::span(image).last(128)), 52'440);
    const ImageVersion v = ReadImageVersion(image, l);
    EXPECT_EQ(RecordText(v.record), "9.59 12MHz");
    EXPECT_EQ(v.clock24, false);
}

TEST(BuildVersionTag, RefusesFieldsThatDoNotFit) {
    // Format 3 has one byte for the device type, so 300 is too large for it. Each of the following
    // calls also breaks a single rule on otherwise valid fields.
    EXPECT_FALSE(BuildVersionTag(Fields(3, 300)));
    EXPECT_FALSE(BuildVersionTag(Fields(5, 1, "line\nfeed")));
    EXPECT_FALSE(BuildVersionTag(Fields(5, 1, "", 255, "1.2")));
    EXPECT_FALSE(BuildVersionTag(Fields(7)));
    TagFields badDate = Fields(2);
    // Still ten characters long, so the separators are what must cause the refusal.
    badDate.date = "2014/03/15";
    EXPECT_FALSE(BuildVersionTag(badDate));
}

}  // namespace
}  // namespace isp
