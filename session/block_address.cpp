#include "session/block_address.h"

#include <algorithm>

#include "common/checked.h"
#include "common/checks.h"
#include "firmware/catalogue.h"
#include "link/exchange.h"
#include "link/framing.h"
#include "session/step_io.h"

namespace isp {

namespace {

// Layouts with two-byte checks answer r1 r2 NOT r1 NOT r2.
inline constexpr CheckPair kBlockCheckSeed{0x9B, 0x45};
// Blocks of layout 1266868 from here on are proved by the block hash.
inline constexpr std::uint32_t kHashFromBlock1266868 = 9500;
inline constexpr std::uint32_t kHashStartBack1266868 = 1'197'568;
inline constexpr std::uint32_t kHashStart6475 = 0x8700;
// Layout 137355: blocks from 1024 on lie in a second area.
inline constexpr std::uint32_t kSecondAreaBlock137355 = 1024;
inline constexpr std::uint32_t kSecondAreaBase137355 = 0x4000;

inline constexpr std::uint32_t kQueryWaitMs = 1200;
inline constexpr int kTriesPerBlock = 5;
inline constexpr int kMismatchLimit = 3;

// One row per layout: compare count, first block, address form. The offset
// added to A is in AddressBase.
inline constexpr std::array<BlockPlan, 28> kPlans{{
    {29'636, 224, 0, AddressForm::Be24},      {54'980, 416, 0, AddressForm::Be24},
    {59'204, 448, 0, AddressForm::Be24},      {63'428, 480, 0, AddressForm::Be24},
    {118'340, 896, 0, AddressForm::Be24},     {120'452, 912, 0, AddressForm::Be24},
    {122'884, 960, 0, AddressForm::Le24},     {253'508, 1888, 0, AddressForm::Be24},
    {261'956, 1984, 0, AddressForm::Be24},    {262'088, 1984, 0, AddressForm::Be24},
    {532'292, 4032, 0, AddressForm::Be24},    {1'064'516, 8064, 0, AddressForm::Be24},
    {2'145'860, 16256, 0, AddressForm::Be24}, {1'266'868, 9500, 0, AddressForm::Be24},
    {6'475, 50, 0, AddressForm::Be24},        {8'523, 64, 20, AddressForm::Be24},
    {34'923, 256, 20, AddressForm::Be24},     {105'675, 800, 0, AddressForm::Be24},
    {132'075, 1000, 0, AddressForm::Be24},    {137'355, 1040, 20, AddressForm::Be24},
    {33'867, 256, 20, AddressForm::Be24},     {67'659, 512, 20, AddressForm::Be24},
    {135'243, 1024, 20, AddressForm::Be24},   {524'292, 4096, 0, AddressForm::Le24},
    {57'348, 448, 0, AddressForm::Le16},      {28'676, 224, 0, AddressForm::Le16},
    {32'772, 256, 0, AddressForm::Le16},      {65'540, 512, 0, AddressForm::Le16},
}};

// The address X of block b (before it is cut into bytes).
std::uint32_t AddressValue(std::uint32_t layout, std::uint32_t b) {
    const std::uint32_t a = kBlockLength * b;
    switch (layout) {
        case 6'475:
            return a + 0x8700;
        case 8'523:
        case 34'923:
        case 33'867:
        case 67'659:
        case 135'243:
            return a + 0x8000;
        case 105'675:
            return a + 0x9000;
        case 132'075:
            return a + 0x8C00;
        case 137'355:
            return b < kSecondAreaBlock137355
                       ? a + 0x8000
                       : kBlockLength * (b - kSecondAreaBlock137355) + kSecondAreaBase137355;
        case 57'348:
            return a + 0x1000;
        case 28'676:
            return a + 0x8000;
        default:
            return a;
    }
}

std::uint8_t Byte(std::uint32_t v, int shift) {
    return static_cast<std::uint8_t>((v >> shift) & 0xFF);
}

}  // namespace

const BlockPlan* PlanOf(std::uint32_t layout) {
    for (const BlockPlan& p : kPlans)
        if (p.layout == layout) return &p;
    return nullptr;
}

std::uint32_t BlockCount(const LayoutInfo& layout, bool verifying) {
    if (verifying) return layout.writeBlocks;
    const BlockPlan* p = PlanOf(layout.payloadLength);
    return p ? p->compareBlocks : layout.writeBlocks;
}

std::uint32_t FirstBlock(const LayoutInfo& layout) {
    const BlockPlan* p = PlanOf(layout.payloadLength);
    return p ? p->firstBlock : 0;
}

BlockAddressBytes BlockAddress(const LayoutInfo& layout, std::uint32_t b) {
    const BlockPlan* p = PlanOf(layout.payloadLength);
    const AddressForm form = p ? p->form : AddressForm::Be24;
    const std::uint32_t x = AddressValue(layout.payloadLength, b);
    BlockAddressBytes out;
    switch (form) {
        case AddressForm::Be24:
            out.bytes = {Byte(x, 16), Byte(x, 8), Byte(x, 0)};
            out.size = 3;
            break;
        case AddressForm::Le24:
            out.bytes = {Byte(x, 0), Byte(x, 8), Byte(x, 16)};
            out.size = 3;
            break;
        case AddressForm::Le16:
            out.bytes = {Byte(x, 0), Byte(x, 8), 0};
            out.size = 2;
            break;
    }
    return out;
}

CheckForm CheckFormOf(const LayoutInfo& layout, std::uint32_t b) {
    if (layout.payloadLength == 6'475) return CheckForm::BlockHash;
    if (layout.payloadLength == 1'266'868 && b >= kHashFromBlock1266868)
        return CheckForm::BlockHash;
    if (layout.checkTable != 0) return CheckForm::Table;
    return CheckForm::TwoByte;
}

std::uint32_t BlockHash(std::span<const std::uint8_t, kBlockLength> block, std::uint32_t s0) {
    std::uint32_t s = s0;
    for (std::uint32_t j = 0; j < kBlockLength; ++j) {
        s += block[j];
        s ^= ((s >> 7) & 0xFFu) << 4;
        s += j % 7;
        s = (s << 1) | (s >> 31);
    }
    return s;
}

std::optional<std::array<std::uint8_t, 4>> ExpectedCheck(std::span<const std::uint8_t> image,
                                                         const LayoutInfo& layout,
                                                         std::uint32_t b) {
    const std::uint32_t a = kBlockLength * b;
    const auto block = CheckedSub(image, a, kBlockLength);
    if (!block) return std::nullopt;
    const std::span<const std::uint8_t, kBlockLength> fixed(block->data(), kBlockLength);
    switch (CheckFormOf(layout, b)) {
        case CheckForm::Table: {
            const auto entry = CheckedSub(image, layout.checkTable + 4 * b, 4);
            if (!entry) return std::nullopt;
            const auto& e = *entry;
            return std::array<std::uint8_t, 4>{e[3], e[2], e[1], e[0]};
        }
        case CheckForm::BlockHash: {
            const std::uint32_t s0 =
                layout.payloadLength == 6'475 ? a + kHashStart6475 : a - kHashStartBack1266868;
            const std::uint32_t s = BlockHash(fixed, s0);
            return std::array<std::uint8_t, 4>{Byte(s, 24), Byte(s, 16), Byte(s, 8), Byte(s, 0)};
        }
        case CheckForm::TwoByte: {
            const CheckPair c = TwoByteCheck(fixed, kBlockCheckSeed);
            return std::array<std::uint8_t, 4>{c.c1, c.c2, static_cast<std::uint8_t>(~c.c1),
                                               static_cast<std::uint8_t>(~c.c2)};
        }
    }
    return std::nullopt;
}

// Rounds of a comparison restarted after unreadable replies.
constexpr int kCompareRounds = 8;

bool Compare_uP(SessionEnv& env, std::string_view title, bool verifying) {
    SessionState& s = env.ctx.session;
    Ui& ui = env.ctx.ui;
    const LayoutInfo* layout = env.ctx.loader.ImageLayout;
    if (layout == nullptr) return false;
    LinkEnv link = env.Link();
    const std::span<const std::uint8_t> image(env.ctx.loader.FirmwareImage);
    const bool twoByte = layout->checkTable == 0 && layout->payloadLength != 6'475;
    const std::uint8_t query = verifying && WritesToMemory(s.DeviceCode) ? 'C' : 'L';
    // The session changed the key bytes in block 127 of these codes, so a
    // comparison does not count that block; a verification does.
    const bool skip127 = !verifying && (s.DeviceCode == 6 || s.DeviceCode == 57);

    for (int round = 0;; ++round) {
        // A device whose replies stay unreadable would otherwise keep an
        // automatic run (where Stop is disabled) comparing for ever.
        if (round == kCompareRounds) {
            s.StopRequested = true;
            return false;
        }
        ui.ZKadd(title);
        SendTiming(link, kReadTiming);
        if (s.StopRequested) return false;
        const std::uint32_t n = BlockCount(*layout, verifying);
        std::uint32_t b = FirstBlock(*layout);
        int failures = 0;
        bool mismatch = false;
        bool restart = false;
        while (b < n && failures < kMismatchLimit) {
            mismatch = false;
            bool valid = false;
            for (int t = 0; t < kTriesPerBlock && !valid; ++t) {
                const BlockAddressBytes addr = BlockAddress(*layout, b);
                std::array<std::uint8_t, 4> cmd{query, addr.bytes[0], addr.bytes[1], addr.bytes[2]};
                SendFrame(link, std::span<const std::uint8_t>(cmd.data(), 1u + addr.size));
                const std::vector<std::uint8_t> r = ReadBytes(link, 4, kQueryWaitMs);
                if (s.StopRequested) return false;
                valid = r.size() == 4 && (!twoByte || (r[2] == static_cast<std::uint8_t>(~r[0]) &&
                                                       r[3] == static_cast<std::uint8_t>(~r[1])));
                if (!valid) {
                    WaitSilence(link);
                    if (s.StopRequested) return false;
                    Resync(link);
                } else if (!(skip127 && b == 127)) {
                    const auto expected = ExpectedCheck(image, *layout, b);
                    const std::size_t compared = twoByte ? 2 : 4;
                    mismatch = !expected ||
                               !std::equal(r.begin(), r.begin() + compared, expected->begin());
                }
                ui.ZKprogress(b, static_cast<std::int64_t>(n) - 1, 1);
            }
            if (!valid) {
                WaitSilence(link);
                if (s.StopRequested) return false;
                Resync(link);
                restart = true;
                break;
            }
            if (mismatch) {
                ++failures;
            } else {
                failures = 0;
                ++b;
            }
        }
        if (!restart) return !mismatch;
    }
}

}  // namespace isp
