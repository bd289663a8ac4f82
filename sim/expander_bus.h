// A panel with bus expanders on the tool's line. The tool's bus frames
// (0xFF 0xFF, address, LEN, 0xFF, payload, check) reach the expanders at
// their 10-bit addresses; address 1024 reaches all. Presence queries (0xFD
// to running firmware, 0xFE to boot loaders, with a mask and a value) are
// answered by every expander whose address matches; answers that overlap in
// time collide on the wire and arrive garbled, yet still arrive. 0xA4
// switches an expander into its boot loader, 0xF4 to all ends ISP mode. In
// its boot loader each expander is a virtual device of its own (version,
// tag, flash) whose answers travel back in bus frames.
// Threading: one thread (whoever drives the line).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/trace.h"
#include "sim/device.h"
#include "sim/line_device.h"

namespace isp::sim {

// One expander: where it sits and what it is.
struct ExpanderSpec {
    std::uint16_t address = 0;  // 0..1023
    // Its boot loader and flash (deviceCode is the expander's type; the
    // "Y" answer has the 'V' shape with that code).
    DeviceConfig device;
    // Ignores the broadcast 0xA4: it answers only the first search and must
    // be switched by commands addressed to it.
    bool late = false;
    // Answers the presence searches but never its boot-loader commands (a
    // module whose receiver hears the bus and whose answers are lost).
    bool silent = false;
};

struct ExpanderBusConfig {
    std::vector<ExpanderSpec> expanders;  // two at one address make a conflict
    std::uint32_t busBaud = 38'400;       // the panel's bus speed
    std::uint32_t loaderStartMs = 40;     // from 0xA4 to the boot loader listening
    std::uint32_t answerMs = 2;           // presence answers
};

// The bus frame the panel forwards from an expander at `address`: LEN - 2
// payload bytes, the byte at offset 6 being the expander's status (0).
std::vector<std::uint8_t> ExpanderReplyFrame(std::uint16_t address,
                                             std::span<const std::uint8_t> payload);

class ExpanderBus final : public LineDevice {
  public:
    explicit ExpanderBus(ExpanderBusConfig config);
    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }

    void LineSpeed(std::uint32_t baud, std::uint32_t now) override;
    void Hear(std::span<const std::uint8_t> bytes, std::uint32_t now) override;
    void Collect(std::uint32_t now, std::vector<std::uint8_t>& out) override;
    std::optional<std::uint32_t> NextDue() const override;
    // Every expander that entered its boot loader has left it again.
    bool Finished() const override;
    // The panel's bus runs at one speed.
    std::uint32_t DeviceBaud() const override { return config_.busBaud; }

    std::size_t Count() const { return expanders_.size(); }
    VirtualDevice& Expander(std::size_t i);
    std::uint16_t AddressOf(std::size_t i) const { return expanders_[i].address; }
    // Presence queries and frames with a good check heard, for the tests.
    std::uint32_t PresenceQueries() const { return presenceQueries_; }
    // 0xF4 heard for every expander at once; 0xA4 heard for one address.
    std::uint32_t BroadcastEnds() const { return broadcastEnds_; }
    std::uint32_t IspCommandsTo(std::uint16_t address) const;
    void SetTrace(Trace* trace);
    ~ExpanderBus() override;

  private:
    class Module;
    struct Slot {
        std::uint16_t address;
        bool late;
        bool silent;
        std::unique_ptr<Module> device;
        std::optional<std::uint32_t> loaderAt;  // 0xA4 heard: boot loader from then
        bool enteredLoader = false;
    };
    struct Out {
        std::uint32_t due;
        std::uint8_t byte;
    };
    void Frame(std::uint16_t address, std::span<const std::uint8_t> p, std::uint32_t now);
    void Presence(std::span<const std::uint8_t> p, std::uint32_t now);
    void StartLoaders(std::uint32_t now);
    // Frames that go out at the same moment collide: the line carries the
    // AND of their bytes, each later one shifted by a byte.
    void Send(std::vector<std::vector<std::uint8_t>> frames, std::uint32_t at);
    void Note(const std::string& line) const;

    ExpanderBusConfig config_;
    std::string error_;
    std::vector<Slot> expanders_;
    std::vector<std::uint8_t> acc_;  // the tool's frame being received
    std::deque<Out> out_;
    std::uint32_t toolBaud_ = 0;
    std::uint32_t presenceQueries_ = 0;
    std::uint32_t broadcastEnds_ = 0;
    std::map<std::uint16_t, std::uint32_t> ispCommands_;
    Trace* trace_ = nullptr;
};

}  // namespace isp::sim
