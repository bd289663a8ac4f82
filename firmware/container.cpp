#include "firmware/container.h"

#include <algorithm>
#include <fstream>
#include <limits>

#include "common/device_constants.h"

namespace isp {

namespace {

// a + b, held at the largest value instead of wrapping (offsets from headers).
constexpr std::uint64_t SatAdd(std::uint64_t a, std::uint64_t b) {
    // Compares before adding, because an unsigned sum that has already wrapped looks like a small,
    // valid offset.
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// Owns the open stream and measures the size once, on construction; bytes appended to the file
// later are not seen.
class FileReader : public ByteReader {
  public:
    explicit FileReader(std::ifstream f) : f_(std::move(f)) {
        f_.seekg(0, std::ios::end);
        // tellg gives -1 on failure. That becomes size 0, so every later ReadAt returns 0.
        const auto end = f_.tellg();
        size_ = end < 0 ? 0 : static_cast<std::uint64_t>(end);
    }
    std::uint64_t Size() const override { return size_; }
    std::size_t ReadAt(std::uint64_t pos, std::span<std::uint8_t> out) override {
        if (pos >= size_ || out.empty()) return 0;
        const std::uint64_t n64 = std::min<std::uint64_t>(out.size(), size_ - pos);
        // An earlier read that hit the end leaves error flags set, and seekg would fail while they
        // are.
        f_.clear();
        f_.seekg(static_cast<std::streamoff>(pos));
        if (!f_) return 0;
        f_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n64));
        const auto got = f_.gcount();
        return got < 0 ? 0 : static_cast<std::size_t>(got);
    }

  private:
    std::ifstream f_;
    std::uint64_t size_ = 0;
};

// Little- or big-endian unsigned field of `width` bytes at `pos` of `b`; 0
// when the field lies (partly) outside.
std::uint64_t FieldIn(std::span<const std::uint8_t> b, std::uint64_t pos, int width,
                      bool bigEndian = false) {
    const auto w = static_cast<std::size_t>(width);
    // Tests pos first so that b.size() - pos cannot wrap below zero.
    if (pos > b.size() || w > b.size() - pos) return 0;
    std::uint64_t v = 0;
    // Takes the most significant byte first in both orders. For bytes 34 12 and width 2,
    // little-endian picks index 1, then 0, giving 0x1234; big-endian gives 0x3412.
    for (std::size_t i = 0; i < w; ++i)
        v = (v << 8) | b[static_cast<std::size_t>(pos) + (bigEndian ? i : w - 1 - i)];
    return v;
}

// Reads one header field straight from the reader. The width may be at most 8, the size of the
// local buffer; a field that cannot be read whole counts as 0.
std::uint64_t Field(ByteReader& r, std::uint64_t pos, int width, bool bigEndian = false) {
    std::array<std::uint8_t, 8> b{};
    const auto w = static_cast<std::size_t>(width);
    if (r.ReadAt(pos, std::span(b.data(), w)) != w) return 0;
    return FieldIn(std::span(b.data(), w), 0, width, bigEndian);
}

// `count` bytes from `pos`, cut at the end of the file: header tables are read
// with one read each.
std::vector<std::uint8_t> Block(ByteReader& r, std::uint64_t pos, std::uint64_t count) {
    if (pos >= r.Size()) return {};
    // The cut to the file's size comes before the allocation, so a corrupt count cannot ask for
    // more memory than the file is long.
    std::vector<std::uint8_t> b(static_cast<std::size_t>(std::min(count, r.Size() - pos)));
    b.resize(r.ReadAt(pos, b));
    return b;
}

// At most this many header entries are examined; real programs have far fewer.
constexpr std::uint64_t kMaxHeaderEntries = 1u << 16;

// Takes the largest end offset among the file header, both header tables and the contents they
// describe. Field positions differ between 32-bit (class 1) and 64-bit (class 2) files, hence the
// paired constants; another class gives 0.
std::uint64_t ElfImageEnd(ByteReader& r) {
    const std::uint64_t cls = Field(r, 4, 1);
    const bool be = Field(r, 5, 1) == 2;
    const bool is64 = cls == 2;
    if (cls != 1 && cls != 2) return 0;
    const auto f = [&](std::uint64_t pos, int w) { return Field(r, pos, w, be); };
    const int addr = is64 ? 8 : 4;
    const std::uint64_t phoff = f(is64 ? 0x20 : 0x1C, addr);
    const std::uint64_t shoff = f(is64 ? 0x28 : 0x20, addr);
    const std::uint64_t phentsize = f(is64 ? 0x36 : 0x2A, 2);
    const std::uint64_t phnum = f(is64 ? 0x38 : 0x2C, 2);
    const std::uint64_t shentsize = f(is64 ? 0x3A : 0x2E, 2);
    std::uint64_t shnum = f(is64 ? 0x3C : 0x30, 2);
    // More than 0xFF00 sections: the count is in the first section header.
    if (shnum == 0 && shoff != 0) shnum = f(SatAdd(shoff, is64 ? 0x20 : 0x14), addr);
    // With the count capped at 65,536 and a 16-bit entry size, the table length stays below 2^32
    // and the products below cannot overflow.
    shnum = std::min(shnum, kMaxHeaderEntries);

    // The file header itself, 64 or 52 bytes, is the least the image can take.
    std::uint64_t end = is64 ? 64 : 52;
    end = std::max(end, SatAdd(phoff, phentsize * phnum));
    end = std::max(end, SatAdd(shoff, shentsize * shnum));
    // Entries that lie outside the file have been counted by the table's end.
    const auto ph = Block(r, phoff, phentsize * phnum);
    // An entry size of 0 would never advance h, so it skips the loop. An entry cut off by the end
    // of the file is not examined.
    for (std::uint64_t h = 0; phentsize != 0 && h + phentsize <= ph.size(); h += phentsize) {
        const std::uint64_t off = FieldIn(ph, h + (is64 ? 8 : 4), addr, be);
        const std::uint64_t size = FieldIn(ph, h + (is64 ? 0x20 : 0x10), addr, be);
        end = std::max(end, SatAdd(off, size));
    }
    constexpr std::uint64_t kNoBits = 8;  // sections that take no room in the file
    const auto sh = Block(r, shoff, shentsize * shnum);
    for (std::uint64_t h = 0; shentsize != 0 && h + shentsize <= sh.size(); h += shentsize) {
        // Such a section (.bss, for example) states a size but has no bytes in the file. Counting
        // it could push the scan start past the first payloads.
        if (FieldIn(sh, h + 4, 4, be) == kNoBits) continue;
        const std::uint64_t off = FieldIn(sh, h + (is64 ? 0x18 : 0x10), addr, be);
        const std::uint64_t size = FieldIn(sh, h + (is64 ? 0x20 : 0x14), addr, be);
        end = std::max(end, SatAdd(off, size));
    }
    return end;
}

// Follows the offset at 0x3C to the PE signature, then takes the furthest end of the section
// table, the raw section data and the certificate table. Offsets come from 32-bit fields and are
// added in 64 bits, so the sums do not wrap.
std::uint64_t PeImageEnd(ByteReader& r) {
    const std::uint64_t pe = Field(r, 0x3C, 4);
    if (Field(r, pe, 4) != 0x00004550) return 0;  // "PE\0\0"
    const std::uint64_t sections = Field(r, pe + 6, 2);
    const std::uint64_t optSize = Field(r, pe + 20, 2);
    // The signature takes 4 bytes and the file header 20, so the optional header starts 24 bytes
    // in.
    const std::uint64_t opt = pe + 24;
    const std::uint64_t magic = Field(r, opt, 2);
    std::uint64_t end = SatAdd(opt, optSize) + 40 * sections;
    if (magic == 0x10B || magic == 0x20B) {
        // The directory table starts at 96 in the 32-bit form (0x10B) and at 112 in the 64-bit
        // form (0x20B), with its entry count in the 4 bytes before it.
        const std::uint64_t dirs = opt + (magic == 0x10B ? 96 : 112);
        const std::uint64_t dirCount = Field(r, opt + (magic == 0x10B ? 92 : 108), 4);
        constexpr std::uint64_t kCertificateDir = 4;
        // The certificate table's address is a file offset, not a memory one.
        if (dirCount > kCertificateDir) {
            const std::uint64_t at = Field(r, dirs + 8 * kCertificateDir, 4);
            const std::uint64_t size = Field(r, dirs + 8 * kCertificateDir + 4, 4);
            if (size != 0) end = std::max(end, at + size);
        }
    }
    const auto table = Block(r, SatAdd(opt, optSize), 40 * sections);
    // In a 40-byte section header the raw data's size is at 16 and its file offset at 20.
    for (std::uint64_t h = 0; h + 40 <= table.size(); h += 40)
        end = std::max(end, FieldIn(table, h + 20, 4) + FieldIn(table, h + 16, 4));
    return end;
}

}  // namespace

// Returning early at or past the end keeps the subtraction below from wrapping.
std::size_t MemoryReader::ReadAt(std::uint64_t pos, std::span<std::uint8_t> out) {
    if (pos >= bytes_.size()) return 0;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - pos));
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos), n, out.begin());
    return n;
}

std::unique_ptr<ByteReader> OpenFileReader(const std::string& path) {
    // Binary mode matters: text mode may translate line ends on some platforms and shift the
    // offsets.
    std::ifstream f(path, std::ios::binary);
    if (!f.is_open()) return nullptr;
    return std::make_unique<FileReader>(std::move(f));
}

std::uint64_t ExecutableImageEnd(ByteReader& file) {
    std::array<std::uint8_t, 4> magic{};
    if (file.ReadAt(0, magic) != magic.size()) return 0;
    if (magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F')
        return ElfImageEnd(file);
    if (magic[0] == 'M' && magic[1] == 'Z') return PeImageEnd(file);
    return 0;
}

std::uint64_t ScanStart(ByteReader& file) {
    return std::max(kMinScanStart, ExecutableImageEnd(file));
}

// Each round of the outer loop finds one marker with a nonzero length; the next round first jumps
// over that payload. With a marker at 300,000 and length 29,636, the payload is at 300,020 and the
// search for the next one starts at 329,656. The length is not compared with the file size here;
// LoadPayload notices when the bytes run out.
PayloadLocation FindPayload(ByteReader& file, std::uint64_t scanStart, std::uint32_t k) {
    PayloadLocation none;
    if (k == 0) return none;
    const std::uint64_t size = file.Size();
    std::vector<std::uint8_t> buf(64 * 1024);
    std::uint64_t bufPos = 0;
    std::size_t bufLen = 0;

    std::uint64_t pos = scanStart;
    std::uint32_t length = 0;
    for (std::uint32_t j = 1; j <= k; ++j) {
        // In the first round length is still 0, so the search begins exactly at scanStart.
        pos = SatAdd(pos, length);
        length = 0;
        // The marker's bytes are all different, so a mismatch restarts the
        // match at the current byte.
        std::size_t matched = 0;
        do {
            if (pos >= size) return none;
            // Refills when pos has left the buffered window, which happens after running through
            // it and after a jump over a payload.
            if (pos < bufPos || pos >= bufPos + bufLen) {
                bufPos = pos;
                bufLen = file.ReadAt(pos, buf);
                if (bufLen == 0) return none;
            }
            const std::uint8_t b = buf[static_cast<std::size_t>(pos - bufPos)];
            ++pos;
            if (b == kPayloadMarker[matched])
                ++matched;
            else
                matched = b == kPayloadMarker[0] ? 1 : 0;
            if (matched == kPayloadMarker.size()) {
                matched = 0;
                // The length field; a field cut short by the end of the file
                // holds what could be read.
                std::array<std::uint8_t, 4> l{};
                // Read through the file and not from buf, since the four bytes may straddle the
                // end of the buffered window.
                const std::size_t got = file.ReadAt(pos, l);
                pos += got;
                length = static_cast<std::uint32_t>(l[0]) | static_cast<std::uint32_t>(l[1]) << 8 |
                         static_cast<std::uint32_t>(l[2]) << 16 |
                         static_cast<std::uint32_t>(l[3]) << 24;
            }
        } while (length == 0 && pos + 8 < size);
        // The loop also ends near the end of the file without a usable length, which means there
        // are fewer than k payloads.
        if (length == 0) return none;
    }
    return {FindStatus::Found, pos, length};
}

// Both directions start from these two constants; changing either makes existing payloads
// unreadable.
ContainerWalk::ContainerWalk() : key(dc::ContainerKeyStart), sum(dc::ContainerSumStart) {}

std::uint32_t Unscramble(std::span<const std::uint8_t> scrambled, std::span<std::uint8_t> image) {
    ContainerWalk w;
    const std::size_t n = std::min(scrambled.size(), image.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Kept in a local because image may be the same memory: the write below would destroy the
        // scrambled byte that Step still needs.
        const std::uint8_t r = scrambled[i];
        const std::uint8_t p = r ^ w.Mask();
        image[i] = p;
        w.Step(p, r);
    }
    return w.sum;
}

namespace {
// Built by shifts, so the result does not depend on the byte order of the host.
std::uint32_t Le32(std::span<const std::uint8_t, 4> b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}
void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
}  // namespace

bool UnscrambleAndCheck(std::span<const std::uint8_t> source, const LayoutInfo& layout,
                        std::span<std::uint8_t> image) {
    const std::size_t n = layout.imageLength;
    // The source may be longer than needed; bytes after the checksum are ignored. When the
    // checksum does not match, image has already been overwritten and must not be used.
    if (source.size() < n + 4 || image.size() < n) return false;
    const std::uint32_t sum = Unscramble(source.first(n), image.first(n));
    return sum == Le32(source.subspan(n).first<4>());
}

LoadStatus LoadPayload(ByteReader& file, const PayloadLocation& where,
                       std::span<std::uint8_t> image, const LayoutInfo*& layout) {
    // Cleared first, so that a caller sees null after any failure.
    layout = nullptr;
    const LayoutInfo* l = ClassifyLength(where.length);
    if (l == nullptr) return LoadStatus::BadLength;
    const std::size_t n = l->imageLength;
    if (image.size() < n) return LoadStatus::ShortRead;
    // Unscrambled in place: byte i only needs scrambled byte i and the state.
    if (file.ReadAt(where.position, image.first(n)) != n) return LoadStatus::ShortRead;
    std::array<std::uint8_t, 4> stored{};
    // The checksum goes to its own four bytes, so image needs room for N bytes and no more. For
    // length 29,636, N is 29,632 and the checksum sits at position + 29,632.
    if (file.ReadAt(where.position + n, stored) != stored.size()) return LoadStatus::ShortRead;
    const std::uint32_t sum = Unscramble(image.first(n), image.first(n));
    // At this point image holds the unscrambled bytes even though the check failed; the status and
    // the null layout tell the caller not to use them.
    if (sum != Le32(stored)) return LoadStatus::BadChecksum;
    layout = l;
    return LoadStatus::Ok;
}

// Mirror of Unscramble: the same mask is XORed in, and Step gets the plain byte first and the
// scrambled one second, so both walks pass through the same keys.
std::vector<std::uint8_t> ScrambleImage(std::span<const std::uint8_t> plain) {
    std::vector<std::uint8_t> out;
    out.reserve(plain.size() + 4);
    ContainerWalk w;
    for (const std::uint8_t p : plain) {
        const std::uint8_t r = p ^ w.Mask();
        out.push_back(r);
        w.Step(p, r);
    }
    PutLe32(out, w.sum);
    return out;
}

std::vector<std::uint8_t> MakePayloadRecord(std::span<const std::uint8_t> plain) {
    std::vector<std::uint8_t> out(kPayloadMarker.begin(), kPayloadMarker.end());
    // The stored length includes the checksum but not the marker or the length field itself: a
    // plain image of 29,632 bytes stores 29,636 and gives a record of 29,656 bytes.
    PutLe32(out, static_cast<std::uint32_t>(plain.size() + 4));
    const auto body = ScrambleImage(plain);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace isp
