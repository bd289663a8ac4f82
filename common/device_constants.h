// Values shared with the devices' boot loaders and with the tooling that
// builds firmware containers. The devices hold the same values: changing one
// here makes the tool unable to talk to devices in the field. The virtual
// device includes this header, so both sides always agree.
//
// Secret keys are not here: the link's AES key is a setting (link/secureKey).
#pragma once

#include <array>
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

// ---- Region unlock and serial-number guard -----------------------------------

}  // namespace isp::dc
