/*
 * Forwards port calls to the wrapped back end and turns them into text lines for the sink.
 * Received bytes gather in a run, which is told when it fills a line, when a pause breaks it, or
 * before an open, close or write. That flush comes first so that an answer already read stands
 * above the next transmission.
 */
#include "link/serial_trace.h"

#include <string>

#include "common/hex_text.h"

namespace isp {

namespace {
std::string HexLine(std::string_view what, std::span<const std::uint8_t> bytes) {
    std::string line(what);
    line.reserve(what.size() + 3 * bytes.size());
    for (const std::uint8_t b : bytes) line += " " + HexByte(b);
    return line;
}
}  // namespace

bool TracingSerialBackend::Open(const std::string& name, std::uint32_t baud, char parity) {
    FlushReceived();
    const bool ok = inner_.Open(name, baud, parity);
    Line("open " + name + " at " + std::to_string(baud) + " bit/s, parity " +
         std::string(1, parity) + (ok ? "" : ": failed"));
    return ok;
}

void TracingSerialBackend::Close() {
    FlushReceived();
    // Callers may close a port that is not open; only a real closing is told.
    if (inner_.IsOpen()) Line("close");
    inner_.Close();
}

bool TracingSerialBackend::ReadByte(std::uint8_t& b) {
    if (!inner_.ReadByte(b)) return false;
    if (!On()) return true;
    const std::uint32_t now = clock_.TickMs();
    // The pause is measured from the previous byte, not the first: bytes at 100 and 119 share a
    // line, one at 120 starts another.
    if (!received_.empty() && now - lastMs_ >= kGapMs) FlushReceived();
    if (received_.empty()) firstMs_ = now;
    lastMs_ = now;
    received_.push_back(b);
    if (received_.size() >= kBytesPerLine) FlushReceived();
    return true;
}

void TracingSerialBackend::Write(std::span<const std::uint8_t> bytes) {
    FlushReceived();
    if (On()) Line(HexLine("tx", bytes));
    inner_.Write(bytes);
}

void TracingSerialBackend::SetDtr(bool on) {
    inner_.SetDtr(on);
    Line(on ? "DTR on" : "DTR off");
}

void TracingSerialBackend::SetRts(bool on) {
    inner_.SetRts(on);
    Line(on ? "RTS on" : "RTS off");
}

void TracingSerialBackend::FlushReceived() {
    if (received_.empty()) return;
    if (sink_) sink_(firstMs_, HexLine("rx", received_));
    received_.clear();
}

}  // namespace isp
