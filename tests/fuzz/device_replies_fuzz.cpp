// The region read and write and the option-register step against a device
// whose every answer comes from the input: whatever it says, the steps end
// within their countdowns with one of their results and never read past a
// reply. Byte 0 picks the layout and the mode, byte 1 the command-line
// region; the rest is cut into answers, each led by its length byte.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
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
    const std::span<const std::uint8_t> in(data, size);
    Rig rig;
    rig.Setup(kLayouts[in[0] % kLayouts.size()], 19, Tag("6.20"));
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
    return 0;
}
