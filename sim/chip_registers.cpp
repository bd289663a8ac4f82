#include "sim/chip_registers.h"

#include <algorithm>
#include "firmware/chip_registers.h"

#include "common/check_sums.h"
#include "common/device_constants.h"
#include "common/layout_table.h"

namespace isp::sim {

namespace {

using Bytes = std::vector<std::uint8_t>;

using chip::kFlashKey1;
using chip::kFlashKey2;
using chip::kOptionCheckSeed;
using chip::kUnlockDataL;
using chip::kUnlockDataS;
using chip::kUnlockProgramL;
using chip::kUnlockProgramS;
using chip::kW2Write;
using chip::kW3Protect;

// The lengths must agree as well: a key with a byte missing or added does not match.
bool Is(std::span<const std::uint8_t> m, std::span<const std::uint8_t> want) {
    return std::equal(m.begin(), m.end(), want.begin(), want.end());
}

ChipRegisters::Answer Plus() {
    return {{'+'}};
}
ChipRegisters::Answer Minus() {
    return {{'-'}};
}

bool WellFormedRegion(std::span<const std::uint8_t> r) {
    // The length is tested first, because the comparison and back() rely on enough bytes being
    // there. The cast keeps a signed char from comparing unequal to the same byte.
    return r.size() == dc::RegionRecordLength &&
           std::equal(dc::RegionRecordHead.begin(), dc::RegionRecordHead.end(), r.begin(),
                      [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; }) &&
           r.back() == dc::RegionRecordEnd;
}

// xorshift32: never 0 from a state that is not 0.
std::uint32_t Step(std::uint32_t x) {
    // Example: 1 becomes 0x2001 after the first line, stays so after the second, and the third
    // makes it 0x42021.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// The seven option bytes of an image (after its tag), with good complements;
// 0x00 where the image has none.
std::array<std::uint8_t, 14> PairsOfImage(const DeviceConfig& config) {
    std::array<std::uint8_t, 14> pairs{};
    const LayoutInfo* info = ClassifyLength(config.layout);
    for (std::size_t i = 0; i < kOptionBytes; ++i) {
        std::uint8_t b = 0x00;
        if (info != nullptr && HasOptionBytes(*info)) {
            const std::size_t at = info->tagOffset + kTagLength + i;
            if (at < config.flash.size()) b = config.flash[at];
        }
        // Value and complement lie side by side: 0xF0 as option byte 2 fills pairs[4] with 0xF0
        // and pairs[5] with 0x0F. A missing byte gives 0x00 and 0xFF.
        pairs[2 * i] = b;
        pairs[2 * i + 1] = static_cast<std::uint8_t>(~b);
    }
    return pairs;
}

}  // namespace

std::vector<std::uint8_t> RegionRecordOf(const std::array<std::uint8_t, 8>& value) {
    // Filling with the end byte first leaves it in the last place after the head and the eight
    // value bytes are copied over the rest.
    Bytes r(dc::RegionRecordLength, dc::RegionRecordEnd);
    std::copy(dc::RegionRecordHead.begin(), dc::RegionRecordHead.end(), r.begin());
    std::copy(value.begin(), value.end(), r.begin() + 3);
    return r;
}

// NextChallenge steps generator_, so generator_ must stay declared before challenge_: members are
// initialised in the order of their declaration. A seed of 0 is replaced because xorshift would
// stay at 0. The register values are copies, so later changes to the configuration reach them only
// through the faults, the loader version and the layout.
ChipRegisters::ChipRegisters(const DeviceConfig& config)
    : config_(config),
      region_(config.regionRecord.empty()
                  ? RegionRecordOf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})
                  : config.regionRecord),
      generator_(config.regionSeed != 0 ? config.regionSeed : 0x2545F491u),
      challenge_(NextChallenge()),
      protected_(config.readoutProtected),
      pairs_(config.optionPairs.value_or(PairsOfImage(config))),
      w1_(config.w1Bytes.value_or(ExpectedW1(config.layout))),
      w2_(config.w2Bytes.value_or(kExpectedW2)) {}

std::uint32_t ChipRegisters::NextChallenge() {
    generator_ = Step(generator_);
    return generator_;
}

// Counts even while the fault is off. The first read is therefore true, the second altered, the
// third true again, and a fault switched on midway joins that rhythm.
bool ChipRegisters::Altered(bool fault, std::uint32_t& count) {
    ++count;
    return fault && count % 2 == 0;
}

// Only the unlocks go. Region, option values, protection, the current challenge and the read
// counts outlast a restart.
void ChipRegisters::Restarted() {
    dataUnlocked_ = programUnlocked_ = false;
    key1_ = flashKeys_ = false;
}

std::optional<ChipRegisters::Answer> ChipRegisters::Command(std::span<const std::uint8_t> m) {
    // Keeps the look at m[0] below within bounds.
    if (m.empty()) return std::nullopt;
    if (m[0] == dc::RegionCommand) return RegionCommand(m);
    // Flash keys are noted for every layout, although only GroupW1 asks for them.
    if (m[0] == kFlashKey1[0]) {
        NoteKeys(m);
        return std::nullopt;
    }
    switch (OptionGroupOf(config_.layout)) {
        case OptionGroup::L:
            return ByteOptions(m, false);
        case OptionGroup::S:
            return ByteOptions(m, true);
        case OptionGroup::W1:
            return GroupW1(m);
        case OptionGroup::W2:
            return GroupW2(m);
        case OptionGroup::W3:
            return GroupW3(m);
        case OptionGroup::None:
            break;
    }
    return std::nullopt;
}

void ChipRegisters::NoteKeys(std::span<const std::uint8_t> m) {
    // The keys count in their order only, as the chip's flash controller
    // takes them.
    if (Is(m, kFlashKey1)) {
        key1_ = true;
    } else if (Is(m, kFlashKey2) && key1_) {
        // The second key counts only after the first, and using it clears key1_. Other messages in
        // between do not disturb the order, and flashKeys_ stays set until Restarted.
        flashKeys_ = true;
        key1_ = false;
    }
}

std::optional<ChipRegisters::Answer> ChipRegisters::RegionCommand(std::span<const std::uint8_t> m) {
    // Only boot loaders from 5.00 on keep a region.
    if (config_.loaderVersion.empty() || config_.loaderVersion[0] < '5') return Minus();
    // The length alone tells a read from a write: the command byte by itself is a read.
    if (m.size() == 1) {
        Answer a{region_};
        // The first value byte of a record, or the last byte of a shorter one.
        if (Altered(config_.faults.regionAlternates, regionReads_) && !a.bytes.empty())
            a.bytes[std::min<std::size_t>(3, a.bytes.size() - 1)] ^= 0x01;
        return a;
    }
    constexpr std::size_t kWrite = 1 + dc::RegionRecordLength + 4;
    // A wrong length is refused before the challenge is touched, so the current one stays valid.
    if (m.size() != kWrite) return Minus();
    const auto record = m.subspan(1, dc::RegionRecordLength);
    const auto r = m.subspan(1 + dc::RegionRecordLength);
    // The response is read with its highest byte first, the same order in which the next challenge
    // is sent below.
    const std::uint32_t response = std::uint32_t{r[0]} << 24 | std::uint32_t{r[1]} << 16 |
                                   std::uint32_t{r[2]} << 8 | std::uint32_t{r[3]};
    // Both the response and the form of the record must be right, or the region stays as it was.
    // The answer does not tell which happened: it is the next challenge either way, and only a
    // read shows the result.
    if (response == dc::RegionUnlock(challenge_) && WellFormedRegion(record)) {
        region_.assign(record.begin(), record.end());
        ++regionWrites_;
    }
    // Every write attempt, good or not, costs the challenge.
    challenge_ = NextChallenge();
    return Answer{
        {static_cast<std::uint8_t>(challenge_ >> 24), static_cast<std::uint8_t>(challenge_ >> 16),
         static_cast<std::uint8_t>(challenge_ >> 8), static_cast<std::uint8_t>(challenge_)}};
}

std::optional<ChipRegisters::Answer> ChipRegisters::ByteOptions(std::span<const std::uint8_t> m,
                                                                bool groupS) {
    switch (m[0]) {
        case '1':  // the unprotect keys
            // The two unlocks are independent and may come in either order. A wrong key is refused
            // but takes back nothing already unlocked.
            if (Is(m, groupS ? kUnlockDataS : kUnlockDataL)) {
                dataUnlocked_ = true;
                return Plus();
            }
            if (Is(m, groupS ? kUnlockProgramS : kUnlockProgramL)) {
                programUnlocked_ = true;
                return Plus();
            }
            return Minus();
        case '5': {
            if (m.size() != 1) return Minus();
            std::array<std::uint8_t, 14> pairs = pairs_;
            // Altered before the check bytes are computed, so the answer carries a changed option
            // byte under a matching check. In group S that byte no longer fits its complement.
            if (Altered(config_.faults.optionsChange, optionReads_)) pairs[2] ^= 0x01;
            // Group L reports 0xAA when protection is off, group S when it is on.
            Bytes r{static_cast<std::uint8_t>((protected_ == groupS) ? 0xAA : 0x00)};
            for (std::size_t i = 0; i < kOptionBytes; ++i) {
                r.push_back(pairs[2 * i]);
                if (groupS) r.push_back(pairs[2 * i + 1]);
            }
            const CheckPair c = TwoByteCheck(r, kOptionCheckSeed);
            r.push_back(c.c1);
            r.push_back(c.c2);
            const std::uint32_t every = config_.faults.optionBadCheckEvery;
            // Uses the count that Altered has just raised, so that call has to come first. With
            // `every` = 3, reads 3, 6 and 9 carry a wrong last check byte.
            if (every != 0 && optionReads_ % every == 0) r.back() ^= 0xFF;
            return Answer{r};
        }
        case '4':  // protection on; option bytes need the data memory unlocked
            // Group S sends '4' and 0xAA, group L '4' alone. The length test comes first, so m[1]
            // is read only when it exists.
            if (m.size() != (groupS ? 2u : 1u) || (groupS && m[1] != 0xAA)) return Minus();
            if (!dataUnlocked_) return Minus();
            protected_ = true;
            return Plus();
        case '3': {
            // 15 bytes for group S, which sends its complements, and 8 for group L, whose
            // complements are made here.
            if (m.size() != 1 + (groupS ? 14u : 7u) || !dataUnlocked_) return Minus();
            const std::uint8_t firstBefore = pairs_[0];
            for (std::size_t i = 0; i < kOptionBytes; ++i) {
                if (groupS) {
                    pairs_[2 * i] = m[1 + 2 * i];
                    pairs_[2 * i + 1] = m[2 + 2 * i];
                } else {
                    pairs_[2 * i] = m[1 + i];
                    pairs_[2 * i + 1] = static_cast<std::uint8_t>(~m[1 + i]);
                }
            }
            // A lowered first option byte takes effect only from a restart.
            Answer a = Plus();
            // 0xFF changed to 0xF0 asks for a restart; an equal or higher value does not. The new
            // bytes are already stored, so a read before the restart reports them.
            if (pairs_[0] < firstBefore) a.after = After::Restart;
            return a;
        }
        default:
            return std::nullopt;
    }
}

std::optional<ChipRegisters::Answer> ChipRegisters::GroupW1(std::span<const std::uint8_t> m) {
    // Boot loaders from 2.00 on have the 0xA0 set; older ones 0xB1 to 0xB3
    // (0xA2 in both).
    const bool newSet = !config_.loaderVersion.empty() && config_.loaderVersion[0] >= '2';
    const std::uint8_t query = newSet ? 0xA0 : 0xB1, setFirst = newSet ? 0xA1 : 0xB2,
                       setThird = newSet ? 0xA3 : 0xB3;
    const std::uint8_t op = m[0];
    const bool known = op == 0xA0 || op == 0xA1 || op == 0xA2 || op == 0xA3 || op == 0xB1 ||
                       op == 0xB2 || op == 0xB3;
    // Commands of both sets count as known, so one that belongs to the other set is refused with
    // '-' and not passed on to the caller.
    if (!known) return std::nullopt;
    if (m.size() != 1) return Minus();
    if (op == query) {
        std::array<std::uint8_t, 3> w = w1_;
        if (Altered(config_.faults.optionsChange, optionReads_)) w[2] ^= 0x01;
        if (newSet) return Answer{{w[0], w[1], w[2]}};
        // The older set reports two bytes and leaves out w[1]. The fault changes w[2], which
        // appears in both forms.
        return Answer{{w[0], w[2]}};
    }
    // The option bytes stay locked until the flash keys were given.
    if (!flashKeys_) return Minus();
    // These commands carry no value: each sets its byte to a fixed one, so repeating it changes
    // nothing.
    if (op == setFirst) {
        w1_[0] = 0x01;
    } else if (op == 0xA2) {
        w1_[1] = 0xF8;
    } else if (op == setThird) {
        w1_[2] = ExpectedW1(config_.layout)[2];
    } else {
        return Minus();  // the other boot loaders' command
    }
    return Plus();
}

std::optional<ChipRegisters::Answer> ChipRegisters::GroupW2(std::span<const std::uint8_t> m) {
    if (m[0] == 0xB0) {
        if (m.size() != 1) return Minus();
        std::array<std::uint8_t, 6> w = w2_;
        if (Altered(config_.faults.optionsChange, optionReads_)) w[5] ^= 0x01;
        return Answer{Bytes(w.begin(), w.end())};
    }
    if (m[0] == 0xB1) {
        if (!Is(m, kW2Write)) return Minus();
        // Written without a word back: the chip restarts at once.
        w2_ = kExpectedW2;
        // Empty bytes inside an Answer differ from an empty optional: the message is handled and
        // nothing is sent back.
        return Answer{{}, After::RestartToLoader};
    }
    return std::nullopt;
}

std::optional<ChipRegisters::Answer> ChipRegisters::GroupW3(std::span<const std::uint8_t> m) {
    if (m[0] == 0xA4) {
        if (m.size() != 1) return Minus();
        // The inequality works as an exclusive or: an altered read reports the opposite of
        // protected_ and leaves protected_ itself alone.
        const bool on = protected_ != Altered(config_.faults.optionsChange, optionReads_);
        // Here '-' is the regular answer for protection off, the same byte that refuses a message
        // of the wrong length.
        return on ? Plus() : Minus();
    }
    if (m[0] == 0xA5) {
        if (!Is(m, kW3Protect)) return Minus();
        protected_ = true;
        return Plus();
    }
    return std::nullopt;
}

}  // namespace isp::sim
