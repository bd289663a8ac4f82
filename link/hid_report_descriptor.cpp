#include "link/hid_report_descriptor.h"

#include <array>
#include <map>

namespace isp {

namespace {

// Item prefixes: bits 0-1 the data size (3 = four bytes), bits 2-3 the type,
// bits 4-7 the tag; 0xFE starts a long item (size byte, tag byte, data).
constexpr std::uint8_t kLongItem = 0xFE;
enum : std::uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };
// Main items.
constexpr std::uint8_t kOutput = 0x9;
// Global items.
constexpr std::uint8_t kReportSize = 0x7;
constexpr std::uint8_t kReportId = 0x8;
constexpr std::uint8_t kReportCount = 0x9;
constexpr std::uint8_t kPush = 0xA;
constexpr std::uint8_t kPop = 0xB;
constexpr std::size_t kMaxPushes = 16;

struct Globals {
    std::uint32_t size = 0;   // bits per field
    std::uint32_t count = 0;  // fields
    std::uint8_t id = 0;
};

}  // namespace

std::size_t OutputReportLengthOf(std::span<const std::uint8_t> d) {
    constexpr std::uint64_t kMaxBits = static_cast<std::uint64_t>(kMaxHidReportLength) * 8;
    Globals g;
    std::array<Globals, kMaxPushes> stack{};
    std::size_t depth = 0;
    std::map<std::uint8_t, std::uint64_t> bits;  // output bits per report ID
    std::size_t i = 0;
    while (i < d.size()) {
        const std::uint8_t prefix = d[i++];
        if (prefix == kLongItem) {
            if (d.size() - i < 2) return 0;
            const std::size_t n = d[i];
            i += 2;
            if (d.size() - i < n) return 0;
            i += n;
            continue;
        }
        const std::size_t n = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (d.size() - i < n) return 0;
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < n; ++k)
            value |= static_cast<std::uint32_t>(d[i + k]) << (8 * k);
        i += n;
        const auto type = static_cast<std::uint8_t>((prefix >> 2) & 3);
        const auto tag = static_cast<std::uint8_t>(prefix >> 4);
        if (type == kGlobal) {
            switch (tag) {
                case kReportSize:
                    g.size = value;
                    break;
                case kReportCount:
                    g.count = value;
                    break;
                case kReportId:
                    // IDs are one byte, 1..255.
                    if (value == 0 || value > 0xFF) return 0;
                    g.id = static_cast<std::uint8_t>(value);
                    break;
                case kPush:
                    if (depth == kMaxPushes) return 0;
                    stack[depth++] = g;
                    break;
                case kPop:
                    if (depth == 0) return 0;
                    g = stack[--depth];
                    break;
                default:
                    break;
            }
        } else if (type == kMain && tag == kOutput) {
            std::uint64_t& b = bits[g.id];
            b += static_cast<std::uint64_t>(g.size) * g.count;
            if (b > kMaxBits) return 0;
        }
    }
    std::uint64_t longest = 0;
    for (const auto& [id, b] : bits)
        if (b > longest) longest = b;
    if (longest == 0) return 0;
    const std::uint64_t length = (longest + 7) / 8 + 1;
    return length > kMaxHidReportLength ? 0 : static_cast<std::size_t>(length);
}

}  // namespace isp
