// What a session step is handed: the process-wide records and the port
// dialog's option marks. Holds references only; made by the driver.
// Threading: user-interface thread only.
#pragma once

#include "common/ui_port.h"
#include "session/isp_context.h"

namespace isp {

struct SessionEnv {
    IspContext& ctx;
    PortOptions options;  // the port dialog's marks for this session

    LinkEnv Link() { return ctx.LinkEnvironment(); }
};

}  // namespace isp
