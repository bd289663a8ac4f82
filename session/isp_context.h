// The process-wide records, created once by main (tests make their own) and
// handed on by reference. Nothing in the program is a mutable global.
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "common/clock.h"
#include "common/pump.h"
#include "common/random.h"
#include "common/session_state.h"
#include "common/settings.h"
#include "common/trace.h"
#include "common/ui_port.h"
#include "link/link_env.h"
#include "link/link_state.h"
#include "link/tzkrs.h"
#include "session/expander_table.h"
#include "session/loader.h"
#include "session/loader_state.h"

namespace isp {

struct IspContext {
    IspContext(Clock& c, Pump& p, Ui& u) : clock(c), pump(p), ui(u) {}
    // Takes over the big records (the 2 MB image buffer, the expander
    // tables) of a context made before, for tests that make one context
    // after another (the fuzz targets) and would otherwise spend most of
    // each run allocating them.
    IspContext(Clock& c, Pump& p, Ui& u, LoaderState&& l, ExpanderRecords&& e)
        : clock(c), pump(p), ui(u), expanders(std::move(e)), loader(std::move(l)) {}

    Clock& clock;
    Pump& pump;
    Ui& ui;
    Random random;
    Trace trace;
    Settings settings;

    SessionState session;
    LinkState link;
    std::uint32_t ExitCode = 0;
    // The expanders found on the panel bus and the choice among them.
    ExpanderRecords expanders;

    // The loader's records and what it reads from outside (executable path,
    // resources, arguments, service marker); main fills loaderInputs.
    LoaderState loader;
    LoaderInputs loaderInputs;

    // The answer of the card-address dialog given on the command line
    // (--card-address): 0..15 or 255 (automatic); nothing = ask.
    std::optional<int> cardAddressAnswer;

    // Called at the end of each pass of an expander batch that served an
    // expander (TargetAddress), before its result is recorded: the records
    // of a shop floor keep one entry per expander.
    std::function<void(IspContext&)> onExpanderPass;

    // The serial port (TZKRS of the port dialog) and the HID transport; set
    // by main, or by a test, before any session runs.
    TZKRS* ports = nullptr;
    HidLink* hid = nullptr;
    // The HID device controller behind `hid` (device list, binding); set
    // with UseHid.
    HidController* hidController = nullptr;
    void UseHid(HidController& c) {
        hid = &c;
        hidController = &c;
    }

    // The link's view of this context, for every device exchange.
    LinkEnv LinkEnvironment() {
        return {session, link, *ports, hid, clock, pump, ui, trace, settings, random};
    }

    // The loader's view of this context, for OpenFile and ReadFiles.
    LoaderEnv LoaderEnvironment() { return {loader, session, ui, loaderInputs, &trace}; }
};

}  // namespace isp
