#include "session/block_address.h"

#include <algorithm>

#include "common/bounded.h"
#include "common/check_sums.h"
#include "common/layout_table.h"
#include "common/loader_commands.h"
#include "firmware/catalogue.h"
#include "link/exchange.h"
#include "link/framing.h"
#include "session/step_io.h"

namespace isp {

namespace {

// Layouts with two-byte checks answer r1 r2 NOT r1 NOT r2.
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

// The address X of block b (before it is cut into bytes).
std::uint32_t AddressValue(const LayoutInfo& layout, std::uint32_t b) {
    if (layout.payloadLength == 137'355 && b >= kSecondAreaBlock137355)
        return kBlockLength * (b - kSecondAreaBlock137355) + kSecondAreaBase137355;
    return kBlockLength * b + layout.addressBase;
}

std::uint8_t Byte(std::uint32_t v, int shift) {
    return static_cast<std::uint8_t>((v >> shift) & 0xFF);
}

}  // namespace

const LayoutInfo* PlanOf(std::uint32_t layout) {
    return ClassifyLength(layout);
}

std::uint32_t BlockCount(const LayoutInfo& layout, bool verifying) {
    return verifying ? layout.writeBlocks : layout.compareBlocks;
}

std::uint32_t FirstBlock(const LayoutInfo& layout) {
    return layout.firstBlock;
}

BlockAddressBytes BlockAddress(const LayoutInfo& layout, std::uint32_t b) {
    const std::uint32_t x = AddressValue(layout, b);
    BlockAddressBytes out;
    switch (layout.form) {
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
            const CheckPair c = TwoByteCheck(fixed, cmd::kCheckSeed);
            return std::array<std::uint8_t, 4>{c.c1, c.c2, static_cast<std::uint8_t>(~c.c1),
                                               static_cast<std::uint8_t>(~c.c2)};
        }
    }
    return std::nullopt;
}

// Rounds of a comparison restarted after unreadable replies.
constexpr int kCompareRounds = 8;

namespace {

// What one comparison needs to know besides the link.
struct ComparePlan {
    const LayoutInfo& layout;
    std::span<const std::uint8_t> image;
    std::uint8_t query;  // 'L' reads the flash, 'C' the device's memory copy
    bool twoByte;        // replies carry a two-byte check and its complements
    bool skip127;        // block 127 holds this session's key bytes
};

// One block-check query and its reply.
struct BlockReply {
    enum Kind { Valid, Unreadable, Stopped } kind;
    std::vector<std::uint8_t> bytes;
};

// Asks the device for the check of block b. An unreadable reply quietens
// the line and resynchronises before it returns.
BlockReply QueryBlock(LinkEnv& link, const ComparePlan& p, std::uint32_t b) {
    const BlockAddressBytes addr = BlockAddress(p.layout, b);
    std::array<std::uint8_t, 4> msg{p.query, addr.bytes[0], addr.bytes[1], addr.bytes[2]};
    SendFrame(link, std::span<const std::uint8_t>(msg.data(), 1u + addr.size));
    std::vector<std::uint8_t> r = ReadBytes(link, 4, kQueryWaitMs);
    if (link.s.StopRequested) return {BlockReply::Stopped, {}};
    const bool valid = r.size() == 4 && (!p.twoByte || (r[2] == static_cast<std::uint8_t>(~r[0]) &&
                                                        r[3] == static_cast<std::uint8_t>(~r[1])));
    if (valid) return {BlockReply::Valid, std::move(r)};
    WaitSilence(link);
    if (link.s.StopRequested) return {BlockReply::Stopped, {}};
    Resync(link);
    return {BlockReply::Unreadable, {}};
}

// Whether a readable reply differs from the image's check of block b.
bool Differs(const ComparePlan& p, std::uint32_t b, const std::vector<std::uint8_t>& r) {
    if (p.skip127 && b == 127) return false;
    const auto expected = ExpectedCheck(p.image, p.layout, b);
    const std::size_t compared = p.twoByte ? 2 : 4;
    return !expected || !std::equal(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(compared),
                                    expected->begin());
}

enum class Round { Same, Differs, Restart, Stopped };

// One pass over the blocks: each is asked up to kTriesPerBlock times; a
// block that differs is asked again until kMismatchLimit differences in a
// row; a block that stays unreadable restarts the comparison.
Round CompareRound(SessionEnv& env, LinkEnv& link, const ComparePlan& p, bool verifying) {
    SessionState& s = env.ctx.session;
    const std::uint32_t n = BlockCount(p.layout, verifying);
    std::uint32_t b = FirstBlock(p.layout);
    int failures = 0;
    bool mismatch = false;
    while (b < n && failures < kMismatchLimit) {
        mismatch = false;
        bool valid = false;
        for (int t = 0; t < kTriesPerBlock && !valid; ++t) {
            const BlockReply r = QueryBlock(link, p, b);
            if (r.kind == BlockReply::Stopped) return Round::Stopped;
            valid = r.kind == BlockReply::Valid;
            if (valid) mismatch = Differs(p, b, r.bytes);
            env.ctx.ui.ZKprogress(b, static_cast<std::int64_t>(n) - 1, 1);
        }
        if (!valid) {
            WaitSilence(link);
            if (s.StopRequested) return Round::Stopped;
            Resync(link);
            return Round::Restart;
        }
        if (mismatch) {
            ++failures;
        } else {
            failures = 0;
            ++b;
        }
    }
    return mismatch ? Round::Differs : Round::Same;
}

}  // namespace

bool Compare_uP(SessionEnv& env, std::string_view title, bool verifying) {
    SessionState& s = env.ctx.session;
    const LayoutInfo* layout = env.ctx.loader.ImageLayout;
    if (layout == nullptr) return false;
    LinkEnv link = env.Link();
    // The session changed the key bytes in block 127 of these codes, so a
    // comparison does not count that block; a verification does.
    const ComparePlan plan{
        *layout, std::span<const std::uint8_t>(env.ctx.loader.FirmwareImage),
        static_cast<std::uint8_t>(verifying && WritesToMemory(s.DeviceCode) ? 'C' : 'L'),
        layout->checkTable == 0 && layout->payloadLength != 6'475,
        !verifying && InSet(s.DeviceCode, sets::kSessionBytes)};
    for (int round = 0;; ++round) {
        // A device whose replies stay unreadable would otherwise keep an
        // automatic run (where Stop is disabled) comparing for ever.
        if (round == kCompareRounds) {
            s.StopRequested = true;
            return false;
        }
        env.ctx.ui.ZKadd(title);
        SendTiming(link, kReadTiming);
        if (s.StopRequested) return false;
        switch (CompareRound(env, link, plan, verifying)) {
            case Round::Same:
                return true;
            case Round::Differs:
            case Round::Stopped:
                return false;
            case Round::Restart:
                break;
        }
    }
}

}  // namespace isp
