#include "tools/pack_lib.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>

#include "common/check_sums.h"

namespace isp::pack {

namespace {

// splitmix64: a small, well-mixed generator; the same seed gives the same image.
std::uint64_t NextRandom(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::string OsReason(int err) {
    // A library call may fail without setting errno, and strerror(0) would then describe no error
    // at all.
    return err != 0 ? std::string(std::strerror(err)) : std::string("unknown error");
}

}  // namespace

void FillCheckTable(std::span<std::uint8_t> image, const LayoutInfo& layout) {
    // An offset of 0 stands for a layout without a table; a span shorter than the image is left
    // untouched.
    if (layout.checkTable == 0 || image.size() < layout.imageLength) return;
    for (std::uint32_t b = 0; b < layout.checkEntries; ++b) {
        // Entry b covers the block at b * kBlockLength and lands at checkTable + 4 * b, low byte
        // first: 0x11223344 is stored as 44 33 22 11.
        const std::uint32_t crc = Crc32(image.subspan(std::size_t{b} * kBlockLength, kBlockLength));
        for (std::uint32_t i = 0; i < 4; ++i)
            image[layout.checkTable + 4 * b + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    }
}

bool ForceFingerprint(std::span<std::uint8_t> image, const LayoutInfo& layout,
                      std::uint16_t fingerprint) {
    const std::size_t n = layout.imageLength;
    if (image.size() < n || n < 128) return false;
    const auto window = image.subspan(n - 128, 128);
    // The first 125 bytes of the window do not change, so their check is worked out once and each
    // try adds just three bytes. That matters with up to 256^3 = 16,777,216 tries.
    const CheckPair head = TwoByteCheck(window.first(125), CheckPair{155, 69});
    for (unsigned x = 0; x < 256; ++x)
        for (unsigned y = 0; y < 256; ++y)
            for (unsigned z = 0; z < 256; ++z) {
                CheckPair s = head;
                TwoByteCheck(s, static_cast<std::uint8_t>(x));
                TwoByteCheck(s, static_cast<std::uint8_t>(y));
                TwoByteCheck(s, static_cast<std::uint8_t>(z));
                // c1 is the high byte: 0x12 and 0x34 match 0x1234. The image is written only on a
                // match, so a failed search leaves it as it was.
                if ((s.c1 << 8 | s.c2) == fingerprint) {
                    window[125] = static_cast<std::uint8_t>(x);
                    window[126] = static_cast<std::uint8_t>(y);
                    window[127] = static_cast<std::uint8_t>(z);
                    return true;
                }
            }
    return false;
}

ImageResult MakeImage(const ImageSpec& recipe) {
    ImageResult out;
    const LayoutInfo* layout = ClassifyLength(recipe.layout);
    if (layout == nullptr) {
        out.error =
            "layout " + std::to_string(recipe.layout) + " is not one of the 28 payload lengths";
        return out;
    }
    std::vector<std::uint8_t>& image = out.image;
    image.resize(layout->imageLength);
    std::uint64_t state = recipe.seed;
    // Each draw gives eight bytes, lowest first, whatever the machine's byte order. The test on i
    // + j drops the surplus of the last draw when the length is no multiple of 8.
    for (std::size_t i = 0; i < image.size(); i += 8) {
        const std::uint64_t r = NextRandom(state);
        for (std::size_t j = 0; j < 8 && i + j < image.size(); ++j)
            image[i + j] = static_cast<std::uint8_t>(r >> (8 * j));
    }

    // Tested ahead of BuildVersionTag to give an impossible date its own message. Failures from
    // here on clear the image, so an error comes without bytes.
    if (recipe.tag.format >= 2 && !IsCalendarDate(recipe.tag.date)) {
        out.error = "date " + recipe.tag.date + " is no calendar date (YYYY-MM-DD)";
        out.image.clear();
        return out;
    }
    if (recipe.tag.format != 0) {
        const auto tag = BuildVersionTag(recipe.tag);
        if (!tag) {
            out.error = "the tag fields do not fit tag format " +
                        std::to_string(recipe.tag.format) +
                        " (version d.dd, date dddd-dd-dd, printable text, device type 0..255 for "
                        "formats 3 and 4)";
            out.image.clear();
            return out;
        }
        std::copy(tag->begin(), tag->end(), image.begin() + layout->tagOffset);
        // Where the tag lies outside the written blocks a device cannot learn
        // it from the writes; the copy in the last written block is what a
        // device reports.
        const std::size_t written = std::size_t{layout->writeBlocks} * kBlockLength;
        if (layout->tagOffset >= written)
            std::copy(tag->begin(), tag->end(),
                      image.begin() + static_cast<std::ptrdiff_t>(written - kTagLength));
    } else if (recipe.fingerprint) {
        if (layout->group != LayoutGroup::Classic) {
            out.error =
                "a fingerprint names the version of untagged classic images only (layouts 32772, "
                "65540)";
            out.image.clear();
            return out;
        }
    }
    if (HasOptionBytes(*layout))
        std::copy(recipe.optionBytes.begin(), recipe.optionBytes.end(),
                  image.begin() + layout->tagOffset + kTagLength);
    // The search runs after the option bytes, since a later write into its window would undo the
    // match, and before the check table, whose CRCs must see the three new bytes. A tagged image
    // ignores a requested fingerprint.
    if (recipe.tag.format == 0 && recipe.fingerprint &&
        !ForceFingerprint(image, *layout, *recipe.fingerprint)) {
        out.error = "fingerprint " + std::to_string(*recipe.fingerprint) + " cannot be reached";
        out.image.clear();
        return out;
    }
    FillCheckTable(image, *layout);
    return out;
}

bool IsCalendarDate(std::string_view d) {
    if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
    for (const std::size_t i : std::initializer_list<std::size_t>{0, 1, 2, 3, 5, 6, 8, 9})
        if (d[i] < '0' || d[i] > '9') return false;
    const auto num = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (d[i] - '0');
        return v;
    };
    const int y = num(0, 4), m = num(5, 2), day = num(8, 2);
    if (y < 1900 || y > 2099 || m < 1 || m > 12 || day < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // 2000 is a leap year by the 400 rule and 1900 is not, so 2000-02-29 passes and 1900-02-29
    // fails.
    return day <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

AppendResult AppendPayloads(std::span<const std::uint8_t> exe,
                            const std::vector<std::vector<std::uint8_t>>& images) {
    AppendResult out;
    // All lengths are checked before a byte is copied, so an error comes with empty bytes.
    // Messages count images from 1.
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (LayoutOfImageLength(images[i].size()) == nullptr) {
            out.error = "image " + std::to_string(i + 1) + " is " +
                        std::to_string(images[i].size()) +
                        " bytes long, which is no layout's image length";
            return out;
        }
    }
    out.bytes.assign(exe.begin(), exe.end());
    MemoryReader reader(exe);
    const std::uint64_t start = ScanStart(reader);
    if (out.bytes.size() < start) out.bytes.resize(static_cast<std::size_t>(start), 0);
    for (const auto& image : images) {
        const auto record = MakePayloadRecord(image);
        out.bytes.insert(out.bytes.end(), record.begin(), record.end());
    }
    return out;
}

bool IsExecutable(std::span<const std::uint8_t> exe) {
    MemoryReader reader(exe);
    return ExecutableImageEnd(reader) != 0;
}

std::vector<PayloadInfo> ListPayloads(ByteReader& exe) {
    std::vector<PayloadInfo> out;
    std::vector<std::uint8_t> image(kFirmwareImageSize);
    const std::uint64_t start = ScanStart(exe);
    for (std::uint32_t k = 1;; ++k) {
        const PayloadLocation where = FindPayload(exe, start, k);
        if (where.status == FindStatus::Missing) break;
        PayloadInfo p;
        p.index = k;
        p.length = where.length;
        const LayoutInfo* layout = nullptr;
        const LoadStatus st = LoadPayload(exe, where, image, layout);
        p.layoutKnown = st != LoadStatus::BadLength;
        p.complete = st == LoadStatus::Ok || st == LoadStatus::BadChecksum;
        p.checksumOk = st == LoadStatus::Ok;
        if (layout != nullptr) {
            const ImageVersion v = ReadImageVersion(image, *layout);
            p.deviceType = v.deviceType;
            p.tagText = std::string(RecordText(v.record));
            while (!p.tagText.empty() && p.tagText.back() == ' ') p.tagText.pop_back();
        }
        // Stored before the stop test, so the payload that ends the listing, of unknown layout or
        // cut short, still appears in it.
        out.push_back(p);
        if (!p.layoutKnown || !p.complete) break;
    }
    return out;
}

std::string FormatPayload(const PayloadInfo& p) {
    std::string s = std::to_string(p.index) + ": layout " + std::to_string(p.length);
    // The first fault found ends the line; device and tag text appear only behind a good checksum.
    if (!p.layoutKnown) return s + " (no such layout)";
    if (!p.complete) return s + ", truncated";
    if (!p.checksumOk) return s + ", checksum BAD";
    s += ", checksum ok, device " + std::to_string(p.deviceType) + ", " + p.tagText;
    return s;
}

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path, std::string& error,
                                                       std::size_t limit) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "cannot open " + path;
        return std::nullopt;
    }
    // Read in pieces up to a bound: no executable or image of ours comes
    // near it, and a device file or a runaway input cannot exhaust memory.
    std::vector<std::uint8_t> bytes;
    std::array<char, 64 * 1024> piece{};
    while (f) {
        f.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        // The last piece is usually short and sets the fail state, yet gcount still tells how much
        // arrived, so those bytes are kept before the loop ends.
        const auto got = static_cast<std::size_t>(f.gcount());
        // Tested before the insert: the vector cannot outgrow limit, while a file of just that
        // size is accepted.
        if (bytes.size() + got > limit) {
            error = path + " is larger than " + std::to_string(limit) + " bytes";
            return std::nullopt;
        }
        bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
    }
    // A short last read sets eof and fail but not bad, so reaching the end of the file is no error
    // here.
    if (f.bad()) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    return bytes;
}

bool WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes,
                    std::string& error) {
    namespace fs = std::filesystem;
    // The bytes go to a new file beside the target, which then replaces the
    // target in one rename: a full disk or a failed write leaves the target
    // as it was (also when the target is one of the inputs) and no partial
    // file behind.
    const fs::path target(path);
    std::error_code ec;
    const fs::file_status before = fs::status(target, ec);
    if (fs::exists(before) && !fs::is_regular_file(before)) {
        error = "cannot write " + path + ": not a regular file";
        return false;
    }
    std::random_device entropy;
    std::FILE* f = nullptr;
    std::string temp;
    int openErr = 0;
    for (int tries = 0; tries < 16 && f == nullptr; ++tries) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".tmp%08x", static_cast<unsigned>(entropy()));
        temp = path + suffix;
        errno = 0;
        f = std::fopen(temp.c_str(), "wbx");  // never an existing file
        openErr = errno;
        // Only a name clash is worth another random suffix; any other error ends the tries at
        // once.
        if (f == nullptr && openErr != EEXIST) break;
    }
    if (f == nullptr) {
        error = "cannot write " + path + ": " + OsReason(openErr);
        return false;
    }
    // Closes before removing, since Windows does not normally delete an open file, and ignores a
    // failed removal so that the first reason is the one reported.
    const auto fail = [&](const std::string& reason) {
        if (f != nullptr) std::fclose(f);
        std::error_code ignored;
        fs::remove(temp, ignored);
        error = "cannot write " + path + ": " + reason;
        return false;
    };
    errno = 0;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
        return fail(OsReason(errno));
    errno = 0;
    // Buffered bytes may meet a full disk only now, so flush and close are checked like the write
    // itself.
    if (std::fflush(f) != 0) return fail(OsReason(errno));
    errno = 0;
    const int closed = std::fclose(f);
    // The stream is gone even if fclose failed; a null f keeps fail from closing it twice.
    f = nullptr;
    if (closed != 0) return fail(OsReason(errno));
    // A replaced file keeps its permissions (an executable stays one).
    if (fs::exists(before)) fs::permissions(temp, before.permissions(), ec);
    // Permissions are set before this, so the target does not appear with other ones for a moment.
    // rename resets ec, hence a failure to set them does not stop the replacement.
    fs::rename(temp, target, ec);
    if (ec) return fail(ec.message());
    return true;
}

}  // namespace isp::pack
