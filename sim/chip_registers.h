// What a chip keeps outside its program memory and its boot loader reports
// and changes on request: the region record of boot loaders 5.00 and above
// (read with 0xDD, rewritten with 0xDD, a record and the answer to the last
// challenge), and the option registers of the option-byte and 32-bit chips
// (read-out protection and option bytes, by OptionGroupOf of the layout).
// The state lives as long as the device; unlock keys last until the boot
// loader restarts.
// Threading: one thread (the device's).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/device_config.h"

namespace isp::sim {

// A well-formed region record: "REG", the eight value bytes, 0xAA.
std::vector<std::uint8_t> RegionRecordOf(const std::array<std::uint8_t, 8>& value);

class ChipRegisters {
  public:
    // What the chip does once its answer is out.
    enum class After : std::uint8_t {
        Nothing,
        Restart,          // restarts as after power-up (a lowered first option byte)
        RestartToLoader,  // restarts into a fresh boot loader (W2 option bytes written)
    };
    struct Answer {
        std::vector<std::uint8_t> bytes;  // may be empty: nothing is answered
        After after = After::Nothing;
    };

    // Reads `config` whenever it answers (faults may change while running);
    // `config` must outlive this object.
    explicit ChipRegisters(const DeviceConfig& config);

    // The answer to a region or option-register message; nothing when the
    // message is not one of them for this chip (the boot loader's other
    // commands handle it). Flash-key messages (0xCC) are noted and left to
    // the caller to acknowledge.
    std::optional<Answer> Command(std::span<const std::uint8_t> m);
    // The boot loader restarted: unlocks and flash keys are forgotten.
    void Restarted();

    const std::vector<std::uint8_t>& Region() const { return region_; }
    std::uint32_t Challenge() const { return challenge_; }
    bool Protected() const { return protected_; }
    // Groups L and S: each option byte followed by its complement as stored.
    const std::array<std::uint8_t, 14>& OptionPairs() const { return pairs_; }
    const std::array<std::uint8_t, 3>& W1() const { return w1_; }
    const std::array<std::uint8_t, 6>& W2() const { return w2_; }
    bool FlashKeysGiven() const { return flashKeys_; }
    // Groups L and S: the unprotect keys of data and program memory given.
    bool DataUnlocked() const { return dataUnlocked_; }
    bool ProgramUnlocked() const { return programUnlocked_; }
    std::uint32_t RegionWrites() const { return regionWrites_; }

  private:
    std::optional<Answer> RegionCommand(std::span<const std::uint8_t> m);
    std::optional<Answer> ByteOptions(std::span<const std::uint8_t> m, bool groupS);
    std::optional<Answer> GroupW1(std::span<const std::uint8_t> m);
    std::optional<Answer> GroupW2(std::span<const std::uint8_t> m);
    std::optional<Answer> GroupW3(std::span<const std::uint8_t> m);
    void NoteKeys(std::span<const std::uint8_t> m);
    std::uint32_t NextChallenge();
    // Counts an answer; true for every second one when the fault is on.
    static bool Altered(bool fault, std::uint32_t& count);

    const DeviceConfig& config_;
    std::vector<std::uint8_t> region_;
    std::uint32_t generator_;
    std::uint32_t challenge_;
    bool protected_;
    std::array<std::uint8_t, 14> pairs_{};
    std::array<std::uint8_t, 3> w1_;
    std::array<std::uint8_t, 6> w2_;
    bool dataUnlocked_ = false, programUnlocked_ = false;
    bool key1_ = false, flashKeys_ = false;
    std::uint32_t regionReads_ = 0, optionReads_ = 0, regionWrites_ = 0;
};

}  // namespace isp::sim
