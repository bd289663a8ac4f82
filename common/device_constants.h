// Values shared with the devices' boot loaders and with the tooling that
// builds firmware containers. The devices hold the same values: changing one
// here makes the tool unable to talk to devices in the field. The virtual
// device includes this header, so both sides always agree.
//
// Secret keys are not here: the link's AES key is a setting (link/secureKey).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace isp::dc {

// ---- Firmware container ------------------------------------------------------

// Starting values of the container's running key K and sum S. The loader and
// isp-pack (which builds the payloads) must agree on them; a payload made with
// other values fails its checksum.
inline constexpr std::uint32_t ContainerKeyStart = 0x5EC7A1D3u;
inline constexpr std::uint32_t ContainerSumStart = 0x0B17C0DEu;

// ---- Link scrambler and resynchronisation ------------------------------------

// S of Scramble: added to the inverted running key after every scrambled byte.
inline constexpr std::uint32_t ScramblerStep = 0x9E3779B9u;
// R of Resync: added to the running key before each key offer, so every
// attempt offers a new key.
inline constexpr std::uint32_t ResyncStep = 0x6D2B79F5u;

// ---- Key agreement and flash keys --------------------------------------------

// The 8-bit sum of the eight key bytes the classic layouts' boot loaders
// expect before they accept a write (layout 32772 and layout 65540).
inline constexpr std::uint8_t ClassicKeySum32772 = 0x5A;
inline constexpr std::uint8_t ClassicKeySum65540 = 0xA7;

// ---- Entry phrases, names, greetings and commands by device code -------------

// phrase16: the 16-byte entry phrase a device's firmware listens for at its
// entry speed; the tool follows it with the speed word (low byte, then high
// byte) that the boot loader is to run its line at. Codes 1 and 58 differ in
// the last character only.
struct EntryPhrase {
    std::uint16_t code;
    std::string_view phrase;  // exactly 16 bytes
};
inline constexpr std::array<EntryPhrase, 10> EntryPhrases16{{
    {1, "ISP:KEYPAD-LCD/1"},
    {3, "ISP:RADIO-BASE/3"},
    {5, "ISP:PHONE-DIAL/5"},
    {6, "ISP:PANEL-MAIN/6"},
    {8, "ISP:RADIO-BASE/8"},
    {11, "ISP:MODEM-LINK/B"},
    {13, "ISP:RELAY-CARD/D"},
    {18, "ISP:PRINTER-IF/I"},
    {57, "ISP:PANEL-MAIN/X"},
    {58, "ISP:KEYPAD-LCD/2"},
}};
namespace detail {
constexpr bool PhrasesAre16() {
    for (const EntryPhrase& e : EntryPhrases16)
        if (e.phrase.size() != 16) return false;
    return true;
}
}  // namespace detail
static_assert(detail::PhrasesAre16(), "every phrase16 is 16 bytes long");

// The phrase16 of a device code; empty when the code has none.
constexpr std::string_view EntryPhrase16(std::uint16_t code) {
    for (const EntryPhrase& e : EntryPhrases16)
        if (e.code == code) return e.phrase;
    return {};
}

// Entry phrases sent without a speed word (codes 63 and 64, 16 bytes each).
inline constexpr std::array<EntryPhrase, 2> EntryPhrasesPlain16{{
    {63, "ISP:GSM-MODULE/M"},
    {64, "ISP:GSM-MODULE/N"},
}};
constexpr std::string_view EntryPhrasePlain16(std::uint16_t code) {
    for (const EntryPhrase& e : EntryPhrasesPlain16)
        if (e.code == code) return e.phrase;
    return {};
}

// name16: an 8-character device name, each character followed by a flag
// byte: 0xFF, or 0xFE where the name's mask has a 1 bit (bit 0 = first
// character).
struct EntryName {
    std::uint16_t code;
    std::string_view name;  // exactly 8 characters
    std::uint8_t feMask;
};
inline constexpr std::array<EntryName, 2> EntryNames8{{
    {9, "DOORCTRL", 0x00},
    {66, "SIRENEXT", 0x81},
}};
constexpr const EntryName* EntryName16(std::uint16_t code) {
    for (const EntryName& e : EntryNames8)
        if (e.code == code) return &e;
    return nullptr;
}

// The 15-character phrase of codes 47 and 48; the device code (one byte)
// and the speed word follow it.
inline constexpr std::string_view EntryPhrase15Audio = "ISP:AUDIO-CARD:";
static_assert(EntryPhrase15Audio.size() == 15);

// ---- Seed exchange -----------------------------------------------------------

// The initial key of the seed exchange: the boot loaders that agree a fresh
// scrambler key take the tool's seed message scrambled with this key.
inline constexpr std::uint32_t SeedExchangeKey = 0x7A3B91C5u;

// ---- Region unlock and serial-number guard -----------------------------------

// The region record a boot loader keeps: "REG", eight value bytes, 0xAA.
inline constexpr std::string_view RegionRecordHead = "REG";
inline constexpr std::uint8_t RegionRecordEnd = 0xAA;
inline constexpr std::size_t RegionRecordLength = 12;
// The command byte that reads (alone) and writes (with record and response)
// the region.
inline constexpr std::uint8_t RegionCommand = 0xDD;

// The response to a region-write challenge. The boot loader sends four
// challenge bytes after every region write and takes the next write only
// with this function of its last challenge; the tool computes the same.
inline constexpr std::uint32_t RegionUnlockSeed = 0xA5C396E1u;
constexpr std::uint32_t RegionUnlock(std::uint32_t challenge) {
    std::uint32_t x = challenge ^ RegionUnlockSeed;
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}

}  // namespace isp::dc
