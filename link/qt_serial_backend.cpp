#include "link/qt_serial_backend.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QThread>
#include <algorithm>
#include <limits>
#include <type_traits>

#include "common/clock.h"
#include "link/serial_io.h"
#include "link/serial_low_latency.h"

namespace isp {

namespace {

// A file descriptor on POSIX systems, a HANDLE on Windows.
template <typename Handle>
std::intptr_t ToIntPtr(Handle h) {
    if constexpr (std::is_pointer_v<Handle>)
        return reinterpret_cast<std::intptr_t>(h);
    else
        return static_cast<std::intptr_t>(h);
}

QSerialPort::Parity ToQtParity(char parity) {
    switch (parity) {
        case 'E':
            return QSerialPort::EvenParity;
        case 'O':
            return QSerialPort::OddParity;
        default:
            return QSerialPort::NoParity;
    }
}

}  // namespace

QtSerialBackend::QtSerialBackend() : port_(std::make_unique<QSerialPort>()) {}

QtSerialBackend::~QtSerialBackend() {
    Close();
}

std::vector<std::string> QtSerialBackend::ListPorts() {
    std::vector<std::string> names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        // POSIX systems name a port by its device path; Windows by its COM
        // name (its system location is the \\.\COMn form).
        const QString location = info.systemLocation();
        const QString shown = location.startsWith(QLatin1Char('/')) ? location : info.portName();
        std::string name = shown.toLocal8Bit().toStdString();
        if (IsWellFormedPortName(name) &&
            std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    }
    return names;
}

bool QtSerialBackend::Present(const std::string& name) {
    if (IsWellFormedPortName(name) && name.front() == '/' &&
        QFileInfo::exists(QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size()))))
        return true;
    return SerialBackend::Present(name);
}

std::intptr_t QtSerialBackend::Handle() const {
    return ToIntPtr(port_->handle());
}

void QtSerialBackend::ResetInput() {
    rxPos_ = rxLen_ = 0;
    lost_ = false;
}

bool QtSerialBackend::Open(const std::string& name, std::uint32_t baud, char parity) {
    Close();
    lastOpenError_.clear();
    if (baud == 0 || baud > static_cast<std::uint32_t>(std::numeric_limits<qint32>::max())) {
        lastOpenError_ = "unsupported speed";
        return false;
    }
    const bool direct = IsOpenablePortName(name, {});
    if (!direct && !IsOpenablePortName(name, ListPorts())) {
        lastOpenError_ = "no such port";
        return false;
    }

    // Qt applies its default line settings (9600 8N1) while opening; every
    // driver accepts those. The real settings follow, and a refusal of any of
    // them does not fail the open.
    port_->setPortName(QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size())));
    if (!port_->open(QIODevice::ReadWrite)) {
        // Kept for diagnostics: the system's own words (busy, no permission, ...).
        lastOpenError_ = port_->errorString().toStdString();
        port_->clearError();
        return false;
    }
    RequestLowLatency(ToIntPtr(port_->handle()));
    port_->setBaudRate(static_cast<qint32>(baud));
    port_->setDataBits(QSerialPort::Data8);
    port_->setParity(ToQtParity(parity));
    port_->setStopBits(QSerialPort::OneStop);
    port_->setFlowControl(QSerialPort::NoFlowControl);
    port_->clearError();
    return true;
}

void QtSerialBackend::Close() {
    if (port_->isOpen()) port_->close();
    port_->clearError();
    ResetInput();
}

bool QtSerialBackend::IsOpen() const {
    return port_->isOpen();
}

bool QtSerialBackend::ReadByte(std::uint8_t& b) {
    if (!port_->isOpen()) return false;
    // Oldest first: what the last direct read brought, then what Qt's own
    // event handling read meanwhile; only when both are empty is the driver
    // asked, once, for everything it holds.
    if (rxPos_ < rxLen_) {
        b = rx_[rxPos_++];
        return true;
    }
    char c = 0;
    if (port_->bytesAvailable() > 0 && port_->getChar(&c)) {
        b = static_cast<std::uint8_t>(c);
        return true;
    }
    if (lost_) return false;
    const SerialIoResult r = ReadWaiting(Handle(), rx_);
    if (r.status == SerialIo::Gone) {
        lost_ = true;
        return false;
    }
    if (r.status == SerialIo::Unsupported) {
        // Qt's zero wait pulls what the driver has queued.
        if (!port_->waitForReadyRead(0) || !port_->getChar(&c)) return false;
        b = static_cast<std::uint8_t>(c);
        return true;
    }
    if (r.bytes == 0) return false;
    rxLen_ = r.bytes;
    rxPos_ = 1;
    b = rx_[0];
    return true;
}

void QtSerialBackend::Write(std::span<const std::uint8_t> bytes) {
    if (!port_->isOpen() || bytes.empty() || lost_) return;
    // One call to the driver for the whole frame, unless Qt still holds an
    // earlier remainder (which must leave first).
    if (port_->bytesToWrite() == 0) {
        const SerialIoResult r = WriteNow(Handle(), bytes);
        if (r.status == SerialIo::Gone) {
            lost_ = true;
            return;
        }
        if (r.status == SerialIo::Ok) bytes = bytes.subspan(std::min(r.bytes, bytes.size()));
        if (bytes.empty()) return;
    }
    port_->write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    // Hand the bytes to the driver now instead of at the next turn of the
    // event loop, so a frame leaves in one piece. A driver that takes no more
    // at the moment gets the rest from the event loop.
    for (int round = 0; round < 64 && port_->bytesToWrite() > 0; ++round)
        if (!port_->waitForBytesWritten(0)) break;
}

void QtSerialBackend::SetDtr(bool on) {
    if (!port_->isOpen()) return;
    port_->setDataTerminalReady(on);
    port_->clearError();  // pseudo-terminals have no modem lines
}

void QtSerialBackend::SetRts(bool on) {
    if (!port_->isOpen()) return;
    port_->setRequestToSend(on);
    port_->clearError();
}

bool QtSerialBackend::Cts() {
    if (!port_->isOpen()) return false;
    const bool cts = (port_->pinoutSignals() & QSerialPort::ClearToSendSignal) != 0;
    port_->clearError();
    return cts;
}

bool QtSerialBackend::Lost() const {
    return port_->isOpen() && (lost_ || port_->error() == QSerialPort::ResourceError);
}

bool QtSerialBackend::WaitForInputUs(std::uint32_t maxUs) {
    const std::uint32_t us = std::min<std::uint32_t>(maxUs, 60'000'000);
    if (!port_->isOpen() || Lost()) {
        // Nothing to wait on (or the device is gone): an idle pause that an
        // input report of the HID link ends.
        if (wake_) return wake_->Wait(us);
        QThread::usleep(us);
        return false;
    }
    if (rxPos_ < rxLen_ || port_->bytesAvailable() > 0) return true;
    const SerialWaitResult r = WaitReadable(Handle(), us, wake_ ? wake_->Handle() : -1);
    if (r.status == SerialIo::Gone) {
        lost_ = true;
        return r.woken;
    }
    if (r.woken) return true;
    if (r.status == SerialIo::Unsupported)
        return port_->waitForReadyRead(static_cast<int>(MsRoundedUp(us)));
    return r.bytes != 0;
}

}  // namespace isp
