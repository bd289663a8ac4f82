// What every session rig stands on: fake time (the clock and the pump that
// advances it), the in-memory serial line with its port, a scripted user of
// type `U` that records what was shown, and the context over them; plus the
// questions the tests ask of the log. A rig adds its own device and steps.
// Needs no GoogleTest: the fuzz targets build on it too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/fake_clock.h"
#include "link/memory_serial.h"
#include "link/tzkrs.h"
#include "session/isp_context.h"
#include "tests/support/log_lines.h"
#include "tests/support/scripted_ui.h"

namespace isp::test {

template <typename U = ScriptedUi>
struct ContextRig {
    // Lines the user saw, and questions about them.
    std::vector<std::string> Lines() const { return ui.AllLines(); }
    bool Logged(std::string_view text) const { return test::Logged(Lines(), text); }
    int Count(std::string_view text) const { return test::Count(Lines(), text); }
    std::string LastLine() const {
        const auto lines = Lines();
        return lines.empty() ? std::string() : lines.back();
    }
    // Index of the first line containing `text` at or after `from`; -1 if none.
    int Find(std::string_view text, int from = 0) const {
        const auto lines = Lines();
        for (int i = from; i < static_cast<int>(lines.size()); ++i)
            if (lines[static_cast<std::size_t>(i)].find(text) != std::string::npos) return i;
        return -1;
    }

    FakeClock clock;
    FakePump pump{clock};
    U ui;
    MemorySerial line;
    TZKRS rs{line, clock, pump};
    IspContext ctx{clock, pump, ui};

  protected:
    ContextRig() = default;
    // A context that takes over the big records of an earlier one.
    ContextRig(LoaderState&& loader, ExpanderRecords&& expanders)
        : ctx(clock, pump, ui, std::move(loader), std::move(expanders)) {}

    // Fake time starts `ms` in; the context talks through the port, and its
    // pacing counts from now.
    void StartAt(std::uint32_t ms) {
        clock.Advance(ms);
        ctx.ports = &rs;
        ctx.link.LastPaceTick = clock.TickMs();
    }
};

}  // namespace isp::test
