// A whole HID update in real time: the tool's session against the in-process
// HID bus whose modules run on their own thread, answering each message
// after their own delay. Prints, per device: the wall time, the device's own
// time (the sum of its answer delays and restarts), their ratio, and the
// CPU time of the tool's thread as a share of the wall time.
// Usage: bench_hid [--verbose] [--no-wake] [code...]   (default: 141 138)
// --no-wake: the bus does not raise the wake-up signal, so each answer waits
// for the next turn of the idle wait (how HID sessions ran before).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/realtime_hid_rig.h"
#include "tools/pack_lib.h"

namespace {

constexpr std::uint32_t kLayout = 63'428;

std::vector<std::uint8_t> Image(std::uint16_t code, const std::string& version,
                                std::uint64_t seed) {
    isp::pack::ImageSpec recipe;
    recipe.layout = kLayout;
    recipe.tag.format = 5;
    recipe.tag.deviceType = code;
    recipe.tag.version = version;
    recipe.tag.date = "2014-03-15";
    recipe.seed = seed;
    return isp::pack::MakeImage(recipe).image;
}

double ThreadCpuS() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool Run(std::uint16_t code, bool verbose, bool wake) {
    std::vector<std::uint8_t> exe(4096, 0x5A);
    const auto packed = isp::pack::AppendPayloads(exe, {Image(code, "2.04", 7)});
    if (!packed.error.empty()) {
        std::fprintf(stderr, "bench_hid: %s\n", packed.error.c_str());
        return false;
    }
    isp::test::RealTimeHidRig rig(packed.bytes, wake);
    isp::sim::HidModuleConfig m;
    m.device.deviceCode = code;
    m.device.layout = kLayout;
    m.device.versionShape = isp::sim::VersionShape::Y;
    m.device.flash = Image(code, "1.10", 3);
    m.product = u"Module";
    m.serial = u"A001";
    // Found in its boot loader: the switch from the firmware is a restart
    // with the tool's prescribed pauses around it, not an exchange.
    m.start = isp::sim::HidStage::Loader;
    rig.Plug(m);
    rig.ui.answers = {isp::MsgAnswer::Yes};

    const double cpu0 = ThreadCpuS();
    const auto t0 = std::chrono::steady_clock::now();
    const std::uint32_t tick0 = rig.ctx.clock.TickMs();
    rig.Program();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = ThreadCpuS() - cpu0;
    const double device = static_cast<double>(rig.bus.DeviceTimeMs()) / 1000.0;
    const double pauses = static_cast<double>(rig.PrescribedPausesMs()) / 1000.0;
    const double floor = device + pauses;
    if (verbose)
        for (const auto& st : rig.ui.stamps)
            std::printf("  %7.3f s  device %7.3f s  %s\n", (st.ms - tick0) / 1000.0,
                        static_cast<double>(st.deviceMs) / 1000.0, st.text.c_str());
    // The floor: the device's own time and the pauses the session prescribes
    // itself (the drains before its text reads, its sleeps); neither can be
    // shortened without changing what goes over the link.
    std::printf(
        "hid %u%s: exit %u, wall %.3f s, device %.3f s + prescribed pauses %.3f s = floor %.3f s, "
        "ratio %.3f (wall / device alone %.3f), tool CPU %.3f s (%.2f %% of wall)\n",
        code, wake ? "" : " (reports do not wake the wait)", rig.ctx.ExitCode, wall, device, pauses,
        floor, floor > 0 ? wall / floor : 0.0, device > 0 ? wall / device : 0.0, cpu,
        100.0 * cpu / wall);
    return rig.ctx.ExitCode == 6;
}

}  // namespace

int main(int argc, char** argv) {
    bool verbose = false;
    bool wake = true;
    std::vector<std::uint16_t> codes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0)
            verbose = true;
        else if (std::strcmp(argv[i], "--no-wake") == 0)
            wake = false;
        else
            codes.push_back(static_cast<std::uint16_t>(std::atoi(argv[i])));
    }
    if (codes.empty()) codes = {141, 138};
    bool ok = true;
    for (const std::uint16_t c : codes) ok = Run(c, verbose, wake) && ok;
    return ok ? 0 : 1;
}
