// What the link's operations are handed: the records they read and change
// and the ports they wait and talk through. Made by the session from
// IspContext (tests make their own); holds references only.
#pragma once

#include <cstdint>

#include "common/clock.h"
#include "common/pump.h"
#include "common/random.h"
#include "common/session_state.h"
#include "common/settings.h"
#include "common/trace.h"
#include "common/ui_port.h"
#include "link/hid_link.h"
#include "link/link_state.h"
#include "link/tzkrs.h"

namespace isp {

struct LinkEnv {
    SessionState& s;
    LinkState& link;
    TZKRS& rs;
    HidLink* hid;  // nullptr: no HID transport (HID sends go nowhere)
    Clock& clock;
    Pump& pump;
    Ui& ui;
    Trace& trace;
    const Settings& settings;
    Random& random;
};

// The entry code the link works with: the session's choice when it belongs
// to the current device code, else the device code itself.
inline std::uint16_t LinkEntryCode(const SessionState& s, const LinkState& link) {
    if (link.EntryCode == 30199 && s.DeviceCode == 199) return 30199;
    return s.DeviceCode;
}

}  // namespace isp
