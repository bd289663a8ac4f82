// What a virtual device is: its code, layout, boot-loader version reply,
// flash content, line speeds, timings and faults. Filled by isp-sim from its
// options or a JSON file, and by tests directly. Plain data.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/layout_table.h"

namespace isp::sim {

// How a boot loader greets when it starts, and what it wants next.
enum class GreetingKind : std::uint8_t {
    ReadyMark,     // the ordinary boot loader: '?' alone
    SeedExchange,  // eight '?', then the key agreement (sim/seed_exchange_device.h)
    SeedVariant,   // one '?', then sixteen plain bytes
};

struct SeedExchangeFaults {
    bool brokenGreeting = false;  // seven '?', another byte, then the eight '?'
    bool shortReply = false;      // the reply to the seed message has five bytes
};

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
    bool silent = false;           // answers nothing at all
    std::uint32_t refuseNext = 0;  // the next N commands get '-'
    // The first N key offers get '-' though the key is taken, as when the
    // device's '+' is lost on the line.
    std::uint32_t refuseKeyOffers = 0;
    std::uint32_t dropEvery = 0;              // every Nth byte heard is lost
    std::uint32_t garbleEvery = 0;            // every Nth byte heard is inverted
    std::uint32_t garbleReplyEvery = 0;       // every Nth byte sent is inverted
    std::optional<std::string> readyText;     // answer with this ready text instead
    std::optional<std::uint16_t> tagCode;     // report this device code in the tag
    std::optional<std::uint8_t> tagLanguage;  // report this language in the tag
    // Every other region answer differs from the one before (in its first
    // value byte), so no three answers agree.
    bool regionAlternates = false;
    // Every other option-register answer differs from the one before (the
    // second option byte, the third W1 byte, the last W2 byte, the W3 state).
    bool optionsChange = false;
    // The firmware's service commands.
    // The first N serial-number reads show another number each time.
    std::uint32_t serialReadsDiffer = 0;
    bool serialBadComplement = false;       // the complement sent is off by one
    bool serialWriteUnanswered = false;     // a serial-number write gets no answer
    bool serialWriteLost = false;           // a write is acknowledged, the number stays
    bool defaultsIgnored = false;           // the restore command gets no answer
    std::uint32_t optionBadCheckEvery = 0;  // every Nth "5" answer (L, S) has a bad check
    // A challenge device sends a malformed "ISP" line (no CR as its twelfth
    // byte) before its challenge.
    bool badChallengeLine = false;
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
    // The head-tag layouts' two option-register bytes, answered to "5".
    std::array<std::uint8_t, 2> optionRegisters{0xAE, 0x82};

    // The region record of boot loaders 5.00 and above, answered to 0xDD
    // exactly as given (any length or shape, to try the tool on bad ones);
    // empty = "REG", eight 0xFF, 0xAA. RegionRecordOf builds a good one.
    std::vector<std::uint8_t> regionRecord;
    // The challenges sent after each region write come from a generator
    // seeded with this; the first (before any write) is its first value,
    // never 0, so a tool that starts from challenge 0 fails its first write.
    std::uint32_t regionSeed = 0x2545F491;

    // Option registers, by OptionGroupOf(layout). The defaults are a chip
    // whose registers already are what a normal update wants.
    // Read-out protection (groups L, S and W3).
    bool readoutProtected = true;
    // Groups L and S: the seven option bytes, each followed by its
    // complement as stored; nothing = the seven bytes that follow the tag of
    // `flash` (0x00 on a blank flash), with good complements.
    std::optional<std::array<std::uint8_t, 14>> optionPairs;
    std::optional<std::array<std::uint8_t, 3>> w1Bytes;  // nothing = ExpectedW1(layout)
    std::optional<std::array<std::uint8_t, 6>> w2Bytes;  // nothing = kExpectedW2

    // Line speeds in bit/s. The firmware listens for its entry phrase at
    // entryBaud; the boot loader runs at the speed its speed word names
    // (computed from clockHz) and then at what ':' sets.
    // 0 = the code's own speed (ApplyCodeDefaults).
    std::uint32_t entryBaud = 0;
    std::uint32_t clockHz = 12'000'000;
    // Start in the boot loader (restarted by power): '?' at loaderBaud when
    // the line is first opened.
    bool startInLoader = false;
    // The boot loader's speed when it starts by itself: with startInLoader,
    // and after the W2 option bytes are written (the chip restarts into its
    // boot loader and says '?' when the tool next opens the line). Set it to
    // the speed the tool reopens at after such a restart: 9600 for codes 1,
    // 5, 6, 9, 47, 48, 57, 58 and 66; 19200 for codes 2, 4, 13, 18, 44, 45
    // and 110; 115200 for codes 63, 64 and 117.
    // 0 = the code's own (9600 where the code has none).
    std::uint32_t loaderBaud = 0;
    // Which of a code's entries its firmware takes: code 19's first name
    // (0), its second phrase (1) or its third name (2).
    std::uint8_t entryVariant = 0;
    // The link key of the panels with the encrypted challenge (146..148,
    // 152); without it they make nothing of the tool's frames.
    std::optional<std::array<std::uint8_t, 16>> secureKey;
    // The challenge of codes 53..55, 95 and 129 comes from a generator
    // seeded with this.
    std::uint32_t challengeSeed = 0x6A09E667;

    // Timings in milliseconds.
    std::uint32_t replyMs = 1;         // any answer
    std::uint32_t readyMarkMs = 50;    // boot-loader start after the phrase
    std::uint32_t writeMs = 2;         // one block
    std::uint32_t eraseMs = 1500;      // one erase pass
    std::uint32_t blankCheckMs = 400;  // the whole blank check
    std::uint32_t blankCheckDots = 16;
    // A module on a USB serial port (43, 87, 96, 98, 130) is away from the
    // system's list of ports this long each time it restarts.
    std::uint32_t usbGoneMs = 1500;

    // The firmware's own line speed (its service commands); nothing = 4800
    // bit/s for the serial-number codes 118, 134 and 151, 9600 otherwise.
    std::optional<std::uint32_t> firmwareBaud;
    // The serial number the firmware keeps (24 bits, valid from 1 to
    // 1048575) and the guard value it reports with it.
    std::uint32_t serialNumber = 4660;
    std::uint32_t serialGuard = 0x1F2E3D4C;

    Faults faults;

    // Card-bus modules: the address of this module (0..15) and of another
    // module on the same bus that answers every request until told to be
    // quiet (nothing = none).
    std::uint8_t cardAddress = 0;
    std::optional<std::uint8_t> cardOther;

    // The boot loader's greeting and its faults; nothing = the greeting of
    // the device code's family (GreetingOf in sim/seed_exchange_device.h).
    std::optional<GreetingKind> greeting;
    SeedExchangeFaults seedFaults;
};

}  // namespace isp::sim
