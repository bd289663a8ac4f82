// The region read and write and the option-register step against a device
// whose every answer comes from the input: whatever it says, the steps end
// within their countdowns with one of their results and never read past a
// reply. Byte 0 picks the layout and the mode, byte 1 the command-line
// region; the rest is cut into answers, each led by its length byte.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "../session/session_rig.h"
#include "session/option_registers.h"
#include "session/region.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace isp;
    using namespace isp::test;
    if (size < 2) return 0;
    static constexpr std::array<std::uint32_t, 8> kLayouts{33'867,  6'475,   135'243,   54'980,
                                                           261'956, 262'088, 2'145'860, 29'636};
    // Each layout's image is made once: making one (up to 2 MB with a CRC
    // per block) costs more than a whole run of the steps. The device answers
    // from the input alone, so it needs no flash of its own.
    static const std::vector<LoaderState> kMade = [] {
        std::vector<LoaderState> made(kLayouts.size());
        SessionState unused;
        for (std::size_t i = 0; i < kLayouts.size(); ++i)
            MakeImage(made[i], unused, kLayouts[i], Tag("6.20"), 19);
        return made;
    }();
    // The context's big records go from one run to the next: allocating
    // them afresh (the image buffer alone is 2 MB) costs more than the run.
    // The loader's records are overwritten whole below; the expander tables
    // are cleared here (these steps never touch them).
    struct Spare {
        LoaderState loader;
        ExpanderRecords expanders;
    };
    static Spare spare;
    for (auto* table : {&spare.expanders.ExpanderTable, &spare.expanders.EarlyScan})
        std::fill(table->begin(), table->end(), ExpanderEntry{});
    spare.expanders.CLBexp.clear();
    spare.expanders.SelectableExpanders = 0;
    spare.expanders.NoTargetLeft = false;

    const std::span<const std::uint8_t> in(data, size);
    Rig rig(std::move(spare.loader), std::move(spare.expanders));
    const std::size_t layout = in[0] % kLayouts.size();
    rig.ctx.loader = kMade[layout];
    rig.ctx.link.ImageLayout = kLayouts[layout];
    rig.ctx.session.DeviceCode = 19;
    // Idle waits block until the answer arrives or the wait's deadline, as
    // on a real line, rather than stepping a millisecond at a time.
    rig.pump.WakeOnInput([&rig] { return rig.line.IsOpen() && rig.line.Pending() != 0; },
                         [&rig] { return rig.NextDue(); });
    rig.ctx.session.IspVersion = (in[0] & 0x40) ? "205" : "106";
    static constexpr std::array<const char*, 4> kArgs{
        "REG=G=", "REG=N=", "REG=0123456789ABCDEF=", "REG=g="};
    rig.ctx.loaderInputs.args = {kArgs[in[1] % kArgs.size()]};
    std::size_t at = 2;
    rig.dev.custom =
        [&](const std::vector<std::uint8_t>&) -> std::optional<std::vector<std::uint8_t>> {
        if (at >= in.size()) return std::vector<std::uint8_t>{};  // silent from here on
        const std::size_t n = std::min<std::size_t>(in[at], in.size() - at - 1);
        std::vector<std::uint8_t> r(in.begin() + static_cast<std::ptrdiff_t>(at + 1),
                                    in.begin() + static_cast<std::ptrdiff_t>(at + 1 + n));
        at += 1 + n;
        return r;
    };
    const std::uint32_t start = rig.clock.TickMs();
    if (ReadRegion(rig.env)) {
        if (rig.ctx.session.DeviceRegionRecord.size() != 12) std::abort();
        if (UpdateRegion(rig.env) == RegionUpdate::Written && rig.ctx.session.RegionWrites == 0)
            std::abort();
    }
    rig.ctx.session.StopRequested = false;
    const std::uint8_t r = OptionRegisters(rig.env, (in[0] & 0x80) != 0);
    if (r > kOptionsRestartE) std::abort();
    // Eight region asks, one write and a handful of option reads, each
    // bounded by its countdown (no retry prompt is answered: the scripted
    // user says No).
    if (rig.clock.TickMs() - start > 120'000) std::abort();
    spare.loader = std::move(rig.ctx.loader);
    spare.expanders = std::move(rig.ctx.expanders);
    return 0;
}
