// POSIX side of headless_port_reason.h.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/headless_port_reason.h"

namespace isp {

std::string PortOpenFailureReason(const std::string& name) {
    if (name.empty()) return "no port named";
    // Non-blocking and without becoming the controlling terminal: the probe
    // neither waits for a modem line nor takes the port over.
    const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        switch (e) {
            case ENOENT:
            case ENODEV:
            case ENXIO:
            case ENOTDIR:
                return "no such device";
            case EACCES:
            case EPERM:
                return "permission denied (add yourself to the dialout group)";
            case EBUSY:
                return "busy (used by another program)";
            default:
                return std::strerror(e);
        }
    }
    const bool tty = ::isatty(fd) == 1;
    ::close(fd);
    if (!tty) return "not a serial port";
    // The system opens it for us but the serial library would not: another
    // program holds its lock.
    return "busy (used by another program)";
}

}  // namespace isp
