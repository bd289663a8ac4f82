// The virtual device's receive path on arbitrary input: byte 0 picks the
// layout, byte 1 the boot-loader version, the start (firmware or boot
// loader) and the faults; the rest is a list of chunks [n][n bytes], each
// heard either as the loader frame of its bytes (odd n) or raw (even n), so
// both the frame decoder and every command (region and option registers
// too) see hostile content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "link/framing.h"
#include "sim/device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace isp;
    const std::span<const std::uint8_t> in(data, size);
    if (in.size() < 2) return 0;
    sim::DeviceConfig c;
    c.layout = kLayouts[in[0] % kLayouts.size()].payloadLength;
    c.loaderVersion = (in[1] & 1) ? "5.02" : "1.06";
    c.startInLoader = (in[1] & 2) != 0;
    c.versionShape = static_cast<sim::VersionShape>((in[1] >> 2) % 5);
    c.faults.garbleEvery = (in[1] & 0x20) ? 7 : 0;
    c.faults.regionAlternates = c.faults.optionsChange = (in[1] & 0x40) != 0;
    c.faults.optionBadCheckEvery = (in[1] & 0x80) ? 3 : 0;
    sim::PhraseEntryDevice device(c);
    if (!device.Ok()) std::abort();

    std::uint32_t now = 0;
    std::vector<std::uint8_t> out;
    std::size_t i = 2;
    while (i < in.size()) {
        const std::size_t n = std::min<std::size_t>(in[i], in.size() - i - 1);
        const auto chunk = in.subspan(i + 1, n);
        i += 1 + n;
        if (n % 2 == 1) {
            const LoaderFrameBytes f = BuildLoaderFrame(chunk, nullptr);
            device.Hear(f.bytes.view(), now);
        } else {
            device.Hear(chunk, now);
        }
        now += 5;
        device.Collect(now, out);
        // The longest answer is the 65 bytes of "W" (or a blank check); a
        // device never says more than it was asked for plus that.
        if (out.size() > 66 * (in.size() + 1) + 100'000) std::abort();
    }
    device.Collect(now + 86'400'000u, out);
    if (device.NextDue()) std::abort();  // everything due has been handed out
    return 0;
}
