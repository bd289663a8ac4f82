// The firmware side of the single serial devices' entries: what each code's
// firmware listens for (a phrase or name with a speed word, a switch
// command, a greeting, a challenge, an encrypted challenge) and the speed its
// boot loader then runs at. MakeDevice picks the device of a code.
// Threading: one thread (whoever drives the device).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/random.h"
#include "sim/device.h"

namespace isp::sim {

// Fills in what the configuration leaves to the code: the speed its firmware
// hears its entry at, the speed of a boot loader that starts by itself and
// the clock.
void ApplyCodeDefaults(DeviceConfig& config);

// The virtual device of a code (its configuration completed by
// ApplyCodeDefaults), found in its boot loader when the user restarts it
// into there. Check Ok() before use.
std::unique_ptr<VirtualDevice> MakeDevice(DeviceConfig config);

// A firmware that starts its boot loader when it hears one of a few fixed
// byte strings at its entry speed: a phrase or name followed by a speed word
// (the boot loader then runs at the speed the word names), or a switch
// command (the boot loader runs at a fixed speed, after the time the device
// takes to restart).
class TriggerEntryDevice final : public VirtualDevice {
  public:
    struct Trigger {
        std::string bytes;  // empty: the line opening at the entry speed
        bool speedWordFollows = false;
        std::uint32_t loaderBaud = 0;  // without a speed word
        std::uint32_t restartMs = 0;   // until the boot loader runs
    };
    TriggerEntryDevice(DeviceConfig config, std::vector<Trigger> triggers);

  protected:
    void HearInApplication(std::uint8_t x, std::uint32_t now) override;
    void LineOpened(std::uint32_t baud, std::uint32_t now) override;

  private:
    std::vector<Trigger> triggers_;
    std::string tail_;
    std::size_t longest_ = 0;
    std::optional<std::uint32_t> announcedAt_;  // code 116's ready text
};

// Code 7: the greeting is answered with the reply; then the key prefix,
// the speed word and the check byte start the boot loader. A wrong check
// byte gets nothing.
class GreetingDevice final : public VirtualDevice {
  public:
    explicit GreetingDevice(DeviceConfig config);

  protected:
    void HearInApplication(std::uint8_t x, std::uint32_t now) override;

  private:
    bool greeted_ = false;
    std::string tail_;
};

// Codes 53..55, 95 and 129: once the user ran the service function, the
// firmware sends "ISP", eight challenge bytes and CR when the line opens,
// and starts its boot loader on the right 12-byte answer (raw, or for 95
// and 129 one 8-byte frame per byte). A wrong answer gets nothing.
class ChallengeDevice final : public VirtualDevice {
  public:
    explicit ChallengeDevice(DeviceConfig config);
    const std::array<std::uint8_t, 8>& Challenge() const { return challenge_; }

  protected:
    void HearInApplication(std::uint8_t x, std::uint32_t now) override;
    void LineOpened(std::uint32_t baud, std::uint32_t now) override;

  private:
    std::array<std::uint8_t, 8> challenge_{};
    bool framed_ = false;
    std::vector<std::uint8_t> heard_;        // bytes of the answer frame so far
    std::vector<std::uint8_t> answerBytes_;  // answer bytes so far
    std::vector<std::uint8_t> answer_;       // the right answer
};

// Codes 146..148 and 152: the panel decrypts the tool's challenge frame with
// its link key, answers with 0xFF and four bytes of its own in an encrypted
// frame, and starts its boot loader when the tool sends that answer back.
class SecurePanelDevice final : public VirtualDevice {
  public:
    explicit SecurePanelDevice(DeviceConfig config);

  protected:
    void HearInApplication(std::uint8_t x, std::uint32_t now) override;

  private:
    void Message(const std::vector<std::uint8_t>& m, std::uint32_t now);
    Random random_;
    std::vector<std::uint8_t> frame_;  // from the sync bytes on
    std::size_t syncs_ = 0;
    std::vector<std::uint8_t> expected_;  // the answer the tool is to send back
};

}  // namespace isp::sim
