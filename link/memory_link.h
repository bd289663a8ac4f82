// A whole link over an in-memory serial line, its port open: the records and
// the LinkEnv that tests, fuzz targets, benchmarks and the in-process
// virtual device work on. The caller brings the clock, pump and user.
// Threading: user-interface thread only.
#pragma once

#include "common/random.h"
#include "common/session_state.h"
#include "common/settings.h"
#include "common/trace.h"
#include "link/link_env.h"
#include "link/memory_serial.h"
#include "link/tzkrs.h"

namespace isp {

struct MemoryLink {
    MemoryLink(Clock& clock, Pump& pump, Ui& ui)
        : rs(line, clock, pump), env{s,    link, rs,    nullptr,  clock,
                                     pump, ui,   trace, settings, random} {
        rs.SetSelected(line.ports.front());
        rs.RSinit(1, 'N');
        link.LastPaceTick = clock.TickMs();
    }
    MemoryLink(const MemoryLink&) = delete;
    MemoryLink& operator=(const MemoryLink&) = delete;

    MemorySerial line;
    TZKRS rs;
    SessionState s;
    LinkState link;
    Trace trace;
    Settings settings;
    Random random{7};
    LinkEnv env;
};

}  // namespace isp
