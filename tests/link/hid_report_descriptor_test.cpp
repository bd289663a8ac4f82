// The output report length read from a report descriptor, on a table of
// descriptors: the plain and framed modules' own, devices without report
// IDs, with several output reports, with pushed and popped globals, long
// items; and descriptors cut short, malformed or claiming absurd sizes,
// which give 0 (unknown) so the report's own size is used.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/hid_report_descriptor.h"

namespace isp::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A vendor collection around `body`.
Bytes Vendor(const Bytes& body) {
    return Cat({{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01}, body, {0xC0}});
}
// One input and one output report of `bytes` bytes each.
Bytes InOut(std::uint8_t id, std::uint8_t bytes) {
    return {0x85, id, 0x75, 0x08, 0x95, bytes, 0x09, 0x01, 0x81, 0x02, 0x09, 0x01, 0x91, 0x02};
}

TEST(HidReportDescriptor, OutputReportLengthOfEachKindOfDescriptor) {
    struct Case {
        std::string what;
        Bytes descriptor;
        std::size_t length;
    };
    const std::vector<Case> cases{
        {"plain module: ID 1 of 32 bytes, ID 2 of 132", Vendor(Cat({InOut(1, 32), InOut(2, 132)})),
         133},
        {"framed module: ID 1 of 63 bytes", Vendor(InOut(1, 63)), 64},
        {"no report IDs: 8 bytes, plus the ID byte", Vendor({0x75, 0x08, 0x95, 0x08, 0x91, 0x02}),
         9},
        {"fields of 3 bits round up to whole bytes", Vendor({0x75, 0x03, 0x95, 0x03, 0x91, 0x02}),
         3},
        {"two output items add up within one report",
         Vendor({0x85, 0x05, 0x75, 0x08, 0x95, 0x10, 0x91, 0x02, 0x95, 0x20, 0x91, 0x02}), 49},
        {"a two-byte report count", Vendor({0x75, 0x08, 0x96, 0x00, 0x01, 0x91, 0x02}), 257},
        {"push and pop restore size and count",
         Vendor({0x75, 0x08, 0x95, 0x04, 0xA4, 0x75, 0x10, 0x95, 0x40, 0xB4, 0x91, 0x02}), 5},
        {"a long item is skipped",
         Vendor({0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x75, 0x08, 0x95, 0x02, 0x91, 0x02}), 3},
        {"input and feature reports only", Vendor({0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0xB1, 0x02}),
         0},
        {"empty", {}, 0},
        {"cut inside an item", Bytes{0x75, 0x08, 0x96, 0x00}, 0},
        {"cut inside a long item", Bytes{0xFE, 0x05, 0x10, 0x01}, 0},
        {"report ID 0", Vendor({0x85, 0x00, 0x75, 0x08, 0x95, 0x02, 0x91, 0x02}), 0},
        {"pop without push", Vendor({0xB4, 0x75, 0x08, 0x95, 0x02, 0x91, 0x02}), 0},
        {"larger than any report",
         Vendor({0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x91, 0x02}), 0},
        {"many output items adding up past any report",
         [] {
             Bytes d{0x75, 0x08, 0x96, 0xFF, 0x00};
             for (int i = 0; i < 20; ++i) d.insert(d.end(), {0x91, 0x02});
             return d;
         }(),
         0},
        {"4095 bytes: the longest report taken", Vendor({0x75, 0x08, 0x96, 0xFF, 0x0F, 0x91, 0x02}),
         4096},
    };
    for (const Case& c : cases) EXPECT_EQ(OutputReportLengthOf(c.descriptor), c.length) << c.what;
}

TEST(HidReportDescriptor, DeepPushesAreRefused) {
    Bytes d;
    for (int i = 0; i < 17; ++i) d.push_back(0xA4);
    d.insert(d.end(), {0x75, 0x08, 0x95, 0x02, 0x91, 0x02});
    EXPECT_EQ(OutputReportLengthOf(d), 0u);
    d.erase(d.begin());  // 16 pushes: still fine
    EXPECT_EQ(OutputReportLengthOf(d), 3u);
}

}  // namespace
}  // namespace isp::test
