// A loader environment with its own state, over a ScriptedUi.
#pragma once

#include <string>

#include "session/loader.h"
#include "tests/support/firmware_fixture.h"
#include "tests/support/scripted_ui.h"

namespace isp::test {

// A loader environment with its own state, over a scripted user.
struct LoaderFixture {
    explicit LoaderFixture(const std::string& exePath) { inputs.executablePath = exePath; }

    LoaderState loader;
    SessionState session;
    ScriptedUi ui;
    LoaderInputs inputs;
    LoaderEnv env{loader, session, ui, inputs};

    void Load(std::uint16_t index) {
        session.ProgramIndex = index;
        OpenFile(env, "", 0);
    }
};

}  // namespace isp::test
