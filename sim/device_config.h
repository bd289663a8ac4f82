// What a virtual device is: its code, layout, boot-loader version reply,
// flash content, line speeds, timings and faults. Filled by isp-sim from its
// options or a JSON file, and by tests directly. Plain data.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware/layouts.h"

namespace isp::sim {

// The shapes of the boot loader's answer to "Y".
enum class VersionShape : std::uint8_t {
    Old103,  // "103" 0x94: the first boot loaders, no code, no sum
    LowerV,  // 'v' d '.' d d sum
    W,       // 'W' d '.' d d code sum
    Y,       // 'Y' d '.' d d codeHigh codeLow sum
    UpperV,  // 'V' d '.' d d codeHigh codeLow x y (NOT x) (NOT y)
};

// Each fault is off at its default value.
struct Faults {
    bool silent = false;                      // answers nothing at all
    std::uint32_t refuseNext = 0;             // the next N commands get '-'
    std::uint32_t dropEvery = 0;              // every Nth byte heard is lost
    std::uint32_t garbleEvery = 0;            // every Nth byte heard is inverted
    std::uint32_t garbleReplyEvery = 0;       // every Nth byte sent is inverted
    std::optional<std::string> readyText;     // answer with this ready text instead
    std::optional<std::uint16_t> tagCode;     // report this device code in the tag
    std::optional<std::uint8_t> tagLanguage;  // report this language in the tag
};

struct DeviceConfig {
    std::uint16_t deviceCode = 1;
    std::uint32_t layout = 29'636;  // payload length naming the flash layout
    VersionShape versionShape = VersionShape::W;
    std::string loaderVersion = "1.06";  // d.dd, answered to "Y"
    // Code in the "Y" answer; nothing = the device code.
    std::optional<std::uint16_t> reportedCode;
    // Flash: empty = blank (all 0xFF); otherwise a plain image of the
    // layout's length (as isp-pack make-image writes it).
    std::vector<std::uint8_t> flash;
    std::array<std::uint8_t, 2> optionRegisters{0xAE, 0x82};  // answered to "5"
    std::string regionRecord;                                 // kept for the region commands

    // Line speeds in bit/s. The firmware listens for its entry phrase at
    // entryBaud; the boot loader runs at the speed its speed word names
    // (computed from clockHz) and then at what ':' sets.
    std::uint32_t entryBaud = 4800;
    std::uint32_t clockHz = 12'000'000;
    // Start in the boot loader (restarted by power): '?' at loaderBaud when
    // the line is first opened.
    bool startInLoader = false;
    std::uint32_t loaderBaud = 9600;

    // Timings in milliseconds.
    std::uint32_t replyMs = 1;         // any answer
    std::uint32_t readyMarkMs = 50;    // boot-loader start after the phrase
    std::uint32_t writeMs = 2;         // one block
    std::uint32_t eraseMs = 1500;      // one erase pass
    std::uint32_t blankCheckMs = 400;  // the whole blank check
    std::uint32_t blankCheckDots = 16;

    Faults faults;
};

}  // namespace isp::sim
