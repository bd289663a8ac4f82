// The HID link: framed and plain reports, the assembly of received
// messages, device names, and the controller's list, binding, removal and
// re-arrival, on a scripted HID back end.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "link/hid_link.h"
#include "tests/support/scripted_ui.h"

namespace isp::test {
namespace {

// The bytes count up from 1, so a byte's value gives its position in the body and the first ones
// can't be mistaken for zero padding. The count wraps after 255: b[254] is 255, b[255] is 0 and
// b[256] is 1 again.
std::vector<std::uint8_t> Body(std::size_t n) {
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i + 1);
    return b;
}

// A HID back end the test drives: its devices, what was written, and the
// events it hands over.
class ScriptedHid final : public HidBackend {
  public:
    std::vector<HidDeviceInfo> devices;
    std::vector<std::vector<std::uint8_t>> written;
    // Handles not yet closed: Open appends, Close erases. An empty list after Release shows that
    // the handle was really given back.
    std::vector<HidHandle> open;
    HidWriteResult writeResult;
    std::size_t outputLength = 0;

    std::vector<HidDeviceInfo> Enumerate() override { return devices; }
    // The buffer count is noted before the path is looked up, so it is recorded even for a path
    // that matches nothing. The first device with this path gets a fresh handle.
    HidHandle Open(const std::string& path, std::size_t buffers) override {
        lastBuffers = buffers;
        for (const auto& d : devices)
            if (d.path == path) {
                open.push_back(next);
                return next++;
            }
        // No device has this path. Real handles count up from 1, so 0 can't be confused with one.
        return 0;
    }
    void Close(HidHandle h) override { std::erase(open, h); }
    std::size_t OutputReportLength(HidHandle) override { return outputLength; }
    // The report is stored before the scripted result is returned, so a write that is told to fail
    // still shows up in `written`. The handle is not checked against `open`.
    HidWriteResult Write(HidHandle, std::span<const std::uint8_t> r) override {
        written.emplace_back(r.begin(), r.end());
        return writeResult;
    }
    // Nothing is queued here: the tests call HIDData, HidArrived and HidRemoved on the controller
    // themselves, which fixes the order of events.
    void Deliver(HidEvents&) override {}

    std::size_t lastBuffers = 0;
    HidHandle next = 1;
};

// Vendor and product name are the same for every device made here and the manufacturer stays
// empty, so two devices differ in name only by product ID and serial. The path is not part of the
// name.
HidDeviceInfo Dev(std::string path, std::uint16_t product, std::u16string serial) {
    HidDeviceInfo d;
    d.path = std::move(path);
    d.vendorId = 0x1209;
    d.productId = product;
    d.product = u"Module";
    d.serial = std::move(serial);
    return d;
}

// A controller wired to the scripted back end, with the vendor already set so that devices from
// Dev can match. The device code decides which product ID is listed and whether reports are read
// as framed (131) or plain (138).
struct HidRig {
    explicit HidRig(std::uint16_t code = 131) {
        s.DeviceCode = code;
        hid.SetVendorId(0x1209);
    }
    // A framed input report: ID 1, sequence byte, 62 bytes.
    void Report(std::uint8_t seqByte, std::vector<std::uint8_t> bytes, std::uint8_t id = 1,
                std::size_t size = 63) {
        // The size counts the sequence byte but not the report ID, which HIDData takes separately:
        // 1 + 62 = 63. Bytes beyond the size are dropped, the rest stays zero, and a size of 0
        // gives an empty report.
        std::vector<std::uint8_t> data(size, 0);
        if (!data.empty()) data[0] = seqByte;
        for (std::size_t i = 0; i < bytes.size() && i + 1 < data.size(); ++i)
            data[i + 1] = bytes[i];
        hid.HIDData(id, data);
    }
    std::vector<std::uint8_t> Read() {
        std::vector<std::uint8_t> out;
        std::uint8_t b = 0;
        // The bound is above the 1023 bytes that the longest message here hands out, so it cuts no
        // reply short, yet a Pending that stayed true would fail a test instead of hanging it.
        for (int i = 0; i < 2000 && hid.Pending(); ++i)
            if (hid.ReadByte(b)) out.push_back(b);
        return out;
    }

    SessionState s;
    LinkState link;
    ScriptedUi ui;
    Trace trace;
    ScriptedHid backend;
    // Declared last because it is built from the members above: they exist before it and are
    // destroyed after it.
    HidController hid{backend, s, link, ui, trace};
};

// Each report carries 62 bytes after its ID and sequence byte, and the message begins with a
// two-byte length, high byte first. So 60 + 2 = 62 fits one report, and 1022 + 2 = 1024 takes 16
// full reports and 32 bytes of a 17th. The last report has 0x80 added to its number: 0x10 becomes
// 0x90. 1022 is 0x03FE, hence the length bytes 0x03 and 0xFE.
TEST(HidReports, FramedMessageSplitsByTheLastReportRule) {
    struct Case {
        const char* what;
        std::size_t length;
        bool marker;
        std::vector<std::uint8_t> seqBytes;
        std::uint8_t len0, len1;
    };
    const std::vector<Case> cases{
        {"60 bytes fit one report", 60, false, {0x80}, 0x00, 60},
        {"61 bytes need two", 61, false, {0x00, 0x81}, 0x00, 61},
        {"122 bytes end in the second", 122, false, {0x00, 0x81}, 0x00, 122},
        {"123 bytes need a third", 123, false, {0x00, 0x01, 0x82}, 0x00, 123},
        {"the empty message with the length marker", 0, true, {0x80}, 0xFF, 0xFF},
        {"1022 bytes in 17 reports",
         1022,
         false,
         {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
          0x0F, 0x90},
         0x03,
         0xFE},
        {"longer bodies are cut to 1022",
         1500,
         false,
         {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
          0x0F, 0x90},
         0x03,
         0xFE},
    };
    for (const Case& c : cases) {
        const auto body = Body(c.length);
        const auto reports = FramedReports(body, c.marker);
        // The count has to stop the test when it is wrong, since the loop below indexes seqBytes
        // by report.
        ASSERT_EQ(reports.size(), c.seqBytes.size()) << c.what;
        // The payloads joined without ID and sequence byte: two length bytes, then the body, then
        // the padding.
        std::vector<std::uint8_t> carried;
        for (std::size_t i = 0; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i][0], 0x01) << c.what;
            EXPECT_EQ(reports[i][1], c.seqBytes[i]) << c.what << " report " << i;
            carried.insert(carried.end(), reports[i].begin() + 2, reports[i].end());
        }
        EXPECT_EQ(carried[0], c.len0) << c.what;
        EXPECT_EQ(carried[1], c.len1) << c.what;
        const std::size_t n = std::min<std::size_t>(c.length, 1022);
        EXPECT_TRUE(std::equal(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n),
                               carried.begin() + 2))
            << c.what;
        // Everything behind the body must be zero up to the end of the last report. For the empty
        // message that is all that follows the two marker bytes.
        EXPECT_TRUE(std::all_of(carried.begin() + 2 + static_cast<std::ptrdiff_t>(n), carried.end(),
                                [](std::uint8_t b) { return b == 0; }))
            << c.what;
    }
    // The 61st byte rides alone at offset 2 of the second report.
    const auto two = FramedReports(Body(61), false);
    EXPECT_EQ(two[1][2], 61);
    EXPECT_EQ(two[1][3], 0);
}

// Up to 32 bytes go out as ID 1 in 33 bytes, longer bodies as ID 2 in 133, the ID included. A
// usable length from the device replaces the size but not the choice of ID: 5 bytes with a length
// of 133 are still ID 1.
TEST(HidReports, PlainReportIdBySize) {
    struct Case {
        std::size_t length, reportLength;
        std::uint8_t id;
        std::size_t size;
    };
    // clang-format off
    const std::vector<Case> cases{
        {1, 0, 1, 33},
        {32, 0, 1, 33},
        {33, 0, 2, 133},
        {33, 133, 2, 133},
        {5, 133, 1, 133},
        {200, 0, 2, 133},      // cut to what the report carries
        {5, 65, 1, 65},        // the device's own length
        {5, 4096, 1, 4096},
        {5, 1u << 31, 1, 33},  // no report is that long: the ID's own size
    };
    // clang-format on
    for (const Case& c : cases) {
        const auto body = Body(c.length);
        const auto r = PlainReport(body, c.reportLength);
        ASSERT_EQ(r.size(), c.size) << c.length;
        EXPECT_EQ(r[0], c.id) << c.length;
        EXPECT_EQ(r[1], 1) << c.length;
        // The ID sits at index 0, so body byte n is at r[n] and has the value n. For 200 bytes in
        // a report of 133, n is 132 and r[132] must be 132.
        const std::size_t n = std::min(c.length, c.size - 1);
        EXPECT_EQ(r[n], static_cast<std::uint8_t>(n)) << c.length;
        // A body that fills its report, such as 32 bytes in 33, leaves no padding byte to look at.
        if (n + 1 < r.size()) {
            EXPECT_EQ(r[n + 1], 0) << c.length;
        }
    }
}

TEST(HidReceive, FramedAssembly) {
    struct Report {
        std::uint8_t seq;
        std::vector<std::uint8_t> bytes;
        std::uint8_t id = 1;
        std::size_t size = 63;
    };
    // The first report holds the length 0x00, 122 and 60 body bytes; the second holds the other
    // 62. Both are full, so a byte lost or doubled at the seam would show in the values 0 to 121.
    std::vector<std::uint8_t> long122 = {0x00, 122};
    for (int i = 0; i < 60; ++i) long122.push_back(static_cast<std::uint8_t>(i));
    std::vector<std::uint8_t> rest;
    for (int i = 60; i < 122; ++i) rest.push_back(static_cast<std::uint8_t>(i));
    std::vector<std::uint8_t> want122;
    for (int i = 0; i < 122; ++i) want122.push_back(static_cast<std::uint8_t>(i));
    struct Case {
        const char* what;
        std::vector<Report> reports;
        std::vector<std::uint8_t> handedOut;
    };
    // An empty expected result means that nothing may become readable. In the out-of-order case 70
    // + 2 bytes need two reports, and report 2 can't stand in for the missing report 1 although it
    // has the last-report bit.
    const std::vector<Case> cases{
        {"one report", {{0x80, {0x00, 3, 'I', 'S', 'P'}}}, {'I', 'S', 'P'}},
        {"two reports, 122 bytes", {{0x00, long122}, {0x81, rest}}, want122},
        {"a fourth report is never accepted",
         {{0x00, {0x01, 0x00}}, {0x01, {}}, {0x02, {}}, {0x83, {}}},
         {}},
        {"sequence 1 first is ignored; the next 0 starts a message",
         {{0x81, {9, 9}}, {0x80, {0x00, 2, 'O', 'K'}}},
         {'O', 'K'}},
        {"wrong size", {{0x80, {0x00, 1, '+'}, 1, 62}}, {}},
        {"wrong report ID", {{0x80, {0x00, 1, '+'}, 2}}, {}},
        {"a new message replaces the unread one",
         {{0x80, {0x00, 2, 'a', 'b'}}, {0x80, {0x00, 1, 'c'}}},
         {'c'}},
        {"out of order: 0, 2 is dropped, the message never completes",
         {{0x00, {0x00, 70}}, {0x82, {}}},
         {}},
    };
    for (const Case& c : cases) {
        // A new rig for each case, so a half-assembled message can't carry over into the next one.
        HidRig rig;
        for (const Report& r : c.reports) rig.Report(r.seq, r.bytes, r.id, r.size);
        EXPECT_EQ(rig.Read(), c.handedOut) << c.what;
    }
}

TEST(HidReceive, PlainReportsHandOutTheirIdsSize) {
    // Code 138 takes plain reports: there is no sequence byte or length, and the data is the reply
    // itself.
    HidRig rig(138);
    rig.hid.HIDData(1, std::vector<std::uint8_t>(32, '+'));
    EXPECT_EQ(rig.Read().size(), 32u);
    rig.hid.HIDData(2, std::vector<std::uint8_t>(132, 'W'));
    EXPECT_EQ(rig.Read().size(), 132u);
    rig.hid.HIDData(3, std::vector<std::uint8_t>(7, 'x'));
    EXPECT_EQ(rig.Read().size(), 7u);
    // Oversized reports are kept to the buffer.
    rig.hid.HIDData(3, std::vector<std::uint8_t>(3000, 'y'));
    EXPECT_EQ(rig.Read().size(), 1023u);
}

TEST(HidReceive, PlainReportShorterThanItsIdHandsOutOnlyWhatCame) {
    struct Case {
        const char* what;
        std::uint8_t id;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Case> cases{
        {"ID 1 with one byte", 1, {'+'}},
        {"ID 1 with 31 bytes", 1, std::vector<std::uint8_t>(31, '-')},
        {"ID 2 with 40 bytes", 2, std::vector<std::uint8_t>(40, 'V')},
        {"ID 2 with none", 2, {}},
        {"ID 1 longer than its 32", 1, std::vector<std::uint8_t>(40, 'L')},
    };
    for (const Case& c : cases) {
        HidRig rig(138);
        // An earlier long reply fills the buffer behind the short one.
        rig.hid.HIDData(2, std::vector<std::uint8_t>(132, 'W'));
        // Drains the long reply, so nothing is pending when the short one comes. Its 'W' bytes
        // must not turn up behind the short reply.
        rig.Read();
        rig.hid.HIDData(c.id, c.bytes);
        auto want = c.bytes;
        // A reply is also limited to the size of its ID: of 40 bytes under ID 1, 32 are expected.
        want.resize(std::min(want.size(), c.id == 1 ? kHidPlainShort : kHidPlainLong));
        EXPECT_EQ(rig.Read(), want) << c.what;
        EXPECT_FALSE(rig.hid.Pending()) << c.what;
    }
}

TEST(HidReceive, LengthBeyondTheBufferHandsOutNoMoreThanItHolds) {
    HidRig rig;
    // The length bytes claim 0xFFFF, 65535 bytes, in a single report marked as the last. Reading
    // has to end at 1023 bytes, with nothing left pending.
    rig.Report(0x80, {0xFF, 0xFF, 'x'});
    const auto got = rig.Read();
    EXPECT_EQ(got.size(), 1023u);
    EXPECT_EQ(got[0], 'x');
    EXPECT_FALSE(rig.hid.Pending());
}

TEST(HidNames, DeviceName) {
    struct Case {
        std::u16string product, serial, maker;
        std::string name;
    };
    // The label gains a letter for each text that is present, and the texts follow the IDs in the
    // same order, so an absent one leaves no gap. Characters up to 0xFF become one byte, as é
    // becomes 0xE9; the euro sign lies beyond that and becomes a question mark.
    const std::vector<Case> cases{
        {u"", u"", u"", "V/I = 1209 00A5"},
        {u"ETH module", u"", u"", "V/I/N = 1209 00A5 ETH module"},
        {u"", u"0042", u"", "V/I/S = 1209 00A5 0042"},
        {u"Gate", u"7", u"Maker", "V/I/N/S/M = 1209 00A5 Gate 7 Maker"},
        {u"Caf\u00e9 \u20ac", u"", u"", "V/I/N = 1209 00A5 Caf\xe9 ?"},
    };
    for (const Case& c : cases) {
        HidDeviceInfo d;
        d.vendorId = 0x1209;
        d.productId = 0xA5;
        d.product = c.product;
        d.serial = c.serial;
        d.manufacturer = c.maker;
        EXPECT_EQ(DeviceName(d), c.name);
    }
    // 400 characters of product name alone exceed the limit, so the whole name, label included, is
    // cut to 255.
    HidDeviceInfo longName;
    longName.product = std::u16string(400, u'x');
    EXPECT_EQ(DeviceName(longName).size(), 255u);
}

TEST(HidController, ListKeepsTheMakersDevicesOfTheLoadedCode) {
    HidRig rig;
    auto other = Dev("c", 131, u"3");
    other.vendorId = 0x0001;
    // Only "a" passes both tests: "b" has another product ID and "c" another vendor. The loaded
    // code 131 is the 0083 in the listed name.
    rig.backend.devices = {Dev("a", 131, u"1"), Dev("b", 144, u"2"), other};
    rig.hid.HIDChange();
    ASSERT_EQ(rig.hid.Lines(), 1u);
    EXPECT_EQ(rig.hid.LineName(0), "V/I/N/S = 1209 0083 Module 1");
    EXPECT_EQ(rig.ui.statusPanel1, " Module  1");
    rig.backend.devices.push_back(Dev("d", 131, u"4"));
    rig.hid.HIDChange();
    EXPECT_EQ(rig.hid.Lines(), 2u);
    // With two devices to choose from, the status bar no longer names one.
    EXPECT_EQ(rig.ui.statusPanel1, " ");
    // Without the vendor setting nothing matches.
    rig.hid.SetVendorId(std::nullopt);
    rig.hid.HIDChange();
    EXPECT_EQ(rig.hid.Lines(), 0u);
}

// While a serial device is loaded the USB events change nothing: the status
// bar keeps the chosen port and no list is built; once the loaded program is
// a USB device, its session's device choice builds the list first.
TEST(HidController, HandlersDoNothingForASerialDevice) {
    HidRig rig(1);
    rig.ui.statusPanel1 = " /dev/ttyUSB0";
    // The product ID equals the loaded code and the vendor matches too, so the list stays empty
    // because code 1 is a serial device, not because nothing fits.
    rig.backend.devices = {Dev("a", 1, u"1")};
    rig.hid.HIDChange();
    rig.hid.HidArrived(rig.backend.devices[0]);
    rig.hid.HidRemoved("a");
    EXPECT_EQ(rig.ui.statusPanel1, " /dev/ttyUSB0");
    EXPECT_EQ(rig.hid.Lines(), 0u);

    rig.s.DeviceCode = 131;
    rig.backend.devices = {Dev("a", 131, u"1")};
    rig.hid.RebuildIfStale();
    EXPECT_EQ(rig.hid.Lines(), 1u);
    EXPECT_EQ(rig.ui.statusPanel1, " Module  1");
    // A marker text: building the list writes the status panel, as just seen, so the text survives
    // only if the second call builds nothing.
    rig.ui.statusPanel1 = "kept";
    rig.hid.RebuildIfStale();  // built for this code already
    EXPECT_EQ(rig.ui.statusPanel1, "kept");
}

TEST(HidController, RemovalOfTheBoundDeviceStopsAReleasedOneDoesNot) {
    HidRig rig;
    rig.backend.devices = {Dev("a", 131, u"1")};
    rig.hid.HIDChange();
    rig.hid.Bind(0);
    ASSERT_TRUE(rig.hid.Bound());
    EXPECT_EQ(rig.backend.lastBuffers, 128u);
    rig.hid.HidRemoved("a");
    EXPECT_FALSE(rig.hid.Bound());
    // Losing the device in use ends the session as if the user had aborted it, so both flags are
    // set.
    EXPECT_TRUE(rig.s.StopRequested);
    EXPECT_TRUE(rig.s.UserAborted);

    HidRig released;
    released.backend.devices = {Dev("a", 131, u"1")};
    released.hid.HIDChange();
    released.hid.Bind(0);
    // Release closes the handle and unbinds. The removal that follows then concerns a device no
    // longer in use and must leave the session's flags alone.
    released.hid.Release();
    released.hid.HidRemoved("a");
    EXPECT_FALSE(released.s.StopRequested);
    EXPECT_FALSE(released.s.UserAborted);
    EXPECT_TRUE(released.backend.open.empty());
}

TEST(HidController, ReArrivalBindsOnlyTheSameName) {
    struct Case {
        const char* what;
        std::u16string serial;
        bool rebind;
        bool bound;
    };
    const std::vector<Case> cases{
        {"same name while waiting", u"1", true, true},
        {"another serial number", u"2", true, false},
        {"same name, not waiting", u"1", false, false},
    };
    for (const Case& c : cases) {
        HidRig rig;
        rig.backend.devices = {Dev("a", 131, u"1")};
        rig.hid.HIDChange();
        rig.hid.Bind(0);
        rig.hid.Release();
        rig.hid.SetRebindOnArrival(c.rebind);
        // The device comes back under another path, as after replugging. Binding goes by name, so
        // "b" with serial 1 is accepted for the former "a", while serial 2 gives another name and
        // is refused.
        rig.backend.devices = {Dev("b", 131, c.serial)};
        rig.hid.HidArrived(rig.backend.devices[0]);
        EXPECT_EQ(rig.hid.Bound(), c.bound) << c.what;
        // A successful binding uses up the waiting state; an arrival with the wrong name leaves it
        // on, so the right device can still come later.
        EXPECT_EQ(rig.hid.RebindOnArrival(), c.rebind && !c.bound) << c.what;
        EXPECT_EQ(rig.hid.Lines(), 1u) << c.what;
    }
}

TEST(HidController, TransmitDropsUnreadAndLogsFailedWrites) {
    HidRig rig;
    rig.backend.devices = {Dev("a", 131, u"1")};
    rig.hid.HIDChange();
    // Nothing goes out while no device is bound.
    rig.hid.Transmit(Body(5));
    EXPECT_TRUE(rig.backend.written.empty());
    rig.hid.Bind(0);
    // A complete reply that nobody reads. Transmit must discard it, or it would be taken for the
    // answer to the new message.
    rig.Report(0x80, {0x00, 3, 'a', 'b', 'c'});
    ASSERT_TRUE(rig.hid.Pending());
    rig.backend.writeResult = {false, 0x1F, "A device attached to the system is not functioning."};
    // 100 bytes and the two length bytes take two reports. Both writes fail, and each logs its own
    // line with the error code 0x1F in hex.
    rig.hid.Transmit(Body(100));
    EXPECT_FALSE(rig.hid.Pending());
    EXPECT_EQ(rig.backend.written.size(), 2u);  // the rest is still sent
    EXPECT_EQ(rig.ui.AllLines(),
              (std::vector<std::string>{
                  "WRITE ERROR: A device attached to the system is not functioning. (1F)",
                  "WRITE ERROR: A device attached to the system is not functioning. (1F)"}));
    // The length marker goes with the next message only.
    rig.backend.writeResult = {};
    rig.link.HidLengthMarker = true;
    rig.hid.Transmit({});
    rig.hid.Transmit({});
    ASSERT_EQ(rig.backend.written.size(), 4u);
    // Index 2 is the first length byte, after ID and sequence byte. The first empty message has
    // the marker 0xFF there, the second a plain length of 0, because sending cleared the flag.
    EXPECT_EQ(rig.backend.written[2][2], 0xFF);
    EXPECT_EQ(rig.backend.written[3][2], 0x00);
    EXPECT_FALSE(rig.link.HidLengthMarker);
}

// The back end's length of 133 applies to both messages: 33 bytes go out as ID 2, and 2 bytes as
// ID 1 in a report of 133 rather than its own 33.
TEST(HidController, PlainDeviceWritesItsOutputReportLength) {
    HidRig rig(138);
    rig.backend.devices = {Dev("a", 138, u"1")};
    rig.backend.outputLength = 133;
    rig.hid.HIDChange();
    rig.hid.Bind(0);
    rig.hid.Transmit(Body(33));
    rig.hid.Transmit(Body(2));
    ASSERT_EQ(rig.backend.written.size(), 2u);
    EXPECT_EQ(rig.backend.written[0].size(), 133u);
    EXPECT_EQ(rig.backend.written[0][0], 2);
    EXPECT_EQ(rig.backend.written[1].size(), 133u);
    EXPECT_EQ(rig.backend.written[1][0], 1);
}

}  // namespace
}  // namespace isp::test
