// The container reader on arbitrary bytes: executable-header parsing, the
// marker scan, length classification, reading and checking a payload, and the
// resource form. Byte 0 picks which payload to look for and the scan start;
// the rest is the "executable".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "firmware/container.h"
#include "firmware/version_tag.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace isp;
    if (size < 1) return 0;
    const std::uint8_t control = data[0];
    const std::span<const std::uint8_t> file(data + 1, size - 1);
    MemoryReader reader(file);

    // The real start, and a start inside small inputs so the scan is reached.
    const std::uint64_t realStart = ScanStart(reader);
    if (realStart < kMinScanStart) std::abort();
    const std::uint64_t start = control & 0x0F;
    const std::uint32_t k = 1 + (control >> 4) % 4;

    const PayloadLocation where = FindPayload(reader, start, k);
    if (where.status == FindStatus::Found) {
        if (where.position > file.size()) std::abort();
        if (const LayoutInfo* l = ClassifyLength(where.length)) {
            std::vector<std::uint8_t> image(l->imageLength);
            const LayoutInfo* loaded = nullptr;
            const LoadStatus st = LoadPayload(reader, where, image, loaded);
            if ((st == LoadStatus::Ok) != (loaded == l)) std::abort();
            if (st == LoadStatus::Ok) (void)ReadImageVersion(image, *l);
        }
    }

    // The same bytes as a resource of the smallest layouts.
    for (const std::uint32_t length : {6'475u, 8'523u}) {
        const LayoutInfo& l = *ClassifyLength(length);
        std::vector<std::uint8_t> image(l.imageLength);
        if (UnscrambleAndCheck(file, l, image) && file.size() < l.payloadLength) std::abort();
    }
    return 0;
}
