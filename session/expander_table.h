// The expanders found on the panel bus and the user's choice among them:
// one entry per bus address (0..1023) for the second search and for the
// first (early) search, the choice list with the address each line carries,
// and how the choice is made without asking (from the command line).
// Plain data; lives in IspContext for the whole process and is refilled by
// every expander identification.
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/short_string.h"
#include "common/ui_port.h"

namespace isp {

// Bus addresses 0..1023; 1024 reaches every expander at once.
inline constexpr std::uint16_t kBusAddresses = 1024;
inline constexpr std::uint16_t kAllExpanders = 1024;

// What an address holds, as the searches and the type query left it.
inline constexpr std::int16_t kNoExpander = 0;
inline constexpr std::int16_t kExpanderAnswers = -1;  // answered; type not read yet
inline constexpr std::int16_t kAddressConflict = -2;  // "Y" answers garbled or not repeatable
inline constexpr std::int16_t kExpanderSilent = -3;   // no byte at all in answer to "Y"

struct ExpanderEntry {
    std::int16_t code = kNoExpander;  // otherwise the device code it reported
    ShortString version;              // version record from its tag; empty until read
    std::uint8_t language = 255;      // language index from its tag; 255 = unknown
};

// A choice made without the dialog: every expander, or the addresses named.
struct ExpanderPreset {
    bool all = false;
    std::vector<std::uint16_t> addresses;
};

struct ExpanderRecords {
    ExpanderRecords() : ExpanderTable(kBusAddresses), EarlyScan(kBusAddresses) {}
    std::vector<ExpanderEntry> ExpanderTable;
    std::vector<ExpanderEntry> EarlyScan;  // the first search (code only)
    // The choice list: one line per occupied address, in address order.
    std::vector<ExpanderChoiceLine> CLBexp;
    // Enabled lines of the last choice.
    std::int32_t SelectableExpanders = 0;
    // The next-target step found no checked address left: the pass goes
    // straight to the batch step.
    bool NoTargetLeft = false;
};

}  // namespace isp
