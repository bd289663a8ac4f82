// The serial back ends (Qt's, the window's; termios, the program's run without
// a window) on real pseudo-terminals, driven through TZKRS. The pty I/O runs
// on the real clock, but no assertion depends on how long anything
// takes: every wait is a generous bounded poll for an expected state.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/pump.h"
#include "link/posix_serial_backend.h"
#include "link/qt_serial_backend.h"
#include "link/tzkrs.h"
#include "link/wake_signal.h"
#include "port_pump.h"

namespace isp {
namespace {

using Bytes = std::vector<std::uint8_t>;
// The longest any one polling loop may wait. The loops end as soon as their condition holds, so a
// larger value slows down just the failing runs.
constexpr auto kPatience = std::chrono::seconds(5);

// The device end of a pseudo-terminal: the test holds the master and keeps
// the slave open, so the line survives the tool closing and reopening it.
class Pty {
  public:
    Pty() {
        // After a failed openpty path_ stays empty, which is what makes Ok() false.
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        // A new pseudo-terminal starts in line mode, where it would echo the device's bytes back,
        // translate line ends and act on control characters. Raw mode stops that before the tool
        // has set up the line itself.
        termios raw{};
        ::tcgetattr(slave_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave_, TCSANOW, &raw);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        // ttyname returns a static buffer, so the name is copied. It is the port name handed to
        // the tool.
        path_ = ::ttyname(slave_);
    }
    ~Pty() { Close(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool Ok() const { return master_ >= 0 && !path_.empty(); }
    const std::string& Path() const { return path_; }
    // Closing both ends hangs up the line for a tool that still has it open. The descriptors go
    // back to -1 so that the destructor's second call closes nothing.
    void Close() {
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
        master_ = slave_ = -1;
    }
    // The pty's buffer is finite and the master does not block, so a write may take part of the
    // bytes or fail for the moment. The position moves on by what was taken and the rest is tried
    // again.
    void Send(const Bytes& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const auto n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) done += static_cast<std::size_t>(n);
        }
    }
    // Everything the tool sent, until `count` bytes came or patience ran out.
    Bytes Receive(std::size_t count) const {
        // On a timeout the result is shorter than asked for, and the caller's comparison then
        // shows what did arrive.
        Bytes got;
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (got.size() < count && std::chrono::steady_clock::now() < end) {
            pollfd p{master_, POLLIN, 0};
            // Waiting in slices of 20 ms brings the loop back to its deadline even when nothing
            // comes.
            if (::poll(&p, 1, 20) <= 0) continue;
            std::array<std::uint8_t, 4096> buf{};
            // No more than the missing bytes are read, so that surplus stays in the pty for the
            // next Receive or Quiet to find.
            const auto n = ::read(master_, buf.data(), std::min(buf.size(), count - got.size()));
            if (n > 0) got.insert(got.end(), buf.begin(), buf.begin() + n);
        }
        return got;
    }
    // True when nothing more arrives within a short look (a check that can
    // only pass falsely late, never fail falsely).
    bool Quiet() const {
        // A result of 0 means that the time ran out. Waiting data, a hang-up and an error all give
        // something else, and so false.
        pollfd p{master_, POLLIN, 0};
        return ::poll(&p, 1, 100) == 0;
    }
    // The settings belong to the terminal and not to a descriptor, so what the tool set through
    // its own open can be read through the test's slave.
    termios Line() const {
        termios t{};
        ::tcgetattr(slave_, &t);
        return t;
    }

  private:
    int master_ = -1, slave_ = -1;
    std::string path_;
};

// A port name of our choosing for the pty: a symbolic link in a folder of
// its own, removed again at the end.
class PortLink {
  public:
    // The process ID in the folder name keeps simultaneous test runs apart. Two links alive in one
    // process need different folders or names, because create_symlink throws when the link exists.
    PortLink(const std::string& target, const std::string& folder, const std::string& name)
        : dir_(std::filesystem::temp_directory_path() /
               (folder + " " + std::to_string(::getpid()))),
          link_(dir_ / name) {
        std::filesystem::create_directories(dir_);
        std::filesystem::create_symlink(target, link_);
    }
    ~PortLink() { Remove(); }
    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;
    std::string Path() const { return link_.string(); }
    // The overload with an error code does not throw, which matters in the destructor. Removing
    // twice is no error, and remove_all deletes the link itself and not the device it points to.
    void Remove() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

  private:
    // dir_ has to be declared first: link_ is built from it, and members are initialised in the
    // order of declaration.
    std::filesystem::path dir_, link_;
};

// A lock folder of a test's own, removed again at the end.
class LockFolder {
  public:
    explicit LockFolder(const std::string& name)
        : dir_(std::filesystem::temp_directory_path() / (name + " " + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir_);
    }
    ~LockFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    LockFolder(const LockFolder&) = delete;
    LockFolder& operator=(const LockFolder&) = delete;
    std::string Path() const { return dir_.string(); }

  private:
    std::filesystem::path dir_;
};

// The full range includes the bytes a badly configured line would swallow or change, such as 0x11
// and 0x13 (flow control), 0x0D and 0x0A.
Bytes AllByteValues() {
    Bytes b(256);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
}

// One serial back end under test, by name.
struct Backend {
    const char* name;
    // A factory and not an instance: each test gets a back end of its own, and OpeningIsExclusive
    // makes further ones to compete with it.
    std::unique_ptr<SerialBackend> (*make)();
};

std::unique_ptr<SerialBackend> MakeQt() {
    return std::make_unique<QtSerialBackend>();
}
std::unique_ptr<SerialBackend> MakePosix() {
    return std::make_unique<PosixSerialBackend>();
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
const Backend kBackends[] = {{"Qt", MakeQt}, {"Posix", MakePosix}};

class SerialPty : public ::testing::TestWithParam<Backend> {
  protected:
    // A fatal failure here keeps the test body from running without a terminal.
    void SetUp() override { ASSERT_TRUE(pty.Ok()) << "no pseudo-terminal"; }

    // Reads what the device sent through RSread, until `count` bytes or
    // patience runs out.
    Bytes ReadThroughTool(std::size_t count) {
        Bytes got;
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (got.size() < count && std::chrono::steady_clock::now() < end) {
            std::uint8_t b = 0;
            // A false result means that no byte is there yet, not that the line has ended, so the
            // loop waits up to 10 ms and asks again.
            if (rs.RSread(b))
                got.push_back(b);
            else
                pump.WaitForInputUs(10'000);
        }
        return got;
    }
    // Waits without taking the bytes, for tests that need them still unread afterwards.
    bool WaitUntilInput() {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < end)
            if (port->WaitForInputUs(10'000)) return true;
        return false;
    }
    // Each direction is read to its end before the next step, so after a pass nothing is left over
    // and the check can be repeated on the same open port. EXPECT lets the second direction run
    // even when the first has failed.
    void ExpectBothWays(const std::string& label) {
        const Bytes bytes = AllByteValues();
        // RSwrite sends without a separate RSflush, unlike RSadd.
        rs.RSwrite(std::span<const std::uint8_t>(bytes));
        EXPECT_EQ(pty.Receive(bytes.size()), bytes) << label << ": tool to device";
        pty.Send(bytes);
        EXPECT_EQ(ReadThroughTool(bytes.size()), bytes) << label << ": device to tool";
    }

    // QCoreApplication keeps references to argc and argv, so they are members declared before it.
    // The order below matters too: the application exists before the back end and outlives it, and
    // rs, which is built from port, clock and pump, comes last and goes first.
    int argc = 1;
    char arg0[8] = "test";
    char* argv[2] = {arg0, nullptr};
    QCoreApplication app{argc, argv};
    Pty pty;
    std::unique_ptr<SerialBackend> port = GetParam().make();
    SteadyClock clock;
    PortPump pump{*port};
    TZKRS rs{*port, clock, pump};
};

TEST_P(SerialPty, EveryDivisorAndParityCarriesAllByteValuesBothWays) {
    // A pseudo-terminal forces 8 data bits without parity whatever is asked,
    // so parity shows only as an open that still succeeds.
    struct Case {
        // The speed is 115200 divided by this: 12 gives 9600 and 96 gives 1200.
        std::uint16_t divisor;
        char parity;
        speed_t speed;  // 0: a speed the pty cannot show
    };
    // Upper and lower case parity letters are mixed because both must be accepted. Divisor 18
    // gives 6400 bit/s, for which termios has no constant, hence the 0.
    const Case cases[] = {{1, 'N', B115200}, {2, 'E', B57600}, {3, 'O', B38400}, {6, 'n', B19200},
                          {12, 'e', B9600},  {18, 'N', 0},     {24, 'E', B4800}, {96, 'o', B1200}};
    rs.SetSelected(pty.Path());
    for (const Case& c : cases) {
        const std::string label = "divisor " + std::to_string(c.divisor) + " parity " + c.parity;
        // From the second case on the port is still open from the one before, so this reopens it
        // with new settings.
        ASSERT_TRUE(rs.RSinit(c.divisor, c.parity)) << label;
        const termios line = pty.Line();
        if (c.speed != 0) {
            EXPECT_EQ(::cfgetospeed(&line), c.speed) << label;
        }
        EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << label;
        EXPECT_EQ(line.c_cflag & CSTOPB, 0u) << label;
        EXPECT_EQ(line.c_cflag & CRTSCTS, 0u) << label;
        // With software flow control on, 0x11 and 0x13 would be taken as signals and
        // ExpectBothWays would miss them.
        EXPECT_EQ(line.c_iflag & (IXON | IXOFF), 0u) << label;
        ExpectBothWays(label);
    }
    rs.RSdone();
    EXPECT_FALSE(port->IsOpen());
}

TEST_P(SerialPty, ClearOfZeroDiscardsExactlyOneWaitingByte) {
    rs.SetSelected(pty.Path());
    ASSERT_TRUE(rs.RSinit(1, 'N'));
    pty.Send({'a', 'b', 'c'});
    // RSclear(0) gives the line no time, so a byte must already be waiting. Otherwise 'a' could
    // arrive later and turn up in the read below.
    ASSERT_TRUE(WaitUntilInput());
    rs.RSclear(0);
    EXPECT_EQ(ReadThroughTool(2), (Bytes{'b', 'c'}));
    std::uint8_t extra = 0;
    EXPECT_FALSE(rs.RSread(extra));
}

TEST_P(SerialPty, The1025thByteSendsTheFirst1024) {
    rs.SetSelected(pty.Path());
    ASSERT_TRUE(rs.RSinit(1, 'N'));
    Bytes frame(1025);
    // Neighbouring bytes differ by 7 and the pattern repeats only after 256 bytes, so a lost or
    // doubled byte shows in the comparison.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
    rs.RSadd(std::span<const std::uint8_t>(frame).first(1024));
    // A full buffer is held back. It goes out when the next byte needs room, which leaves a fill
    // of 1 after byte 1025.
    EXPECT_EQ(rs.Fill(), 1024);
    EXPECT_TRUE(pty.Quiet());
    rs.RSadd(std::span<const std::uint8_t>(frame).subspan(1024));
    EXPECT_EQ(rs.Fill(), 1);
    EXPECT_EQ(pty.Receive(1024), Bytes(frame.begin(), frame.begin() + 1024));
    EXPECT_TRUE(pty.Quiet());
    rs.RSflush();
    EXPECT_EQ(pty.Receive(1), Bytes{frame.back()});
}

TEST_P(SerialPty, ReopeningChangesTheSpeedAndKeepsTheLine) {
    rs.SetSelected(pty.Path());
    ASSERT_TRUE(rs.RSinit(12, 'N'));
    ExpectBothWays("9600");
    // No RSdone comes before this: RSinit has to give up the open port itself, or the exclusive
    // open would stand in its own way.
    ASSERT_TRUE(rs.RSinit(1, 'E'));
    const termios line = pty.Line();
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B115200));
    ExpectBothWays("115200 after reopening");
}

TEST_P(SerialPty, OpeningIsExclusive) {
    rs.SetSelected(pty.Path());
    ASSERT_TRUE(rs.RSinit(1, 'N'));
    // Towards the same back end and towards the other one.
    for (const Backend& b : kBackends) {
        const auto other = b.make();
        // Open takes the speed in bit/s, where RSinit takes a divisor.
        EXPECT_FALSE(other->Open(pty.Path(), 115200, 'N')) << b.name;
        EXPECT_FALSE(other->IsOpen()) << b.name;
    }
    rs.RSdone();
    for (const Backend& b : kBackends) {
        // Each round's back end is destroyed at the end of the round, and that has to release the
        // port for the next one.
        const auto other = b.make();
        EXPECT_TRUE(other->Open(pty.Path(), 115200, 'N')) << b.name;
    }
}

TEST_P(SerialPty, PortPathWithOddCharactersOpens) {
    // The name mixes spaces, both kinds of quotes, a dollar sign, a semicolon, a UTF-8 letter and
    // something that looks like another port's name. All of it must reach the system unchanged.
    PortLink link(pty.Path(), "isp pty test", "port 'one' $HOME; \"\xC3\xA4\" #1 (COM3)");
    rs.SetSelected(link.Path());
    EXPECT_TRUE(rs.RSinit(2, 'O'));
    ExpectBothWays("odd path");
    rs.RSdone();
}

TEST_P(SerialPty, VanishedPortFailsToOpenWithoutHarm) {
    PortLink link(pty.Path(), "isp-pty-gone", "ttyGone");
    rs.SetSelected(link.Path());
    // The port goes away between being chosen and being opened, first the terminal and then the
    // link to it.
    pty.Close();
    link.Remove();
    EXPECT_FALSE(rs.RSinit(1, 'N'));
    EXPECT_FALSE(port->IsOpen());
    rs.RSwrite("abc");  // closed port: silent
    std::uint8_t b = 0;
    EXPECT_FALSE(rs.RSread(b));
}

TEST_P(SerialPty, DeviceHangingUpWhileOpenIsSurvived) {
    rs.SetSelected(pty.Path());
    ASSERT_TRUE(rs.RSinit(1, 'N'));
    // The tool's own descriptor stays open on a line that has hung up. The calls below must come
    // back without data and must not block or crash.
    pty.Close();
    std::uint8_t b = 0;
    EXPECT_FALSE(rs.RSread(b));
    rs.RSwrite("still here");
    rs.RSclear(5);
    EXPECT_FALSE(rs.RSread(b));
    rs.RSdone();
    EXPECT_FALSE(port->IsOpen());
}

// A HID input report read on another thread ends the idle wait on a quiet
// open port, and on no port at all: the wait is one for both links. Nothing
// here rests on the machine's timing or on other programs: a wait that a
// signal ends early (the back end's "look again") is waited again, and the
// termios back end keeps its lock file in a folder of the test's own, since
// the system's lock folder is shared with every program on the machine and
// a pseudo-terminal's number is reused as soon as it is free.
TEST_P(SerialPty, TheHidWakeSignalEndsTheIdleWaitWithOrWithoutAPort) {
    static constexpr std::uint32_t kNeverUs = 20'000'000;
    const LockFolder locks("isp wake test locks");
    std::unique_ptr<SerialBackend> own;
    if (std::string_view(GetParam().name) == "Posix")
        own = std::make_unique<PosixSerialBackend>(std::vector<std::string>{locks.Path()});
    SerialBackend& tested = own ? *own : *port;
    // True when a wait ends with the wake signal; only the wake can make a
    // wait on a quiet line return true, however often it is waited again.
    const auto woken = [&tested] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(kNeverUs);
        while (std::chrono::steady_clock::now() < end)
            if (tested.WaitForInputUs(kNeverUs)) return true;
        return false;
    };
    WakeSignal wake;
    tested.WakeAlsoOn(&wake);
    for (const bool open : {true, false}) {
        if (open) {
            ASSERT_TRUE(tested.Open(pty.Path(), 115200, 'N')) << tested.LastOpenError();
        }
        EXPECT_FALSE(tested.WaitForInputUs(0)) << open;
        std::thread reader([&wake] { wake.Raise(); });
        const bool ended = woken();
        reader.join();
        EXPECT_TRUE(ended) << open;
        wake.Clear();
        EXPECT_FALSE(tested.WaitForInputUs(0)) << open;
        if (open) tested.Close();
    }
}

// The termios back end's lock file, in a lock folder of the test's own.
class PosixSerialLock : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Ok()) << "no pseudo-terminal";
        std::filesystem::create_directories(folder);
    }
    // This runs even when SetUp has failed, so it has to cope with a folder that was not made.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // The path comes from the back end's own function. PosixSerialLockName checks the naming rule
    // separately.
    std::string LockFile() const { return PosixSerialBackend::LockFilePath(folder, pty.Path()); }
    // A failed assertion leaves just this helper and marks the test as failed; the calling test
    // goes on.
    void WriteLockFile(const std::string& text) const {
        const int fd = ::open(LockFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    }
    std::string ReadLockFile() const {
        std::string text(128, '\0');
        const int fd = ::open(LockFile().c_str(), O_RDONLY);
        // A missing file must differ from an empty one, which gives an empty string.
        if (fd < 0) return "(none)";
        const auto n = ::read(fd, text.data(), text.size());
        ::close(fd);
        // Cuts off the unused zero bytes, so that the text can be compared with what was written.
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return text;
    }

    const std::string folder =
        (std::filesystem::temp_directory_path() / ("isp lock test " + std::to_string(::getpid())))
            .string();
    Pty pty;
};

// The process ID of a process that has ended.
long GonePid() {
    const pid_t child = ::fork();
    // _exit ends the child without running the exit handlers or flushing the stream buffers it
    // inherited from the test program.
    if (child == 0) ::_exit(0);
    // Until it is waited for, an ended child remains as a zombie whose process ID still counts as
    // existing.
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(PosixSerialLockName, FollowsTheDevicePathAsTheWindowsSerialLibraryDoes) {
    struct Case {
        std::string port, file;
    };
    // The leading /dev/ is dropped and the remaining slashes become underscores. A path outside
    // /dev keeps its first slash as an underscore too, and spaces stay.
    const Case cases[] = {
        {"/dev/ttyUSB0", "/var/lock/LCK..ttyUSB0"},
        {"/dev/pts/3", "/var/lock/LCK..pts_3"},
        {"/tmp/isp/port one", "/var/lock/LCK.._tmp_isp_port one"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PosixSerialBackend::LockFilePath("/var/lock", c.port), c.file) << c.port;
}

TEST_F(PosixSerialLock, HeldWhileOpenAndRemovedOnClose) {
    PosixSerialBackend port({folder});
    ASSERT_TRUE(port.Open(pty.Path(), 6400, 'N'));
    // The first line of the lock file holds the owner's process ID.
    EXPECT_EQ(ReadLockFile().substr(0, ReadLockFile().find('\n')), std::to_string(::getpid()));
    // 6400 bit/s is no standard speed: it goes to the driver as a number
    // (the kernel's BOTHER code, which glibc's header does not name).
    constexpr tcflag_t kBother = 0010000;
    EXPECT_EQ(pty.Line().c_cflag & CBAUD, kBother);

    PosixSerialBackend other({folder});
    // The refusal comes although the ID in the file is that of this very process, so a second back
    // end in the same program is kept out as well.
    EXPECT_FALSE(other.Open(pty.Path(), 115200, 'N'));
    EXPECT_NE(other.LastOpenError().find("locked by another program"), std::string::npos)
        << other.LastOpenError();
    EXPECT_TRUE(port.IsOpen());
    EXPECT_NE(ReadLockFile(), "(none)") << "the failed open took the lock file away";

    port.Close();
    EXPECT_EQ(ReadLockFile(), "(none)");
    // A back end whose open was refused can be used again once the port is free.
    EXPECT_TRUE(other.Open(pty.Path(), 115200, 'N'));
}

// Closing gives up the lock file before the port's descriptor: the moment
// the descriptor is closed the system may hand the device's name to a new
// port (a pseudo-terminal's number is reused at once), and a lock file
// still there would refuse that port as busy. The order is read from the
// system's own record of the file events.
TEST_F(PosixSerialLock, TheLockFileGoesBeforeThePortIsClosed) {
    PosixSerialBackend port({folder});
    ASSERT_TRUE(port.Open(pty.Path(), 115200, 'N'));
    const int events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(events, 0);
    const int lockWatch = ::inotify_add_watch(events, folder.c_str(), IN_DELETE);
    const int portWatch =
        ::inotify_add_watch(events, pty.Path().c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
    ASSERT_GE(lockWatch, 0);
    ASSERT_GE(portWatch, 0);
    port.Close();
    std::vector<std::string> order;
    alignas(inotify_event) char buf[4096];
    const ssize_t n = ::read(events, buf, sizeof buf);
    for (ssize_t at = 0; at < n;) {
        inotify_event e{};
        std::memcpy(&e, buf + at, sizeof e);
        if (e.wd == lockWatch && (e.mask & IN_DELETE) != 0) order.push_back("lock file removed");
        if (e.wd == portWatch && (e.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0)
            order.push_back("port closed");
        at += static_cast<ssize_t>(sizeof(inotify_event) + e.len);
    }
    ::close(events);
    EXPECT_EQ(order, (std::vector<std::string>{"lock file removed", "port closed"}));
}

TEST_F(PosixSerialLock, AFileLeftByAProgramThatHasEndedIsTakenOver) {
    struct Case {
        const char* what;
        std::string text;
        bool heldByFlock;
        bool opens;
    };
    // Text without a process ID counts as nobody's lock. The parent serves as the running program
    // because it is alive and is not this process. The last case shows that a held flock outweighs
    // the ID of an ended process.
    const Case cases[] = {
        {"ended program", std::to_string(GonePid()) + "\nother\nhost\n", false, true},
        {"padded, ended", "     " + std::to_string(GonePid()) + "\n", false, true},
        {"no process ID", "garbage", false, true},
        {"empty", "", false, true},
        {"running program, no flock", std::to_string(::getppid()) + "\nother\nhost\n", false,
         false},
        {"flock held, ended program", std::to_string(GonePid()) + "\n", true, false},
    };
    for (const Case& c : cases) {
        WriteLockFile(c.text);
        // A flock belongs to the open file description, so one taken through this separate open
        // conflicts with the back end's even inside one process.
        const int holder = c.heldByFlock ? ::open(LockFile().c_str(), O_RDONLY) : -1;
        if (c.heldByFlock) {
            ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        PosixSerialBackend port({folder});
        EXPECT_EQ(port.Open(pty.Path(), 115200, 'N'), c.opens) << c.what;
        if (c.opens) {
            EXPECT_EQ(ReadLockFile().substr(0, ReadLockFile().find('\n')),
                      std::to_string(::getpid()))
                << c.what;
        } else {
            EXPECT_EQ(ReadLockFile(), c.text) << c.what << ": someone else's lock file changed";
            EXPECT_FALSE(port.IsOpen()) << c.what;
        }
        port.Close();
        // Closing the holder releases its flock. Removing the file gives the next case a fresh
        // start and is no error when Close has already removed it.
        if (holder >= 0) ::close(holder);
        std::filesystem::remove(LockFile());
    }
}

TEST_F(PosixSerialLock, ALockFileThatIsALinkIsNeitherFollowedNorRemoved) {
    const std::string target = folder + "/not a lock file";
    {
        std::ofstream out(target);
        out << "keep";
    }
    // If the link were followed, "keep" would count as text without a process ID, and the target
    // would be taken over and overwritten.
    std::filesystem::create_symlink(target, LockFile());
    PosixSerialBackend port({folder});
    EXPECT_FALSE(port.Open(pty.Path(), 115200, 'N'));
    EXPECT_NE(port.LastOpenError().find("locked by another program"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_symlink(LockFile()));
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

TEST_F(PosixSerialLock, NoUsableLockFolderStillOpensExclusively) {
    // This folder is not created, so no lock file can be made and the exclusion has to come from
    // the device itself.
    PosixSerialBackend port({folder + "/missing"});
    ASSERT_TRUE(port.Open(pty.Path(), 115200, 'N'));
    PosixSerialBackend other({folder + "/missing"});
    EXPECT_FALSE(other.Open(pty.Path(), 115200, 'N'));
}

// A driver that stops taking bytes (nobody reads the other end) fails the
// write once the limit is up: named on stderr, and the port counts as lost
// instead of the rest of the frame being dropped without a word.
TEST(PosixSerialWrite, ADriverThatStopsTakingBytesFailsTheWriteAndSaysSo) {
    Pty pty;
    ASSERT_TRUE(pty.Ok()) << "no pseudo-terminal";
    PosixSerialBackend port(std::vector<std::string>{});
    ASSERT_TRUE(port.Open(pty.Path(), 115200, 'N'));
    port.SetWriteLimitMs(0);  // no waiting: the first full buffer ends it
    const Bytes small(16, 0x55);
    testing::internal::CaptureStderr();
    port.Write(small);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(port.Lost());
    EXPECT_EQ(pty.Receive(small.size()), small);

    const Bytes huge(4u << 20, 0xAA);  // far more than the driver holds
    testing::internal::CaptureStderr();
    port.Write(huge);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("isp: serial port: write failed, ", 0), 0u) << said;
    EXPECT_NE(said.find(" of 4194304 bytes sent"), std::string::npos) << said;
    EXPECT_TRUE(port.Lost());
    testing::internal::CaptureStderr();
    port.Write(small);  // nothing more is tried on a lost port
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PortNames, OnlyListedPortsAndAbsolutePathsReachTheDriver) {
    const std::vector<std::string> listed{"ttyACM0", "CNCA0"};
    struct Case {
        std::string name;
        bool openable;
    };
    // Absolute paths and COM with a number pass without being listed; other names must be in the
    // list, as ttyACM0 is and ttyUSB0 is not. The explicit length 12 keeps the zero byte and the x
    // behind it in the string. The last name is 256 characters long.
    const Case cases[] = {
        {"/dev/ttyUSB0", true},
        {"/tmp/a port with spaces", true},
        {"COM3", true},
        {"COM256", true},
        {"CNCA0", true},
        {"ttyACM0", true},
        {"ttyUSB0", false},
        {"../dev/ttyS0", false},
        {"COM", false},
        {"COM3x", false},
        {"", false},
        {"/dev/tty\nS0", false},
        {std::string("/dev/ttyS0\0x", 12), false},
        {"/" + std::string(255, 'a'), false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsOpenablePortName(c.name, listed), c.openable) << c.name;
}

TEST_P(SerialPty, SystemListHasNoDuplicatesAndNoEmptyNames) {
    auto names = port->ListPorts();
    for (const auto& n : names) EXPECT_FALSE(n.empty());
    // Sorting puts equal names side by side, where adjacent_find sees them. An empty list passes,
    // since the machine may have no ports.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

INSTANTIATE_TEST_SUITE_P(Backends, SerialPty, ::testing::ValuesIn(kBackends),
                         [](const ::testing::TestParamInfo<Backend>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace isp
