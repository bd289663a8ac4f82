// The logic of isp-pack, kept apart from its command line so tests and
// benchmarks can build containers: plain test images with version tags,
// option bytes and check tables; payloads appended to an executable; the
// resource form of the built-in loader image; the listing of an executable's
// payloads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/container.h"
#include "firmware/version_tag.h"

namespace isp::pack {

struct ImageSpec {
    std::uint32_t layout = 29'636;  // payload length naming the layout
    // format 0 = untagged (the tag area holds program bytes)
    TagFields tag;
    std::array<std::uint8_t, kOptionBytes> optionBytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::uint64_t seed = 1;                    // program bytes
    std::optional<std::uint16_t> fingerprint;  // untagged images: force this fingerprint
};

struct ImageResult {
    std::vector<std::uint8_t> image;
    std::string error;  // set when the image could not be made
};

// A plain image of the layout: program bytes from the seed, the tag at its
// place (and a copy in the last 64 bytes of the last written block when the
// tag lies outside the written blocks, so a device can report it), the option
// bytes, and the block-check table (CRC-32/MPEG-2 of each 128-byte block,
// little-endian) where the layout has one.
ImageResult MakeImage(const ImageSpec& recipe);

// Fills the block-check table of `image` (a whole image of `layout`).
void FillCheckTable(std::span<std::uint8_t> image, const LayoutInfo& layout);

// Changes the last bytes of an untagged image's fingerprint window so that
// it gives `fingerprint`; false when no change of the last three bytes does.
bool ForceFingerprint(std::span<std::uint8_t> image, const LayoutInfo& layout,
                      std::uint16_t fingerprint);

// A copy of `exe` with the payloads of `images` behind it (after zero bytes up
// to the first offset the scan examines, when the executable is shorter).
// Payloads go behind whatever the executable already carries.
struct AppendResult {
    std::vector<std::uint8_t> bytes;
    std::string error;
};
AppendResult AppendPayloads(std::span<const std::uint8_t> exe,
                            const std::vector<std::vector<std::uint8_t>>& images);

// Whether `exe` is a program (ELF or PE) that a payload can ride behind.
bool IsExecutable(std::span<const std::uint8_t> exe);

// One payload of an executable as `isp-pack list` shows it.
struct PayloadInfo {
    std::uint32_t index = 0;
    std::uint32_t length = 0;  // L as stored
    bool layoutKnown = false;
    bool checksumOk = false;
    bool complete = false;  // the file holds the whole payload
    std::uint16_t deviceType = 0;
    std::string tagText;  // record text (version, date, free text)
};
// Every payload up to the first missing one (a payload whose length names no
// layout ends the listing: nothing behind it can be found reliably).
std::vector<PayloadInfo> ListPayloads(ByteReader& exe);
std::string FormatPayload(const PayloadInfo& p);

// A date in the form YYYY-MM-DD that names a real calendar day (1900..2099,
// leap years counted).
bool IsCalendarDate(std::string_view date);

// File helpers for the command line.
// The largest file isp-pack and isp-sim read.
inline constexpr std::size_t kMaxInputFileBytes = std::size_t{512} << 20;

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path, std::string& error,
                                                       std::size_t limit = kMaxInputFileBytes);

// Writes `bytes` to `path` through a temporary file beside it and a rename,
// so the target is either the old file or the whole new one. On failure the
// error names the path and the system's reason, and nothing is left behind.
bool WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes,
                    std::string& error);

}  // namespace isp::pack
