// The port list's source with ports added that the system does not report:
// a device path from the command line (a pseudo-terminal, say) is offered in
// the port dialog again, so the next session can choose it.
// Threading: user-interface thread only.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "link/serial_backend.h"

namespace isp {

class OfferedPortsBackend final : public SerialBackend {
  public:
    explicit OfferedPortsBackend(SerialBackend& inner) : inner_(inner) {}
    void AlsoOffer(const std::string& name) {
        if (!name.empty() && name.size() <= 255 &&
            std::find(offered_.begin(), offered_.end(), name) == offered_.end())
            offered_.push_back(name);
    }

    // A port the user typed: offered from now on when it names a device
    // path (or COM port) that is there now. False, and nothing offered, for
    // anything else (relative paths, control characters, absent devices).
    bool OfferTyped(const std::string& name) {
        if (!IsOpenablePortName(name, {}) || !inner_.Present(name)) return false;
        AlsoOffer(name);
        return true;
    }

    std::vector<std::string> ListPorts() override {
        std::vector<std::string> list = inner_.ListPorts();
        for (const std::string& n : offered_)
            if (std::find(list.begin(), list.end(), n) == list.end()) list.push_back(n);
        return list;
    }
    bool Open(const std::string& name, std::uint32_t baud, char parity) override {
        return inner_.Open(name, baud, parity);
    }
    void Close() override { inner_.Close(); }
    bool IsOpen() const override { return inner_.IsOpen(); }
    bool ReadByte(std::uint8_t& b) override { return inner_.ReadByte(b); }
    void Write(std::span<const std::uint8_t> bytes) override { inner_.Write(bytes); }
    void SetDtr(bool on) override { inner_.SetDtr(on); }
    void SetRts(bool on) override { inner_.SetRts(on); }
    bool Cts() override { return inner_.Cts(); }
    bool WaitForInputUs(std::uint32_t maxUs) override { return inner_.WaitForInputUs(maxUs); }
    // The system's port decides these: a port that hangs up is lost at once
    // (every wait ends), and a USB adapter that restarts is present by its
    // device node, whether it was offered or listed.
    bool Present(const std::string& name) override { return inner_.Present(name); }
    std::string LastOpenError() const override { return inner_.LastOpenError(); }
    bool Lost() const override { return inner_.Lost(); }

  private:
    SerialBackend& inner_;
    std::vector<std::string> offered_;
};

}  // namespace isp
