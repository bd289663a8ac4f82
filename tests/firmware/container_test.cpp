#include <gtest/gtest.h>

#include <fstream>

#include "common/check_sums.h"
#include "firmware/container.h"
#include "tests/support/firmware_fixture.h"

namespace isp {
namespace {

using test::Container;
using test::Image;

std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t fill = 0) {
    return std::vector<std::uint8_t>(n, fill);
}

// Grows the vector when the write would pass its end, and the gap is filled with zeros. A case
// that depends on the exact file size must therefore place its bytes so that they fit.
void Put(std::vector<std::uint8_t>& v, std::size_t at, std::span<const std::uint8_t> what) {
    if (v.size() < at + what.size()) v.resize(at + what.size());
    std::copy(what.begin(), what.end(), v.begin() + static_cast<std::ptrdiff_t>(at));
}

// Writes a payload header: 16 marker bytes, then the length with its lowest byte first. 6,475 is
// 0x194B and is stored as 4B 19 00 00. The payload itself starts 20 bytes after the marker's first
// byte.
void PutMarker(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t length) {
    Put(v, at, kPayloadMarker);
    const std::array<std::uint8_t, 4> l{
        static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
        static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    Put(v, at + 16, l);
}

TEST(Checks, KnownValues) {
    const std::string_view s = "123456789";
    const std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(s.data()),
                                          s.size());
    EXPECT_EQ(Crc32(b), 0x0376E6E7u);  // the published check value of CRC-32/MPEG-2
    // One step by hand: A = rol(155) + 0 + 9, B = rol((69 + 91) ^ 0).
    const CheckPair one = TwoByteCheck(std::array<std::uint8_t, 1>{0}, CheckPair{155, 69});
    // 155 rotated left by one bit is 55, and adding 9 gives 64. The cast drops the carry out of
    // the byte.
    EXPECT_EQ(one.c1, static_cast<std::uint8_t>(((155 << 1) | (155 >> 7)) + 9));
    EXPECT_EQ(one.c2, Rotl8(static_cast<std::uint8_t>(69 + 91)));
}

TEST(Container, EveryLayoutRoundTrips) {
    // One buffer of the full image size serves all layouts, so after a short layout its tail may
    // still hold older bytes. The comparison below covers just the length of the plain image.
    std::vector<std::uint8_t> image(kFirmwareImageSize);
    for (const LayoutInfo& l : kLayouts) {
        const auto plain = Image(l.payloadLength, 61);
        const auto source = ScrambleImage(plain);
        ASSERT_EQ(source.size(), l.payloadLength);
        // Without this check a scrambler that changed nothing would pass the round trip too.
        EXPECT_NE(std::vector(source.begin(), source.begin() + 64),
                  std::vector(plain.begin(), plain.begin() + 64));
        ASSERT_TRUE(UnscrambleAndCheck(source, l, image)) << l.payloadLength;
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), image.begin())) << l.payloadLength;
    }
}

TEST(Container, AnyFlippedByteOfImageOrChecksumFails) {
    const LayoutInfo& l = *ClassifyLength(6'475);
    const auto source = ScrambleImage(Image(l.payloadLength, 262));
    std::vector<std::uint8_t> image(l.imageLength);
    // Each pass starts from a fresh copy, so exactly one bit differs from the good source. The
    // smallest change at any position, the checksum included, must be caught.
    for (std::size_t i = 0; i < source.size(); ++i) {
        auto bad = source;
        bad[i] ^= 0x01;
        EXPECT_FALSE(UnscrambleAndCheck(bad, l, image)) << "byte " << i;
    }
}

TEST(Container, ShortSourceFailsWithoutWriting) {
    const LayoutInfo& l = *ClassifyLength(32'772);
    auto source = ScrambleImage(Image(l.payloadLength, 0, "1.00", "", 1));
    // One byte less than the layout needs. The 0xEE fill then shows that the length is checked
    // before the first byte is written to the image.
    source.pop_back();
    std::vector<std::uint8_t> image(l.imageLength, 0xEE);
    EXPECT_FALSE(UnscrambleAndCheck(source, l, image));
    EXPECT_EQ(image, std::vector<std::uint8_t>(l.imageLength, 0xEE));
}

TEST(Container, ClassifyKnowsExactlyTheTable) {
    EXPECT_NE(ClassifyLength(32'772), nullptr);
    EXPECT_EQ(ClassifyLength(32'773), nullptr);
    EXPECT_EQ(ClassifyLength(0), nullptr);
    EXPECT_EQ(ClassifyLength(0xFFFFFFFFu), nullptr);
    // Compares addresses, so the result must point at the table row itself. Two rows with the same
    // length would also fail here, because the lookup could return just one of them.
    for (const LayoutInfo& l : kLayouts) EXPECT_EQ(ClassifyLength(l.payloadLength), &l);
}

// ---- Finding payloads ----

struct FindCase {
    const char* what;
    std::vector<std::uint8_t> file;
    // Number of the wanted payload, counted from 1; the case with 0 must find nothing.
    std::uint32_t k;
    bool found;
    // Offset of the first payload byte, just after the 20-byte header. Position and length are
    // compared only when found is true.
    std::uint64_t position;
    std::uint32_t length;
};

std::vector<FindCase> FindCases() {
    std::vector<FindCase> cases;
    {
        auto f = Bytes(kMinScanStart + 100);
        PutMarker(f, kMinScanStart, 29'636);
        cases.push_back({"marker at the scan start", f, 1, true, kMinScanStart + 20, 29'636});
    }
    {
        auto f = Bytes(kMinScanStart + 100);
        // Just 15 of the 16 marker bytes lie at or after the scan start, so there is no complete
        // marker to match.
        PutMarker(f, kMinScanStart - 1, 29'636);
        cases.push_back({"marker one byte before the scan start", f, 1, false, 0, 0});
    }
    {
        auto f = Bytes(kMinScanStart + 200);
        // A marker with length 0 does not count as a payload. The search goes on behind it, and k
        // = 1 yields the header at +50, whose payload starts at +70.
        PutMarker(f, kMinScanStart + 3, 0);
        PutMarker(f, kMinScanStart + 50, 6'475);
        cases.push_back({"zero length passed over", f, 1, true, kMinScanStart + 70, 6'475});
    }
    {
        // Marker's last byte at size - 9: its length is still read.
        auto f = Bytes(kMinScanStart + 100);
        // The header occupies size - 24 to size - 5, which leaves four payload bytes although the
        // length says 6,475. Finding does not check that the payload fits; loading reports that as
        // a short read.
        PutMarker(f, f.size() - 24, 6'475);
        cases.push_back({"marker ending 9 bytes before the end", f, 1, true, f.size() - 4, 6'475});
    }
    {
        auto f = Bytes(kMinScanStart + 100);
        PutMarker(f, f.size() - 23, 6'475);  // last marker byte at size - 8
        cases.push_back({"marker ending 8 bytes before the end", f, 1, false, 0, 0});
    }
    {
        auto f = Bytes(kMinScanStart + 100);
        // The first payload runs from +30 to +50, exactly where the second marker begins. A search
        // resuming even one byte later would miss it.
        PutMarker(f, kMinScanStart + 10, 20);
        PutMarker(f, kMinScanStart + 50, 30);
        cases.push_back({"second payload counted from the first one's end", f, 2, true,
                         kMinScanStart + 70, 30});
        cases.push_back({"k + 1 of a two-payload file", f, 3, false, 0, 0});
    }
    {
        // A marker inside a payload that is skipped by length is never seen.
        auto f = Bytes(kMinScanStart + 300);
        // The first payload covers +20 to +120, so the marker at +40 is payload data. The search
        // resumes at +120 and takes the marker at +150 as number 2.
        PutMarker(f, kMinScanStart, 100);
        PutMarker(f, kMinScanStart + 40, 7);
        PutMarker(f, kMinScanStart + 150, 9);
        cases.push_back({"marker inside a skipped payload", f, 2, true, kMinScanStart + 170, 9});
    }
    {
        auto f = Bytes(kMinScanStart + 100);
        // The end of this payload needs 64-bit arithmetic: in 32 bits the sum would wrap to
        // kMinScanStart + 19 and lead the search back into the file.
        PutMarker(f, kMinScanStart, 0xFFFFFFFFu);
        cases.push_back({"absurd length, the next payload is past any file", f, 2, false, 0, 0});
    }
    cases.push_back({"file shorter than the scan start", Bytes(1000), 1, false, 0, 0});
    cases.push_back({"empty file", {}, 1, false, 0, 0});
    {
        auto f = Bytes(kMinScanStart + 100);
        PutMarker(f, kMinScanStart, 6'475);
        cases.push_back({"payload 0 does not exist", f, 0, false, 0, 0});
    }
    return cases;
}

TEST(FindPayload, Cases) {
    for (const FindCase& c : FindCases()) {
        MemoryReader r(c.file);
        const PayloadLocation p = FindPayload(r, ScanStart(r), c.k);
        // Compares only found against not found, so a case does not say which other status it
        // expects.
        EXPECT_EQ(p.status == FindStatus::Found, c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(p.position, c.position) << c.what;
            EXPECT_EQ(p.length, c.length) << c.what;
        }
    }
}

TEST(FindPayload, ReadsAFileThroughItsBuffer) {
    // Payloads spread over several buffer fills, found by a real file reader.
    const auto exe = Container({Image(29'636, 1), Image(2'145'860, 2), Image(6'475, 3)}, 400'000);
    test::TempFile f(exe);
    auto reader = OpenFileReader(f.path());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->Size(), exe.size());
    std::vector<std::uint8_t> image(kFirmwareImageSize);
    // Each k searches again from the scan start, so the result does not depend on the search
    // before it. The image buffer is reused, with room for the largest layout.
    for (std::uint32_t k = 1; k <= 3; ++k) {
        const PayloadLocation p = FindPayload(*reader, ScanStart(*reader), k);
        ASSERT_EQ(p.status, FindStatus::Found);
        const LayoutInfo* layout = nullptr;
        EXPECT_EQ(LoadPayload(*reader, p, image, layout), LoadStatus::Ok);
    }
    EXPECT_EQ(FindPayload(*reader, ScanStart(*reader), 4).status, FindStatus::Missing);
    EXPECT_EQ(OpenFileReader(f.path() + ".missing"), nullptr);
}

TEST(LoadPayload, Failures) {
    const auto good = Container({Image(32'772, 0, "1.00", "", 1)});
    std::vector<std::uint8_t> image(kFirmwareImageSize, 0xEE);
    const LayoutInfo* layout = nullptr;

    {
        MemoryReader r(good);
        const auto p = FindPayload(r, ScanStart(r), 1);
        EXPECT_EQ(LoadPayload(r, p, image, layout), LoadStatus::Ok);
        // The pointer now holds a real row, so the null expected after the next failure proves
        // that LoadPayload resets it.
        EXPECT_EQ(layout, ClassifyLength(32'772));
    }
    {
        // Length 32773: the image is not read at all.
        auto bad = good;
        // 32,772 is 0x8004 and its low byte is stored first, so changing 04 to 05 makes the length
        // 32,773, which no layout has.
        bad[kMinScanStart + 16] = 0x05;
        std::fill(image.begin(), image.end(), 0xEE);
        MemoryReader r(bad);
        const auto p = FindPayload(r, ScanStart(r), 1);
        EXPECT_EQ(p.length, 32'773u);
        EXPECT_EQ(LoadPayload(r, p, image, layout), LoadStatus::BadLength);
        EXPECT_EQ(layout, nullptr);
        EXPECT_EQ(image[0], 0xEE);
    }
    // Even the largest cut leaves 12,772 payload bytes and the whole header. The payload is still
    // found, and the failure shows up only when it is loaded.
    for (const std::size_t cut :
         {std::size_t{1}, std::size_t{4}, std::size_t{5}, std::size_t{20'000}}) {
        auto bad = good;
        bad.resize(bad.size() - cut);
        MemoryReader r(bad);
        const auto p = FindPayload(r, ScanStart(r), 1);
        EXPECT_EQ(LoadPayload(r, p, image, layout), LoadStatus::ShortRead) << cut;
    }
    {
        auto bad = good;
        // Length and size stay right, so the load gets as far as the checksum comparison. The
        // layout must be null again even though the length was known.
        bad.back() ^= 0x80;
        MemoryReader r(bad);
        const auto p = FindPayload(r, ScanStart(r), 1);
        EXPECT_EQ(LoadPayload(r, p, image, layout), LoadStatus::BadChecksum);
        EXPECT_EQ(layout, nullptr);
    }
}

// ---- Where the executable's own image ends ----

TEST(ScanStart, RunningTestProgramEndsAtItsSectionHeaders) {
    // Linux offers the running program under this path, which gives the test a genuine executable
    // instead of a header made by hand.
    auto self = OpenFileReader("/proc/self/exe");
    ASSERT_TRUE(self);
    const std::uint64_t end = ExecutableImageEnd(*self);
    EXPECT_GT(end, 1000u);
    EXPECT_LE(end, self->Size());
    EXPECT_EQ(ScanStart(*self), std::max<std::uint64_t>(kMinScanStart, end));
}

// Stores an integer with its lowest byte first, as both header formats below need it. Unlike Put
// it does not grow the vector, so at + sizeof(T) must lie within it.
template <typename T>
void PutLe(std::vector<std::uint8_t>& v, std::size_t at, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(ScanStart, ElfAndPeHeaders) {
    // ELF64 whose section header table ends beyond the minimum scan start.
    auto elf = Bytes(400'000);
    // The ELF magic, then class 2 for 64-bit and data encoding 1 for little-endian, which fix the
    // offsets and byte order of the fields that follow.
    elf[0] = 0x7F, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F', elf[4] = 2, elf[5] = 1;
    PutLe<std::uint64_t>(elf, 0x28, 350'000);  // e_shoff
    PutLe<std::uint16_t>(elf, 0x3A, 64);       // e_shentsize
    PutLe<std::uint16_t>(elf, 0x3C, 3);        // e_shnum
    {
        MemoryReader r(elf);
        EXPECT_EQ(ExecutableImageEnd(r), 350'000u + 3 * 64);
        // A marker inside the executable's own image is not a payload.
        PutMarker(elf, 300'000, 6'475);
        // The table ends at 350,000 + 3 * 64 = 350,192, so this marker starts on the first byte
        // after it and must be the first one found.
        PutMarker(elf, 350'192, 8'523);
        MemoryReader r2(elf);
        const auto p = FindPayload(r2, ScanStart(r2), 1);
        EXPECT_EQ(p.length, 8'523u);
    }
    {
        // A section header table far beyond the file: nothing is found, nothing is read past the
        // end.
        auto bad = elf;
        // With 65,535 entries of 64 bytes the end overflows 64 bits and would wrap to 4,193,984,
        // which is still past the 400,000 bytes of the file.
        PutLe<std::uint64_t>(bad, 0x28, 0xFFFFFFFFFFFFFF00ull);
        PutLe<std::uint16_t>(bad, 0x3C, 0xFFFF);
        MemoryReader r(bad);
        EXPECT_EQ(FindPayload(r, ScanStart(r), 1).status, FindStatus::Missing);
    }
    // PE32 with one section ending at 0x50000 and a certificate table ending at 0x60000.
    auto pe = Bytes(0x70000);
    pe[0] = 'M', pe[1] = 'Z';
    // Offset 0x3C of the DOS header points to the PE signature at 0x80. The file header follows
    // it, and the optional header starts at 0x80 + 24 = 0x98.
    PutLe<std::uint32_t>(pe, 0x3C, 0x80);
    PutLe<std::uint32_t>(pe, 0x80, 0x00004550);
    PutLe<std::uint16_t>(pe, 0x86, 1);      // sections
    PutLe<std::uint16_t>(pe, 0x94, 224);    // optional header size
    PutLe<std::uint16_t>(pe, 0x98, 0x10B);  // PE32
    // The data directories start 96 bytes into the PE32 optional header and take 8 bytes each, so
    // +32 is entry 4, the certificate table. Its address is a file offset: 0x58000 + 0x8000 =
    // 0x60000.
    PutLe<std::uint32_t>(pe, 0x98 + 92, 16);
    PutLe<std::uint32_t>(pe, 0x98 + 96 + 32, 0x58000);
    PutLe<std::uint32_t>(pe, 0x98 + 96 + 36, 0x8000);
    // Section headers follow the optional header directly. Size and file offset of the raw data
    // give 0x40000 + 0x10000 = 0x50000, below the certificate table's end, so the later end must
    // win.
    const std::size_t section = 0x98 + 224;
    PutLe<std::uint32_t>(pe, section + 16, 0x10000);
    PutLe<std::uint32_t>(pe, section + 20, 0x40000);
    MemoryReader r(pe);
    EXPECT_EQ(ExecutableImageEnd(r), 0x60000u);
}

}  // namespace
}  // namespace isp
