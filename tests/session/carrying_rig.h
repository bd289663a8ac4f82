// The session rigs that start the whole program from an executable carrying
// firmware: a context rig with the stand-in executable and the start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/loader.h"
#include "tests/session/context_rig.h"
#include "tests/support/firmware_fixture.h"

namespace isp::test {

// The whole program started from an executable that carries `images`.
template <typename U = ScriptedUi>
struct CarryingRig : ContextRig<U> {
    TempFile exe;

  protected:
    explicit CarryingRig(const std::vector<std::vector<std::uint8_t>>& images)
        : exe(Container(images)) {
        this->ctx.loaderInputs.executablePath = exe.path();
    }

    // The start-up: the port list, the scan of the payloads and program 1
    // loaded; the port dialog will answer COM1.
    void LoadAtStart() {
        this->rs.ZKinit(true);
        auto env = this->ctx.LoaderEnvironment();
        LoadAtStartUp(env);
        this->ui.ports = {std::string("COM1")};
    }
};

}  // namespace isp::test
