// The boot loader's side of the seed exchange: it greets with eight '?',
// takes the tool's seed message scrambled with the shared initial key,
// answers eight bytes (the seed message's first four, then the new key,
// least significant byte first), and says its ready mark once eight '?'
// arrive scrambled with the new key. The variant greets with one '?' and
// takes sixteen plain bytes 0x00..0x0F. A frame under any other key fails
// its check and gets no answer.
// Threading: one thread (the device's).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/device_config.h"
#include "sim/loader_frame_decoder.h"

namespace isp::sim {

// The greeting of a device code's boot loader: eight '?' for the boot
// loaders that agree a key, one '?' for the variant (109) and the rest.
GreetingKind GreetingOf(std::uint16_t code);

class SeedExchangeResponder {
  public:
    SeedExchangeResponder() = default;
    SeedExchangeResponder(GreetingKind kind, SeedExchangeFaults faults)
        : kind_(kind), faults_(faults) {}

    // The broken greeting's good part follows its bad part this much later.
    static constexpr std::uint32_t kRepeatAfterMs = 300;
    struct Greeting {
        std::vector<std::uint8_t> first;
        std::vector<std::uint8_t> repeat;  // said kRepeatAfterMs after `first`
    };
    // The boot loader starts: the bytes it greets with; the exchange then
    // waits for the tool (nothing for the ordinary boot loader).
    Greeting Start();
    // The exchange waits for the tool's messages.
    bool Active() const { return stage_ != Stage::Done; }
    // The tool skipped the exchange (it sent the ready handshake instead).
    void Abandon() { stage_ = Stage::Done; }

    struct Step {
        std::vector<std::uint8_t> say;  // answer bytes
        bool ready = false;             // the exchange is done: say the ready mark
    };
    // One byte from the line; `salt` varies the new key (the device's clock).
    Step Feed(std::uint8_t x, std::uint32_t salt);
    // The scrambler key in force once the exchange is done (advanced past
    // the tool's last frame); nothing when the link stays plain.
    std::optional<std::uint32_t> AgreedKey() const;
    // The seed message's first four bytes, as heard (for the tests).
    std::uint32_t LastSeed() const { return lastSeed_; }

  private:
    enum class Stage : std::uint8_t { Seed, Confirm, Opening, Done };
    GreetingKind kind_ = GreetingKind::ReadyMark;
    SeedExchangeFaults faults_;
    Stage stage_ = Stage::Done;
    LoaderFrameDecoder decoder_;
    std::uint32_t stageKey_ = 0;  // the key the current stage listens under
    std::uint32_t lastSeed_ = 0;
};

}  // namespace isp::sim
