// A virtual device: the firmware that waits for its family's entry, and the
// boot loader every family shares (loader frames, the scrambler key, "Y",
// "W", block checks, erase, blank check, write, timing, speed changes, the
// end of ISP mode). Time comes from the caller in milliseconds (fake ticks
// in-process, a steady clock over a pseudo-terminal); the device answers
// after its configured delays and never looks ahead at what the tool will
// send: it decides from the bytes it has heard.
// Threading: one thread (whoever drives the device).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/trace.h"
#include "sim/chip_registers.h"
#include "sim/device_config.h"
#include "sim/envelopes.h"
#include "sim/firmware_services.h"
#include "sim/flash.h"
#include "sim/line_device.h"
#include "sim/loader_frame_decoder.h"
#include "sim/seed_exchange_device.h"

namespace isp::sim {

// The speed a boot loader sets for a two-byte speed word (timer reload of
// the given clock, 32 clocks per bit): the nearest common line speed within
// 3 %, or nothing.
std::optional<std::uint32_t> BaudOfSpeedWord(std::uint16_t word, std::uint32_t clockHz);

// The line speed a ':' command sets, by its two data bytes as they arrive;
// nothing for a setting the boot loader does not know.
std::optional<std::uint32_t> BaudOfSpeedCommand(std::uint8_t b1, std::uint8_t b2);

// The ready text of a layout's boot loader.
std::string ReadyTextOf(std::uint32_t layout);

class VirtualDevice : public LineDevice {
  public:
    // Finished: left ISP mode with 0xF4; the firmware runs again and takes
    // its entry as in Application.
    enum class Mode : std::uint8_t { Application, Loader, Finished };

    explicit VirtualDevice(DeviceConfig config);
    ~VirtualDevice() override = default;
    VirtualDevice(const VirtualDevice&) = delete;
    VirtualDevice& operator=(const VirtualDevice&) = delete;

    // False when the configuration cannot make a device; Error() says why.
    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }

    // The tool set its end of the line to this speed (0 = unknown: the device
    // then hears and is heard at any speed).
    void LineSpeed(std::uint32_t baud, std::uint32_t now) override;
    // Bytes the tool wrote, heard at `now`.
    void Hear(std::span<const std::uint8_t> bytes, std::uint32_t now) override;
    // A whole message, for links that carry each message on its own (USB
    // HID reports): the boot loader takes it as one command.
    void HearMessage(std::span<const std::uint8_t> msg, std::uint32_t now) { Command(msg, now); }
    // Appends the bytes due by `now` to `out`.
    void Collect(std::uint32_t now, std::vector<std::uint8_t>& out) override;
    // When the next byte is due; nothing when nothing is queued.
    std::optional<std::uint32_t> NextDue() const override;
    bool Finished() const override { return mode_ == Mode::Finished; }
    // A whole boot-loader message that came in another envelope (a panel's
    // bus frame): answered as the message of a loader frame is, while the
    // boot loader runs.
    void HearBusMessage(std::span<const std::uint8_t> m, std::uint32_t now);

    Mode CurrentMode() const { return mode_; }
    std::uint32_t DeviceBaud() const override { return deviceBaud_; }
    const Flash& Memory() const { return flash_; }
    // The region record and option registers the chip keeps.
    const ChipRegisters& Registers() const { return registers_; }
    // The firmware's service commands (defaults, serial number).
    const FirmwareServices& Firmware() const { return firmware_; }
    Flash& Memory() { return flash_; }
    DeviceConfig& Config() { return config_; }
    // Counters the tests and --verbose look at.
    struct Counters {
        std::uint32_t frames = 0, badChecks = 0, keyResets = 0, keyOffers = 0, refused = 0,
                      writes = 0, erases = 0;
    };
    const Counters& Count() const { return count_; }
    // The device's own time up to `now` in ms: from hearing to the last byte
    // of each answer being due (overlapping answers counted once), and the
    // restarts of the modules that leave and come back.
    std::uint64_t OwnTimeMs(std::uint32_t now) const {
        const std::uint32_t ahead =
            static_cast<std::int32_t>(ownUntil_ - now) > 0 ? ownUntil_ - now : 0;
        return ownMs_ - ahead;
    }
    const SeedExchangeResponder& Exchange() const { return exchange_; }
    void SetTrace(Trace* trace) { trace_ = trace; }

  protected:
    // One byte heard while the firmware runs (the family's entry).
    virtual void HearInApplication(std::uint8_t x, std::uint32_t now) = 0;
    // The tool set up the line at `baud`.
    virtual void LineOpened(std::uint32_t /*baud*/, std::uint32_t /*now*/) {}
    // The boot loader starts at `baud` and greets (with '?', or the seed
    // exchange's greeting) `restartMs` later than the configured ready-mark
    // time.
    void StartLoader(std::uint32_t baud, std::uint32_t now, std::uint32_t restartMs = 0);
    // Switches between firmware and boot loader without a word on the line
    // (a bus module, told by its panel).
    void SwitchMode(Mode m);
    void Say(std::span<const std::uint8_t> bytes, std::uint32_t delayMs, std::uint32_t now);
    void Say(std::uint8_t b, std::uint32_t delayMs, std::uint32_t now);
    // Counts [now, until) as the device's own time (overlaps once).
    void OwnTime(std::uint32_t now, std::uint32_t until);
    void Note(const std::string& line) const;

    DeviceConfig config_;

  private:
    struct Out {
        std::uint32_t due;
        std::uint8_t byte;
        std::uint32_t newBaud;  // not 0: a speed change instead of a byte
    };
    void HearInLoader(std::uint8_t x, std::uint32_t now);
    void HearPayload(std::uint8_t x, std::uint32_t now);
    void HearInFirmware(std::uint8_t x, std::uint32_t now);
    void Greet(std::uint32_t delayMs, std::uint32_t now);
    void HearInExchange(std::uint8_t x, std::uint32_t now);
    void Command(std::span<const std::uint8_t> m, std::uint32_t now);
    void ChangeSpeedAfterReply(std::uint32_t baud, std::uint32_t now);
    void Restart(ChipRegisters::After how, std::uint32_t now);
    void Ack(std::uint32_t delayMs, std::uint32_t now) { Say('+', delayMs, now); }
    void Refuse(std::uint32_t now) { Say('-', config_.replyMs, now); }
    bool NewCommandSet() const;  // boot loaders 5.00 and above
    void AnswerVersion(std::uint32_t now);
    void AnswerTag(std::uint32_t now);
    void BlankCheck(std::uint32_t now);
    bool SpeedsMatch() const;

    std::string error_;
    Mode mode_ = Mode::Application;
    Flash flash_;
    ChipRegisters registers_{config_};
    FirmwareServices firmware_{config_};
    LoaderFrameDecoder decoder_;
    EnvelopeReader envelope_{config_.deviceCode};  // text and gateway devices
    std::vector<std::uint8_t> unwrapped_;
    SeedExchangeResponder exchange_;
    std::string textTail_;  // raw text heard in the boot loader
    std::uint32_t toolBaud_ = 0;
    std::uint32_t deviceBaud_ = 0;
    std::uint32_t busyUntil_ = 0;
    // A boot loader that started by itself says '?' when the line is next
    // opened.
    bool announceOnOpen_ = false;
    // A module finishing its update by itself: until this tick (0: none).
    std::uint32_t completingUntil_ = 0;
    bool busy_ = false;
    std::deque<Out> out_;
    std::uint32_t heard_ = 0, said_ = 0;
    std::uint64_t ownMs_ = 0;
    std::uint32_t ownUntil_ = 0;
    std::uint32_t refuseLeft_ = 0;
    std::uint32_t keyOffersToRefuse_ = 0;
    Counters count_;
    Trace* trace_ = nullptr;
};

// The families whose firmware switches to the boot loader on a 16-byte entry
// phrase followed by a speed word: the phrase is heard at the entry speed,
// and the boot loader then runs at the speed the word names.
class PhraseEntryDevice final : public VirtualDevice {
  public:
    explicit PhraseEntryDevice(DeviceConfig config);

  protected:
    void HearInApplication(std::uint8_t x, std::uint32_t now) override;

  private:
    std::string phrase_;
    std::string tail_;  // the last 18 bytes heard
};

}  // namespace isp::sim
