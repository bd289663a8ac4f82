/*
 * Checks the port list and the buffered serial output of TZKRS against a line in memory and a
 * clock moved by hand, so times and write sizes can be compared exactly. The list tests fill the
 * line's ports, call ZKinit and look at names and buttons; two of them call the sorting and
 * caption functions directly. The port tests choose a name with SetSelected, open it with RSinit
 * and then read from the line what was set or written. Without those two steps the port stays
 * closed, which some tests rely on.
 */
#include "link/tzkrs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fake_clock.h"
#include "link/memory_serial.h"

namespace isp {
namespace {

// rs is built from the three members before it, so their order counts. The pump shares the clock
// that rs reads.
struct Rig {
    MemorySerial line;
    FakeClock clock;
    FakePump pump{clock};
    TZKRS rs{line, clock, pump};
};

TEST(PortList, OrdersTrailingNumbersAsNumbers) {
    std::vector<std::string> names{"COM10",         "COM2",         "CNCA0",     "COM1",
                                   "/dev/ttyUSB10", "/dev/ttyUSB2", "/dev/ttyS0"};
    // Plain text order would put COM10 before COM2. The names are ordered by the part before the
    // number first, and a slash sorts before letters.
    SortPortNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB2", "/dev/ttyUSB10",
                                               "CNCA0", "COM1", "COM2", "COM10"}));
}

TEST(PortList, AcceleratorDigitsServeOnePortEach) {
    // The ampersand marks the key that selects the entry. COM1 has already taken the 1, so COM10
    // gets its 0, and COMX has no digit to mark.
    EXPECT_EQ(AcceleratorCaptions({"COM1", "COM2", "COM10", "COMX"}),
              (std::vector<std::string>{"COM&1", "COM&2", "COM1&0", "COMX"}));
}

TEST(PortList, ListsAtMost255AndChecksNoPort) {
    Rig r;
    r.line.ports.clear();
    // The names go in backwards, so COM1 to COM255 remain only if the list is sorted before it is
    // cut.
    for (int i = 300; i >= 1; --i) r.line.ports.push_back("COM" + std::to_string(i));
    r.rs.ZKinit(true);
    ASSERT_EQ(r.rs.Count(), 255);
    EXPECT_EQ(r.rs.Name(1), "COM1");
    EXPECT_EQ(r.rs.Name(255), "COM255");
    // Button 0 stands for no port, which is why the ports count from 1.
    EXPECT_EQ(r.rs.Buttons()[0].caption, "&none");
    EXPECT_TRUE(r.rs.Buttons()[0].checked);
    EXPECT_TRUE(r.rs.Selected().empty());
}

TEST(PortList, NoPortsMeansRsinitFails) {
    Rig r;
    r.line.ports.clear();
    r.rs.ZKinit(false);
    EXPECT_EQ(r.rs.Count(), 0);
    EXPECT_EQ(r.rs.Buttons()[0].caption, "non&e");
    EXPECT_FALSE(r.rs.RSinit(1, 'N'));
}

TEST(PortList, ProbeDisablesPortsThatDoNotOpenAndLeavesNoneOpen) {
    Rig r;
    r.line.ports = {"COM1", "COM3"};
    r.line.refused = {"COM3"};
    r.rs.ZKinit(true);
    r.rs.CheckAvail(false);
    EXPECT_TRUE(r.rs.Buttons()[1].enabled);
    EXPECT_FALSE(r.rs.Buttons()[2].enabled);
    // The probe opens ports to test them, and has to close them again.
    EXPECT_FALSE(r.line.IsOpen());
    // A disabled port cannot be clicked; an enabled one selects its name.
    r.rs.Click(2);
    EXPECT_TRUE(r.rs.Selected().empty());
    int clicks = 0;
    r.rs.SetClickCallback([&] { ++clicks; });
    r.rs.Click(1);
    EXPECT_EQ(r.rs.Selected(), "COM1");
    EXPECT_EQ(clicks, 1);
}

// A port that does not open keeps the system's reason for diagnostics; the
// next open that works forgets it.
TEST(SerialPort, KeepsTheReasonAPortDidNotOpen) {
    struct Case {
        const char* port;
        bool refused;
        std::string reason;
    };
    // Three ways to fail: a port that is listed but refused, one that is not there, and no choice
    // at all.
    for (const Case& c : {Case{"COM3", true, "Device or resource busy"},
                          Case{"COM9", false, "no such port"}, Case{"", false, "no port chosen"}}) {
        Rig r;
        r.line.ports = {"COM1", "COM3"};
        if (c.refused) r.line.refused = {c.port};
        r.rs.SetSelected(c.port);
        EXPECT_FALSE(r.rs.RSinit(1, 'N')) << c.port;
        EXPECT_EQ(r.rs.LastOpenError(), c.reason) << c.port;
        r.rs.SetSelected("COM1");
        EXPECT_TRUE(r.rs.RSinit(1, 'N'));
        EXPECT_EQ(r.rs.LastOpenError(), "");
    }
}

TEST(SerialPort, OpensAtTheDivisorWithParityAndRaisesTheLines) {
    Rig r;
    r.rs.SetSelected("COM1");
    // 115200 / 24 = 4800, and the lower-case letter reaches the line in upper case.
    ASSERT_TRUE(r.rs.RSinit(24, 'e'));
    EXPECT_EQ(r.line.Baud(), 4800u);
    EXPECT_EQ(r.line.Parity(), 'E');
    EXPECT_TRUE(r.line.Dtr());
    EXPECT_TRUE(r.line.Rts());
    ASSERT_TRUE(r.rs.RSinit(1, 'x'));  // reopening closes first; odd parity words mean none
    EXPECT_EQ(r.line.Baud(), 115200u);
    EXPECT_EQ(r.line.Parity(), 'N');
    EXPECT_EQ(r.line.Opens(), 2);
    EXPECT_FALSE(r.rs.RSinit(0, 'N'));  // no speed: nothing opens
    // The port that was open before the refused call is closed as well.
    EXPECT_FALSE(r.line.IsOpen());
}

TEST(SerialPort, OutputLeavesInOneWriteAnd1024BytePieces) {
    Rig r;
    r.rs.SetSelected("COM1");
    ASSERT_TRUE(r.rs.RSinit(1, 'N'));
    std::vector<std::uint8_t> chunk(300, 0x55);
    // Three pieces make 900 bytes and fit. The fourth makes 1200, so 1024 go out and 176 stay for
    // the flush.
    for (int i = 0; i < 3; ++i) r.rs.RSadd(chunk);
    EXPECT_TRUE(r.line.Writes().empty());
    r.rs.RSadd(chunk);  // byte 1025 pushes the first 1024 out
    ASSERT_EQ(r.line.Writes().size(), 1u);
    EXPECT_EQ(r.line.Writes()[0].size(), 1024u);
    r.rs.RSflush();
    ASSERT_EQ(r.line.Writes().size(), 2u);
    EXPECT_EQ(r.line.Writes()[1].size(), 176u);
    r.rs.RSflush();  // empty buffer: no write
    EXPECT_EQ(r.line.Writes().size(), 2u);
}

TEST(SerialPort, KnowsWhenTheWrittenBytesHaveLeftTheLine) {
    Rig r;
    r.rs.SetSelected("COM1");
    EXPECT_EQ(r.rs.UsUntilLineFree(), 0u);  // nothing open, nothing written
    EXPECT_EQ(r.rs.UsPerByte(), 0u);
    ASSERT_TRUE(r.rs.RSinit(3, 'N'));   // 38400 bit/s
    // A byte takes ten bits on the line, its start and stop bits included.
    EXPECT_EQ(r.rs.UsPerByte(), 261u);  // 260.4 us, rounded up
    r.rs.RSwrite(std::vector<std::uint8_t>(140, 0x55));
    EXPECT_EQ(r.rs.UsUntilLineFree(), 36459u);  // 1400 bits: 36458.3 us, rounded up
    r.clock.Advance(10);
    // The clock advances in milliseconds: 36459 - 10000 = 26459.
    EXPECT_EQ(r.rs.UsUntilLineFree(), 26459u);
    // Bytes written while the line is busy queue behind the ones on it.
    r.rs.RSwrite(std::vector<std::uint8_t>(96, 0x55));
    // 96 bytes are 960 bits, or 25000 us, on top of the 26459 still to go.
    EXPECT_EQ(r.rs.UsUntilLineFree(), 51459u);
    r.clock.Advance(60);
    // 60 ms is more than the 51459 us left, and the result stops at zero.
    EXPECT_EQ(r.rs.UsUntilLineFree(), 0u);
    // A reopen starts with a free line at the new speed.
    r.rs.RSwrite(std::vector<std::uint8_t>(48, 0x55));
    // The 12500 us still owed for the last 48 bytes are forgotten here.
    ASSERT_TRUE(r.rs.RSinit(24, 'N'));  // 4800 bit/s
    EXPECT_EQ(r.rs.UsUntilLineFree(), 0u);
    r.rs.RSwrite(std::vector<std::uint8_t>(48, 0x55));
    EXPECT_EQ(r.rs.UsUntilLineFree(), 100000u);
    EXPECT_EQ(r.rs.UsPerByte(), 2084u);
}

TEST(SerialPort, ClosedPortIsSilent) {
    Rig r;
    std::uint8_t b = 0;
    r.rs.RSwrite("abc");
    r.rs.RSsetDTR();
    EXPECT_FALSE(r.rs.RSread(b));
    EXPECT_TRUE(r.line.Writes().empty());
    // Bytes for a closed port are dropped and not kept for a later open.
    EXPECT_EQ(r.rs.Fill(), 0);
    // With no port, RSclear is a pause that keeps the window alive.
    const auto rounds = r.pump.MessageRounds();
    EXPECT_EQ(r.rs.RSclear(50), 50);
    EXPECT_GT(r.pump.MessageRounds(), rounds);
}

TEST(SerialPort, ClearOfZeroDiscardsExactlyOneByte) {
    Rig r;
    r.rs.SetSelected("COM1");
    ASSERT_TRUE(r.rs.RSinit(1, 'N'));
    r.line.Deliver("abc");
    EXPECT_EQ(r.rs.RSclear(0), 0);
    EXPECT_EQ(r.line.Pending(), 2u);
}

TEST(SerialPort, ClearSurvivesTheSixteenBitTickWrap) {
    MemorySerial line;
    // The clock starts 6 ms below 65536. A 16-bit count would read 14 after the 20 ms, less than
    // at the start, and the pause must still last exactly 20.
    FakeClock clock(65530);
    FakePump pump(clock);
    TZKRS rs(line, clock, pump);
    EXPECT_EQ(rs.RSclear(20), 20);
    EXPECT_EQ(clock.TickMs(), 65550u);
}

}  // namespace
}  // namespace isp
