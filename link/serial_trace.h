// A serial back end that tells the trace what crosses the wire in both
// directions: the bytes written ("tx"), the bytes received ("rx", a run of
// them per line, stamped with the time of its first byte), and the port's
// opening, closing and modem lines. Wraps the real back end when --verbose
// is on (and costs next to nothing when it is off). Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "link/serial_backend.h"

namespace isp {

class TracingSerialBackend final : public SerialBackend {
  public:
    // A trace line and the tick it happened at.
    using Sink = std::function<void(std::uint32_t ms, std::string_view line)>;

    TracingSerialBackend(SerialBackend& inner, Clock& clock) : inner_(inner), clock_(clock) {}
    // No sink: nothing is traced.
    void SetSink(Sink sink) { sink_ = std::move(sink); }
    ~TracingSerialBackend() override { FlushReceived(); }

    std::vector<std::string> ListPorts() override { return inner_.ListPorts(); }
    bool Present(const std::string& name) override { return inner_.Present(name); }
    bool Open(const std::string& name, std::uint32_t baud, char parity) override;
    void Close() override;
    bool IsOpen() const override { return inner_.IsOpen(); }
    bool ReadByte(std::uint8_t& b) override;
    void Write(std::span<const std::uint8_t> bytes) override;
    void SetDtr(bool on) override;
    void SetRts(bool on) override;
    bool Cts() override { return inner_.Cts(); }
    bool WaitForInputUs(std::uint32_t maxUs) override { return inner_.WaitForInputUs(maxUs); }
    std::string LastOpenError() const override { return inner_.LastOpenError(); }
    bool Lost() const override { return inner_.Lost(); }

    // Tells the received bytes not yet told.
    void FlushReceived();

  private:
    // A pause this long between two received bytes starts a new line.
    static constexpr std::uint32_t kGapMs = 20;
    static constexpr std::size_t kBytesPerLine = 32;

    bool On() const { return static_cast<bool>(sink_); }
    void Line(std::string_view line) {
        if (sink_) sink_(clock_.TickMs(), line);
    }

    SerialBackend& inner_;
    Clock& clock_;
    Sink sink_;
    std::vector<std::uint8_t> received_;
    std::uint32_t firstMs_ = 0, lastMs_ = 0;
};

}  // namespace isp
