// TZKRS: the list of serial ports the user picks from, and the one serial
// port the program has open, with polled single-byte input and a 1024-byte
// output buffer written in one call. The radio buttons themselves are drawn
// by the port dialog from `Buttons()`.
// Threading: user-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/pump.h"
#include "link/serial_backend.h"

namespace isp {

// True when `a` sorts after `b` in the port list: a trailing number is
// compared as a number when the rest of the two names is the same (COM2
// before COM10, /dev/ttyUSB2 before /dev/ttyUSB10); otherwise the names are
// compared as byte strings (CNCA0 before COM3).
bool PortNameGreater(std::string_view a, std::string_view b);

// Sorts port names into list order (stable: equal names keep their order).
void SortPortNames(std::vector<std::string>& names);

// Captions with one "&" before the first free accelerator digit of each name,
// the digits tried in the order 1234567890, each used once.
std::vector<std::string> AcceleratorCaptions(const std::vector<std::string>& names);

class TZKRS {
  public:
    static constexpr int kMaxPorts = 255;
    static constexpr std::size_t kOutputSize = 1024;

    struct Button {
        std::string caption;
        bool enabled = true;
        bool checked = false;
    };
    TZKRS(SerialBackend& backend, Clock& clock, Pump& pump)
        : backend_(backend), clock_(clock), pump_(pump) {}

    // ---- The port list ----
    // Lists the system's ports in list order, no port selected; with
    // `accelerators` every caption gets its "&" digit.
    void ZKinit(bool accelerators);
    bool PortExists(std::string_view name);
    void CheckAvail(bool all);
    void ZKdisable();
    // A click on button i (0 = no port): checks it alone, then PortClick.
    void Click(int i);
    void SetClickCallback(std::function<void()> cb) { clickCallback_ = std::move(cb); }

    int Count() const { return count_; }
    const std::vector<Button>& Buttons() const { return buttons_; }
    std::vector<Button>& Buttons() { return buttons_; }
    const std::string& Name(int i) const;  // 1..Count(); "" otherwise
    const std::string& Selected() const { return selected_; }
    // The start-up names the port directly (no button is checked for it).
    void SetSelected(std::string_view name) { selected_ = std::string(name.substr(0, 255)); }
    // Button 0 checked, no port selected: the next session asks for a port.
    void Reset();
    // Recomputes the selection from the checked buttons, then the callback.
    void PortClick();

    // ---- The open port ----
    bool RSinit(std::uint16_t divisor, char parity);
    bool RSread(std::uint8_t& b);
    void RSadd(std::span<const std::uint8_t> bytes);
    void RSadd(std::string_view bytes);
    void RSflush();
    void RSwrite(std::span<const std::uint8_t> bytes);
    void RSwrite(std::string_view bytes);
    std::uint16_t RSclear(std::uint16_t ms);
    // The time all drains took so far, in ms: with no port open they are the
    // session's prescribed pauses (what a benchmark's floor counts).
    std::uint64_t DrainedMs() const { return drainedMs_; }
    bool RSgetCTS();
    void RSsetDTR();
    void RSclrDTR();
    void RSsetRTS();
    void RSclrRTS();
    void RSdone();
    bool IsOpen() const { return backend_.IsOpen(); }
    // Why the port could not be opened the last time (the system's words;
    // "" after a success), for diagnostics and the --verbose trace.
    const std::string& LastOpenError() const { return lastOpenError_; }
    // The open port has gone for good (unplugged).
    bool PortLost() const { return backend_.IsOpen() && backend_.Lost(); }
    std::uint16_t Fill() const { return fill_; }
    SerialBackend& Backend() { return backend_; }
    // Microseconds until the bytes written so far have left the line at its
    // speed (0: the line is free). No answer to them can come sooner.
    std::uint32_t UsUntilLineFree() const;
    // Microseconds one byte takes on the line at its speed (0: not open).
    std::uint32_t UsPerByte() const { return LineUs(1); }

  private:
    bool RSopen(const std::string& name, std::uint16_t divisor, char parity);
    // Three rounds of messages and an 8 ms sleep, then messages once more.
    void PumpBriefly();
    std::uint32_t LineUs(std::uint32_t bytes) const;

    SerialBackend& backend_;
    Clock& clock_;
    Pump& pump_;
    std::vector<Button> buttons_;
    int count_ = 0;
    std::string selected_;
    std::function<void()> clickCallback_;
    std::vector<std::string> names_;  // index 0 unused
    std::array<std::uint8_t, kOutputSize> out_{};
    std::uint16_t fill_ = 0;
    std::string lastOpenError_;
    std::uint32_t baud_ = 0;        // speed of the open port (bit/s)
    std::uint32_t lineFreeUs_ = 0;  // when the written bytes have left the line
    bool lineBusy_ = false;
    std::uint64_t drainedMs_ = 0;
};

}  // namespace isp
