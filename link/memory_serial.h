// An in-process serial line for tests and the in-process virtual device.
// The tool side is the SerialBackend; the device side pushes bytes with
// Deliver() and sees what the tool wrote through the write hook.
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "link/serial_backend.h"

namespace isp {

class MemorySerial final : public SerialBackend {
  public:
    // Ports present; ports in `refused` are listed but do not open.
    std::vector<std::string> ports{"COM1"};
    std::set<std::string> refused;
    // The reason a refused port gives.
    std::string refusal = "Device or resource busy";

    // How often the port list was asked for.
    int listings = 0;

    std::vector<std::string> ListPorts() override {
        ++listings;
        return gone ? std::vector<std::string>{} : ports;
    }
    std::string LastOpenError() const override { return lastOpenError_; }
    bool Open(const std::string& name, std::uint32_t baud, char parity) override {
        bool present = false;
        for (const auto& p : ports) present = present || (p == name && !gone);
        if (!present || refused.count(name)) {
            lastOpenError_ = present ? refusal : "no such port";
            return false;
        }
        lastOpenError_.clear();
        open_ = true;
        name_ = name;
        baud_ = baud;
        parity_ = parity;
        ++opens_;
        if (onOpen) onOpen(baud, parity);
        return true;
    }
    void Close() override {
        open_ = false;
        dtr_ = rts_ = false;
    }
    bool IsOpen() const override { return open_; }
    bool ReadByte(std::uint8_t& b) override {
        if (!open_ || input_.empty()) return false;
        b = input_.front();
        input_.pop_front();
        return true;
    }
    void Write(std::span<const std::uint8_t> bytes) override {
        if (!open_) return;
        writes_.emplace_back(bytes.begin(), bytes.end());
        if (onWrite) onWrite(bytes);
    }
    void SetDtr(bool on) override { dtr_ = on; }
    void SetRts(bool on) override { rts_ = on; }
    bool Cts() override { return cts; }
    bool WaitForInputUs(std::uint32_t) override { return !input_.empty(); }
    bool Lost() const override { return open_ && lost; }

    // ---- Device side ----
    void Deliver(std::span<const std::uint8_t> bytes) {
        if (open_) input_.insert(input_.end(), bytes.begin(), bytes.end());
    }
    void Deliver(std::string_view s) {
        Deliver(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()),
                                              s.size()));
    }
    std::function<void(std::span<const std::uint8_t>)> onWrite;
    std::function<void(std::uint32_t baud, char parity)> onOpen;
    bool cts = false;
    // The device side vanished (an unplugged adapter): Lost() while open.
    bool lost = false;
    // The device side's port has left the system's list (a USB serial
    // module that restarts): no port is listed or opens until it is back.
    bool gone = false;

    // ---- Inspection ----
    const std::vector<std::vector<std::uint8_t>>& Writes() const { return writes_; }
    std::size_t Pending() const { return input_.size(); }
    std::uint32_t Baud() const { return baud_; }
    char Parity() const { return parity_; }
    bool Dtr() const { return dtr_; }
    bool Rts() const { return rts_; }
    int Opens() const { return opens_; }
    const std::string& OpenName() const { return name_; }

  private:
    std::string lastOpenError_;
    bool open_ = false;
    std::string name_;
    std::uint32_t baud_ = 0;
    char parity_ = 'N';
    bool dtr_ = false, rts_ = false;
    int opens_ = 0;
    std::deque<std::uint8_t> input_;
    std::vector<std::vector<std::uint8_t>> writes_;
};

}  // namespace isp
