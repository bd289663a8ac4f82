// The arguments of the entry procedures that several devices share: the
// simple entries (one port speed, the wake-up bytes, a phrase and the ready
// mark), the keypad-bus attempts and the card-bus speeds. Each procedure is
// one named value here; the device rows of common/device_table.h point at
// the one their device takes, and the session runs it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common/line_speeds.h"

namespace isp {

// ---- Simple entries ----

struct SimpleEntry {
    // What is sent after the wake-up bytes.
    enum class Phrase : std::uint8_t {
        None,      // nothing (the user or a restart brings the boot loader up)
        Phrase16,  // phrase16 + speed word
        Plain16,   // phrase16 alone
        Name16,    // name16 + speed word
    };
    // How long the ready mark is awaited.
    enum class Wait : std::uint8_t {
        ReadyMark,        // the standard ready-mark countdown
        ServiceFunction,  // long enough for the user to start a service function
        UntilStop,        // until it comes or the user stops
    };

    std::uint16_t normalDivisor, restartDivisor;
    Phrase phrase = Phrase::None;
    std::uint16_t word = 0;              // speed word sent with the phrase
    bool bothModes = false;              // the sequence is sent in restart mode too
    std::uint16_t reopenDivisor = 0;     // reopen after the sequence (0 = no)
    Wait normalWait = Wait::ReadyMark;   // ready-mark countdown outside restart mode
    Wait restartWait = Wait::UntilStop;  // ... in restart mode
    bool awaitReady = true;              // false: nothing is awaited
};

namespace entry_args {

using Phrase = SimpleEntry::Phrase;
using Wait = SimpleEntry::Wait;

// The keypad's phrase16 and 0xFFB2 at 4800 bit/s; after a restart the boot
// loader is awaited at 9600 bit/s.
inline constexpr SimpleEntry kPhraseAt4800{.normalDivisor = divisor::k4800,
                                           .restartDivisor = divisor::k9600,
                                           .phrase = Phrase::Phrase16,
                                           .word = 0xFFB2};
// As kPhraseAt4800, the phrase sent after a restart too (the board listens
// for it at 9600 bit/s).
inline constexpr SimpleEntry kPhraseAt4800BothModes{.normalDivisor = divisor::k4800,
                                                    .restartDivisor = divisor::k9600,
                                                    .phrase = Phrase::Phrase16,
                                                    .word = 0xFFB2,
                                                    .bothModes = true};
// The name16 and 0xFFB2 at 4800 bit/s; after a restart 9600 bit/s.
inline constexpr SimpleEntry kNameAt4800{.normalDivisor = divisor::k4800,
                                         .restartDivisor = divisor::k9600,
                                         .phrase = Phrase::Name16,
                                         .word = 0xFFB2};
// The name16 and 0xFFF6 at 38400 bit/s; after a restart 9600 bit/s.
inline constexpr SimpleEntry kNameAt38400{.normalDivisor = divisor::k38400,
                                          .restartDivisor = divisor::k9600,
                                          .phrase = Phrase::Name16,
                                          .word = 0xFFF6};
// The fixture's phrase16 and 0xFFEC at 19200 bit/s; after a restart 9600 bit/s.
inline constexpr SimpleEntry kPhraseAt19200{.normalDivisor = divisor::k19200,
                                            .restartDivisor = divisor::k9600,
                                            .phrase = Phrase::Phrase16,
                                            .word = 0xFFEC};
// The fixture's phrase16 and 0xFFD9 at 19200 bit/s, after a restart too.
inline constexpr SimpleEntry kPhraseAt19200Restart19200{.normalDivisor = divisor::k19200,
                                                        .restartDivisor = divisor::k19200,
                                                        .phrase = Phrase::Phrase16,
                                                        .word = 0xFFD9};
// The fixture's phrase16 and 0xFFF3 at 57600 bit/s, the line opened afresh
// for the ready mark; after a restart 19200 bit/s.
inline constexpr SimpleEntry kPhraseAt57600Reopened{.normalDivisor = divisor::k57600,
                                                    .restartDivisor = divisor::k19200,
                                                    .phrase = Phrase::Phrase16,
                                                    .word = 0xFFF3,
                                                    .reopenDivisor = divisor::k57600};
// The device's phrase16 alone at 115200 bit/s.
inline constexpr SimpleEntry kPlainPhraseAt115200{.normalDivisor = divisor::k115200,
                                                  .restartDivisor = divisor::k115200,
                                                  .phrase = Phrase::Plain16};
// Nothing sent: the user starts service function 11..15 on the panel (or
// main board), whose boot loader says '?' at 38400 bit/s (19200 after a restart).
inline constexpr SimpleEntry kServiceFunctionAt38400{.normalDivisor = divisor::k38400,
                                                     .restartDivisor = divisor::k19200,
                                                     .normalWait = Wait::ServiceFunction,
                                                     .restartWait = Wait::ServiceFunction};
// Nothing sent: the user starts service function 244 on the main board,
// whose boot loader says '?' at 9600 bit/s (19200 after a restart, awaited
// until Stop).
inline constexpr SimpleEntry kServiceFunctionAt9600{.normalDivisor = divisor::k9600,
                                                    .restartDivisor = divisor::k19200,
                                                    .normalWait = Wait::ServiceFunction};
// The module's boot loader already listens at 115200 bit/s: the port is
// opened and nothing is sent or awaited.
inline constexpr SimpleEntry kListeningAt115200{.normalDivisor = divisor::k115200,
                                                .restartDivisor = divisor::k115200,
                                                .normalWait = Wait::UntilStop,
                                                .awaitReady = false};

}  // namespace entry_args

// ---- Keypad-bus entries ----

// One try on the keypad bus: the line settings, and the two speed bytes
// sent after the keypad-bus phrase.
struct KeypadAttempt {
    std::uint16_t divisor;
    char parity;  // 'N' or 'E'
    std::uint8_t speed1, speed2;
};

struct KeypadEntry {
    std::uint16_t restartDivisor;  // the boot loader's speed after a restart
    std::span<const KeypadAttempt> attempts;
};

namespace entry_args {

// clang-format off
inline constexpr std::array<KeypadAttempt, 1> kKeypad4800{{{divisor::k4800, 'N', 0xDB, 0x00}}};
inline constexpr std::array<KeypadAttempt, 1> kKeypad38400{{{divisor::k38400, 'N', 0xC0, 0x00}}};
inline constexpr std::array<KeypadAttempt, 1> kKeypadFast0E{{{divisor::k115200, 'N', 0x9A, 0x0E}}};
inline constexpr std::array<KeypadAttempt, 1> kKeypadFast0F{{{divisor::k115200, 'N', 0x9A, 0x0F}}};
inline constexpr std::array<KeypadAttempt, 1> kKeypadFast10{{{divisor::k115200, 'N', 0x9A, 0x10}}};
inline constexpr std::array<KeypadAttempt, 2> kKeypad4800Then19200{{{divisor::k4800, 'N', 0xDB, 0x00},
                                                                    {divisor::k19200, 'N', 0xC9, 0x00}}};
inline constexpr std::array<KeypadAttempt, 1> kKeypad9600{{{divisor::k9600, 'N', 0xFF, 0xB2}}};
inline constexpr std::array<KeypadAttempt, 2> kKeypadEven19200Then4800{{{divisor::k19200, 'E', 0xC9, 0x00},
                                                                        {divisor::k4800, 'E', 0xDB, 0x00}}};
// clang-format on

// The keypad bus at 4800 bit/s (0xDB00), at 4800 after a restart.
inline constexpr KeypadEntry kKeypadBus4800{divisor::k4800, kKeypad4800};
// The keypad bus at 38400 bit/s (0xC000), at 4800 after a restart.
inline constexpr KeypadEntry kKeypadBus38400{divisor::k4800, kKeypad38400};
// The keypad bus at 115200 bit/s with speed bytes 0x9A 0x0E, 0x0F or 0x10,
// at 115200 after a restart.
inline constexpr KeypadEntry kKeypadBusFast0E{divisor::k115200, kKeypadFast0E};
inline constexpr KeypadEntry kKeypadBusFast0F{divisor::k115200, kKeypadFast0F};
inline constexpr KeypadEntry kKeypadBusFast10{divisor::k115200, kKeypadFast10};
// The keypad bus at 4800 bit/s, then at 19200; at 4800 after a restart.
inline constexpr KeypadEntry kKeypadBus4800Then19200{divisor::k4800, kKeypad4800Then19200};
// The keypad bus at 9600 bit/s (0xFFB2), at 19200 after a restart.
inline constexpr KeypadEntry kKeypadBus9600{divisor::k19200, kKeypad9600};
// The keypad bus with even parity at 19200 bit/s, then at 4800; at 4800
// after a restart.
inline constexpr KeypadEntry kKeypadBusEven{divisor::k4800, kKeypadEven19200Then4800};

}  // namespace entry_args

// ---- Card-bus entries ----

struct CardEntry {
    std::uint16_t altCode;         // the code whose tag pair is tried as well (0 = none)
    std::uint16_t normalDivisor;   // the boot loader's speed
    std::uint16_t restartDivisor;  // ... when the user restarts the module
};

namespace entry_args {

// The card's boot loader at 57600 bit/s, at 19200 after a restart.
inline constexpr CardEntry kCardAt57600{0, divisor::k57600, divisor::k19200};
// As kCardAt57600, answering to card 14's tags as well.
inline constexpr CardEntry kCardAt57600AlsoAs14{14, divisor::k57600, divisor::k19200};
// The card's boot loader at 28800 bit/s, at 9600 after a restart.
inline constexpr CardEntry kCardAt28800{0, divisor::k28800, divisor::k9600};
// The card's boot loader at 115200 bit/s, after a restart too.
inline constexpr CardEntry kCardAt115200{0, divisor::k115200, divisor::k115200};

}  // namespace entry_args

}  // namespace isp
