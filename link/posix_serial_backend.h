// The system's serial ports on Linux through termios, without any toolkit:
// the port list from sysfs, exclusive opening of any device path at any
// speed (termios2, so 6400 bit/s is exact) with parity N/E/O (8 data bits,
// 1 stop bit, no flow control), one non-blocking read for everything the
// driver holds, one write per frame, and an idle wait on the port itself.
//
// Exclusive means towards every other program that opens serial ports the
// usual ways: the port's descriptor is set exclusive (TIOCEXCL) and locked
// (flock), and a lock file LCK..<name> is held in the first usable lock
// folder, the same file and folder the window's serial library uses; a lock
// file whose holder is gone is taken over.
// Threading: user-interface thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "link/serial_backend.h"

namespace isp {

class PosixSerialBackend final : public SerialBackend {
  public:
    // `lockFolders`: where a port's lock file may go, the first one that can
    // be read and written wins (DefaultLockFolders() by default; a test
    // passes a folder of its own).
    explicit PosixSerialBackend(std::vector<std::string> lockFolders = DefaultLockFolders());
    ~PosixSerialBackend() override;
    PosixSerialBackend(const PosixSerialBackend&) = delete;
    PosixSerialBackend& operator=(const PosixSerialBackend&) = delete;

    // The folders the window's serial library looks in for lock files, in
    // its order.
    static std::vector<std::string> DefaultLockFolders();
    // The lock file's path for the port `name` in `folder`: /dev/ttyUSB0
    // gives <folder>/LCK..ttyUSB0, /dev/pts/3 gives <folder>/LCK..pts_3.
    static std::string LockFilePath(const std::string& folder, const std::string& name);

    // Device paths of the ports the system has hardware for (no
    // pseudo-terminals).
    std::vector<std::string> ListPorts() override;
    // A device path is there while its node exists.
    bool Present(const std::string& name) override;
    // Opens a listed port or any absolute device path. Line settings a driver
    // refuses (a pseudo-terminal has no parity or modem lines) do not fail
    // the open.
    bool Open(const std::string& name, std::uint32_t baud, char parity) override;
    std::string LastOpenError() const override { return lastOpenError_; }
    // Gives the line its settings from before the open back, and the lock.
    void Close() override;
    bool IsOpen() const override { return fd_ >= 0; }
    bool ReadByte(std::uint8_t& b) override;
    // Waits for a driver that takes a frame in parts, at most kWriteLimitMs
    // in all. A driver that has not taken the whole frame by then (or whose
    // wait fails) has failed the write: it is named on stderr and the port
    // counts as lost, since the device never got the whole command.
    void Write(std::span<const std::uint8_t> bytes) override;
    void SetDtr(bool on) override;
    void SetRts(bool on) override;
    bool Cts() override;
    // With no port open (or the device gone) this waits on the wake-up
    // signal alone, or sleeps maxUs without one.
    bool WaitForInputUs(std::uint32_t maxUs) override;
    void WakeAlsoOn(WakeSignal* wake) override { wake_ = wake; }
    bool Lost() const override { return fd_ >= 0 && lost_; }

    static constexpr int kWriteLimitMs = 5000;
    // A shorter limit, for the tests of a driver that stops taking bytes.
    void SetWriteLimitMs(int ms) { writeLimitMs_ = ms; }

  private:
    bool TakeLockFile(const std::string& name);
    void ReleaseLockFile();
    void SetModemLine(int line, bool on);

    std::vector<std::string> lockFolders_;
    int fd_ = -1;
    int writeLimitMs_ = kWriteLimitMs;
    WakeSignal* wake_ = nullptr;
    int lockFd_ = -1;                           // the held lock file, -1 when none
    std::string lockPath_;                      // its path
    std::array<std::uint8_t, 64> savedLine_{};  // the line's settings before the open
    bool lineSaved_ = false;
    std::string lastOpenError_;
    std::array<std::uint8_t, 4096> rx_{};
    std::size_t rxPos_ = 0, rxLen_ = 0;
    bool lost_ = false;
};

}  // namespace isp
