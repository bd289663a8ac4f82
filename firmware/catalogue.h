// The device catalogue: every device type the tool can update, by its 16-bit
// device code (0 = not known), with its display name, its entry in the Choose
// device list, and the family predicates the session decides by.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/choice_lines.h"
#include "common/device_sets.h"

namespace isp {

struct CatalogueRow {
    std::uint16_t code;
    std::string_view name;  // shown to the user; models of one family share it
};

inline constexpr std::size_t kCatalogueRows = 164;
inline constexpr std::size_t kChoiceEntries = 158;

// The rows in ascending code order.
const std::array<CatalogueRow, kCatalogueRows>& Catalogue();

// The row's display name; for a code without a row "???", and `code` becomes 0.
std::string DeviceDisplayName(std::uint16_t& code);

// The Choose device list: one line per offered code in ascending order, the
// text being the display name (plus the processor for a few codes), the
// number being the code.
std::vector<ChoiceLine> ChooseDeviceList();

// The processor a few codes name after the display name: in the Choose device
// list, and in the program list of the start-up scan (by the tag's code).
struct ProcessorNoteRow {
    std::uint16_t code;
    std::string_view choiceList;
    std::string_view programLine;
};
ProcessorNoteRow ProcessorNote(std::uint16_t code);

// ---- Bus expanders ----

inline constexpr std::uint16_t kFirstExpander = 193;
inline constexpr std::uint16_t kLastExpander = 207;
inline constexpr std::uint16_t kRadioExpander = 199;  // also reachable outside the bus
// One flag per expander type 193 .. 207: its firmware was seen in the container.
using ExpanderFlags = std::array<bool, kLastExpander - kFirstExpander + 1>;

constexpr bool IsBusExpander(std::uint16_t code) {
    return code >= kFirstExpander && code <= kLastExpander;
}
// The container holds firmware of code 199 and of no other expander.
bool Only199ExpanderLoaded(const ExpanderFlags& loaded);
// Firmware of any expander other than 199 was seen: the container is an
// expander set.
bool ExpanderSetLoaded(const ExpanderFlags& loaded);

// The code as entry procedures and the link's framing see it: 30199 for code
// 199 when only its firmware is loaded and the "Use RS-485" box is unchecked
// (the radio expander reached directly, not over the panel bus).
inline constexpr std::uint16_t kDirectRadioExpander = 30199;
std::uint16_t EntryCode(std::uint16_t code, bool only199Loaded, bool rs485Checked);

// ---- Family predicates: common/device_sets.h ----

// `entryCode` is EntryCode(code, ...): 199 restarts by default only when it
// is reached over the bus.
bool RestartsByDefault(std::uint16_t code, std::uint16_t entryCode);

}  // namespace isp
