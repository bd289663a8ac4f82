#include "sim/seed_exchange_device.h"

#include <algorithm>
#include <array>

#include "common/device_constants.h"

namespace isp::sim {

namespace {

constexpr std::uint8_t kMark = '?';

bool AllMarks(std::span<const std::uint8_t> m, std::size_t from) {
    return std::all_of(m.begin() + static_cast<std::ptrdiff_t>(from), m.end(),
                       [](std::uint8_t b) { return b == kMark; });
}

struct Codes {
    std::uint16_t first, last;
};
// The codes whose boot loaders agree a key (first..last); 199 is the
// expander that takes the exchange when it is wired to RS-232.
constexpr std::array<Codes, 18> kSeedExchangeCodes{{
    {26, 26},
    {51, 51},
    {53, 55},
    {63, 64},
    {67, 85},
    {88, 91},
    {93, 95},
    {97, 97},
    {100, 101},
    {111, 115},
    {118, 122},
    {124, 126},
    {128, 129},
    {132, 134},
    {136, 137},
    {143, 143},
    {146, 152},
    {199, 199},
}};

}  // namespace

// The codes and the variant are the virtual device's own copy, kept apart
// from the tool's device rows on purpose: a wrong row fails the session.
GreetingKind GreetingOf(std::uint16_t code) {
    if (code == 109) return GreetingKind::SeedVariant;
    for (const Codes& c : kSeedExchangeCodes)
        if (code >= c.first && code <= c.last) return GreetingKind::SeedExchange;
    return GreetingKind::ReadyMark;
}

SeedExchangeResponder::Greeting SeedExchangeResponder::Start() {
    decoder_ = LoaderFrameDecoder{};
    switch (kind_) {
        case GreetingKind::ReadyMark:
            stage_ = Stage::Done;
            return {{kMark}, {}};
        case GreetingKind::SeedVariant:
            stage_ = Stage::Opening;
            return {{kMark}, {}};
        case GreetingKind::SeedExchange:
            break;
    }
    stage_ = Stage::Seed;
    stageKey_ = dc::SeedExchangeKey;
    decoder_.SetKey(stageKey_);
    const std::vector<std::uint8_t> eight(8, kMark);
    if (!faults_.brokenGreeting) return {eight, {}};
    std::vector<std::uint8_t> broken(7, kMark);
    broken.push_back('>');
    return {broken, eight};
}

SeedExchangeResponder::Step SeedExchangeResponder::Feed(std::uint8_t x, std::uint32_t salt) {
    Step step;
    if (stage_ == Stage::Done) return step;
    const LoaderFrameDecoder::Event event = decoder_.Feed(x);
    if (event == LoaderFrameDecoder::Event::BadCheck && stage_ != Stage::Opening) {
        // A frame under another key: listen again under the key of this stage.
        decoder_.SetKey(stageKey_);
        return step;
    }
    if (event != LoaderFrameDecoder::Event::Frame) return step;
    const auto m = decoder_.Message();
    switch (stage_) {
        case Stage::Seed: {
            if (m.size() != 8 || !AllMarks(m, 4)) return step;
            lastSeed_ = std::uint32_t{m[0]} | std::uint32_t{m[1]} << 8 | std::uint32_t{m[2]} << 16 |
                        std::uint32_t{m[3]} << 24;
            // A fresh key from the tool's seed and the device's own clock.
            std::uint32_t key = (lastSeed_ ^ salt) * 0x9E3779B1u;
            key ^= key >> 15;
            step.say.assign(m.begin(), m.begin() + 4);
            for (int i = 0; i < 4; ++i)
                step.say.push_back(static_cast<std::uint8_t>(key >> (8 * i)));
            if (faults_.shortReply) step.say.resize(5);
            stageKey_ = key;
            decoder_.SetKey(key);
            stage_ = Stage::Confirm;
            return step;
        }
        case Stage::Confirm:
            if (m.size() != 8 || !AllMarks(m, 0)) return step;
            stage_ = Stage::Done;
            step.ready = true;
            return step;
        case Stage::Opening: {
            if (m.size() != 16) return step;
            for (std::size_t i = 0; i < m.size(); ++i)
                if (m[i] != i) return step;
            stage_ = Stage::Done;
            step.ready = true;
            return step;
        }
        case Stage::Done:
            break;
    }
    return step;
}

std::optional<std::uint32_t> SeedExchangeResponder::AgreedKey() const {
    if (kind_ != GreetingKind::SeedExchange || !decoder_.Scrambling()) return std::nullopt;
    return decoder_.Key();
}

}  // namespace isp::sim
