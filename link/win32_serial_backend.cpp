#include "link/win32_serial_backend.h"

#include <windows.h>

#include <algorithm>
#include <limits>

#include "common/clock.h"
#include "link/win32_text.h"

namespace isp {

namespace {

// The header holds the handle as void*, which keeps windows.h out of it; the API calls need it
// turned back.
HANDLE H(void* h) {
    return static_cast<HANDLE>(h);
}

BYTE ToWinParity(char parity) {
    switch (parity) {
        case 'E':
            return EVENPARITY;
        case 'O':
            return ODDPARITY;
        default:
            return NOPARITY;
    }
}

// Read time-outs: with waitMs 0 a read returns at once with what is waiting;
// otherwise it returns as soon as one byte is there, or after waitMs.
COMMTIMEOUTS ReadTimeouts(std::uint32_t waitMs) {
    COMMTIMEOUTS t{};
    // Win32 treats these MAXDWORD combinations as special cases: the multiplier is not multiplied
    // by the 4096 bytes asked for, and the constant alone sets the longest wait.
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = waitMs == 0 ? 0 : MAXDWORD;
    t.ReadTotalTimeoutConstant = waitMs;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = 5000;  // a stuck driver never hangs the tool
    return t;
}

}  // namespace

// COM1 to COM999 pass; COM0, COM01 and com3 do not.
bool IsComPortName(const std::string& name) {
    if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, "COM") != 0) return false;
    if (name[3] == '0') return false;
    return std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Win32SerialBackend::~Win32SerialBackend() {
    Close();
}

std::vector<std::string> Win32SerialBackend::ListPorts() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return names;
    for (DWORD i = 0; i < 1024; ++i) {
        wchar_t value[256];
        // The call overwrites both lengths, so they are set again for each value.
        DWORD valueLen = 256;
        wchar_t data[256];
        // Registry strings may come without a terminator, so one wchar_t is held back: at most 510
        // bytes arrive, and 510 / 2 = 255 is the last index of data.
        DWORD dataBytes = sizeof(data) - sizeof(wchar_t);
        DWORD type = 0;
        const LONG r = RegEnumValueW(key, i, value, &valueLen, nullptr, &type,
                                     reinterpret_cast<BYTE*>(data), &dataBytes);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS || type != REG_SZ) continue;
        data[std::min<DWORD>(dataBytes / sizeof(wchar_t), 255)] = L'\0';
        std::string name = NarrowText(data);
        if (!name.empty() && name.size() <= 255 &&
            std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    }
    RegCloseKey(key);
    return names;
}

bool Win32SerialBackend::Open(const std::string& name, std::uint32_t baud, char parity) {
    // Closing first means a failed Open leaves no port open, even if one was open before.
    Close();
    lastError_.clear();
    if (baud == 0 || baud > std::numeric_limits<DWORD>::max() / 2) {
        lastError_ = "unsupported speed";
        return false;
    }
    if (!IsComPortName(name)) {
        const auto listed = ListPorts();
        if (std::find(listed.begin(), listed.end(), name) == listed.end()) {
            lastError_ = "no such port";
            return false;
        }
    }
    // \\.\COMn reaches every port number, COM10 and above included.
    const std::wstring path = L"\\\\.\\" + WideText(name);
    // Share mode 0 makes the open exclusive; without the overlapped flag, reads and writes block
    // until they finish or time out.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        lastError_ = SystemErrorText(GetLastError());
        return false;
    }
    // The API reports failure as INVALID_HANDLE_VALUE, not null, so handle_ is set only past that
    // test and null keeps meaning closed.
    handle_ = h;
    SetupComm(h, 4096, 4096);
    // The line settings; a driver that refuses one (a pseudo-terminal has no
    // parity) still carries bytes, so results are not checked.
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    // Starting from the current state keeps the driver's values in the fields not set below.
    GetCommState(h, &dcb);
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = ToWinParity(parity);
    dcb.fParity = parity == 'N' ? FALSE : TRUE;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    SetCommState(h, &dcb);
    // No caller passes this value as a wait, so the first Fill on the new handle sets its
    // time-outs.
    timeoutsFor_ = 0xFFFFFFFFu;
    pendingPos_ = pendingEnd_ = 0;
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return true;
}

void Win32SerialBackend::Close() {
    if (handle_) CloseHandle(H(handle_));
    handle_ = nullptr;
    pendingPos_ = pendingEnd_ = 0;
}

bool Win32SerialBackend::IsOpen() const {
    return handle_ != nullptr;
}

// Overwrites pending_ from its start, so call it only once pendingPos_ has reached pendingEnd_;
// both callers test that first.
bool Win32SerialBackend::Fill(std::uint32_t waitMs) {
    if (!handle_) return false;
    if (timeoutsFor_ != waitMs) {
        COMMTIMEOUTS t = ReadTimeouts(waitMs);
        SetCommTimeouts(H(handle_), &t);
        timeoutsFor_ = waitMs;
    }
    DWORD got = 0;
    if (!ReadFile(H(handle_), pending_.data(), static_cast<DWORD>(pending_.size()), &got,
                  nullptr)) {
        ClearCommError(H(handle_), nullptr, nullptr);
        return false;
    }
    pendingPos_ = 0;
    pendingEnd_ = std::min<std::size_t>(got, pending_.size());
    return pendingEnd_ > 0;
}

bool Win32SerialBackend::ReadByte(std::uint8_t& b) {
    if (pendingPos_ >= pendingEnd_ && !Fill(0)) return false;
    b = pending_[pendingPos_++];
    return true;
}

void Win32SerialBackend::Write(std::span<const std::uint8_t> bytes) {
    if (!handle_) return;
    std::size_t done = 0;
    // One call normally takes the whole frame; a driver that takes part of
    // it gets the rest, and one that takes nothing ends the write.
    for (int round = 0; round < 64 && done < bytes.size(); ++round) {
        DWORD wrote = 0;
        // For example, 100000 bytes go out as 65536 and then 34464 when the driver takes each
        // piece whole.
        const auto left = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 65536));
        if (!WriteFile(H(handle_), bytes.data() + done, left, &wrote, nullptr) || wrote == 0) break;
        done += wrote;
    }
}

void Win32SerialBackend::SetDtr(bool on) {
    if (handle_) EscapeCommFunction(H(handle_), on ? SETDTR : CLRDTR);
}

void Win32SerialBackend::SetRts(bool on) {
    if (handle_) EscapeCommFunction(H(handle_), on ? SETRTS : CLRRTS);
}

bool Win32SerialBackend::Cts() {
    DWORD status = 0;
    return handle_ && GetCommModemStatus(H(handle_), &status) && (status & MS_CTS_ON) != 0;
}

bool Win32SerialBackend::WaitForInputUs(std::uint32_t maxUs) {
    // The system waits in whole milliseconds.
    const std::uint32_t ms = std::min<std::uint32_t>(MsRoundedUp(maxUs), 60'000);
    if (!handle_) {
        Sleep(ms);
        return false;
    }
    if (pendingPos_ < pendingEnd_) return true;
    if (ms == 0) return Fill(0);
    if (wake_ == nullptr) return Fill(ms);
    // A HID input report ends the wait as a byte on the port does.
    for (std::uint32_t left = ms; left > 0;) {
        if (wake_->Wait(0)) return true;
        const std::uint32_t slice = std::min(left, kWakeSliceMs);
        if (Fill(slice)) return true;
        left -= slice;
    }
    return wake_->Wait(0);
}

}  // namespace isp
