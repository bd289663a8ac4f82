// The firmware container: scrambled, checksummed images (payloads) appended
// behind the program's own executable, or kept as resources. This header has
// the three operations the loader needs (find payload k, classify a length,
// unscramble and check) and the reverse walk that builds payloads.
// Plain functions over bytes and a reader; no state of their own.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/layout_table.h"

namespace isp {

// Marks the start of an appended payload: the sixteen primes 167 to 251.
inline constexpr std::array<std::uint8_t, 16> kPayloadMarker{
    0xA7, 0xAD, 0xB3, 0xB5, 0xBF, 0xC1, 0xC5, 0xC7, 0xD3, 0xDF, 0xE3, 0xE5, 0xE9, 0xEF, 0xF1, 0xFB};

// Nothing before this offset of the executable is ever examined.
inline constexpr std::uint64_t kMinScanStart = 283'136;

// Bytes of a payload record besides the scrambled image and checksum.
inline constexpr std::size_t kPayloadHeader = kPayloadMarker.size() + 4;

// Random-access reading of a whole file (or of bytes in memory, for tests).
class ByteReader {
  public:
    virtual ~ByteReader() = default;
    virtual std::uint64_t Size() const = 0;
    // Copies up to out.size() bytes from `pos`; returns how many were copied
    // (fewer at the end of the data, 0 at or past it or on a read error).
    virtual std::size_t ReadAt(std::uint64_t pos, std::span<std::uint8_t> out) = 0;
};

class MemoryReader : public ByteReader {
  public:
    explicit MemoryReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    std::size_t ReadAt(std::uint64_t pos, std::span<std::uint8_t> out) override;

  private:
    std::span<const std::uint8_t> bytes_;
};

// Opens `path` for shared reading; nothing when it cannot be opened.
std::unique_ptr<ByteReader> OpenFileReader(const std::string& path);

// Where the executable's own image ends (ELF: the furthest of the section
// header table, the program header table and the section contents; PE: the
// furthest of the headers, the sections and the certificate table); 0 for a
// file that is neither. Bounded: a corrupt header gives some offset, never a
// read outside the file.
std::uint64_t ExecutableImageEnd(ByteReader& file);

// Where the payload scan starts: never before kMinScanStart, and never inside
// the executable's own image.
std::uint64_t ScanStart(ByteReader& file);

enum class FindStatus { Found, Missing };

struct PayloadLocation {
    FindStatus status = FindStatus::Missing;
    std::uint64_t position = 0;  // first scrambled byte
    std::uint32_t length = 0;    // L as stored (not yet classified)
};

// Finds payload k (1-based) by counting markers from `scanStart`, skipping
// each earlier payload by its stored length. A marker with length 0 is passed
// over. Reads through a buffer; never past the end of the file.
PayloadLocation FindPayload(ByteReader& file, std::uint64_t scanStart, std::uint32_t k);

// One step of the container walk, shared by both directions.
struct ContainerWalk {
    std::uint32_t key;
    std::uint32_t sum;
    std::uint32_t index = 0;

    ContainerWalk();
    // Feeds the plain byte p and its scrambled form r. Inline: it runs once
    // per byte of every payload at start-up.
    void Step(std::uint8_t plain, std::uint8_t scrambled) {
        sum = std::rotl(sum + plain, 1);
        key = std::rotl(key + sum, 1);
        key = std::rotl(key + index, 1);
        key = std::rotl(key + scrambled, 1);
        ++index;
    }
    std::uint8_t Mask() const { return static_cast<std::uint8_t>(key & 0xFF); }
};

// Unscrambles `scrambled` into `image` (same length; the two may be the same
// memory) and returns the final sum S.
std::uint32_t Unscramble(std::span<const std::uint8_t> scrambled, std::span<std::uint8_t> image);

// Unscrambles the source form (scrambled image followed by the checksum) of
// `layout` into image[0 .. N-1]; true when the source is long enough and the
// stored checksum matches. A short source writes nothing.
bool UnscrambleAndCheck(std::span<const std::uint8_t> source, const LayoutInfo& layout,
                        std::span<std::uint8_t> image);

enum class LoadStatus { Ok, BadLength, ShortRead, BadChecksum };

// Reads the payload at `where` into image[0 .. N-1]: classifies the length
// (the image is not read when it names no layout), reads the N image bytes
// and the checksum with one read each, and checks. On success `layout` is set.
LoadStatus LoadPayload(ByteReader& file, const PayloadLocation& where,
                       std::span<std::uint8_t> image, const LayoutInfo*& layout);

// The resource form of a plain image: scrambled image, then the checksum.
std::vector<std::uint8_t> ScrambleImage(std::span<const std::uint8_t> plain);

// The appended form: marker, length, scrambled image, checksum.
std::vector<std::uint8_t> MakePayloadRecord(std::span<const std::uint8_t> plain);

}  // namespace isp
