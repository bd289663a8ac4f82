/*
 * Builds the outgoing envelopes and takes the incoming ones apart again. SendFrame picks the route
 * from the device code and link state: an HID body goes to env.hid, a bus message goes straight to
 * SendRaw, and other messages become a loader frame whose pieces pass through SendRaw one after
 * another. SendRaw then adds the bus, text or gateway envelope. GetByte works the other way,
 * feeding port bytes through a decoder into the ring and popping replies from it. Scrambling
 * advances SessionSeed with each byte, so a frame has to be built once and sent in the order it
 * was built.
 */
#include "link/framing.h"

#include <algorithm>
#include <bit>
#include <string>

#include "common/device_constants.h"
#include "common/hex_text.h"
#include "link/link_groups.h"

namespace isp {

namespace {

// The next key depends on the plain byte as well as the old key. Both directions must therefore
// pass the plain value here, or the two sides drift apart from the next byte on.
void AdvanceSeed(SessionState& s, std::uint8_t plain) {
    std::uint32_t k = ~s.SessionSeed;
    k += dc::ScramblerStep;
    k = std::rotl(k, 3);
    s.SessionSeed = k + plain;
}

// i runs from 0 (lowest byte) to 3; 4 would shift a 32-bit value by its full width, which is
// undefined.
std::uint8_t KeyByte(std::uint32_t k, int i) {
    return static_cast<std::uint8_t>(k >> (8 * i));
}

std::span<const std::uint8_t> CutMessage(std::span<const std::uint8_t> msg) {
    return msg.first(std::min(msg.size(), kMaxMessage));
}

// Stuffing works on the byte as it goes out, after scrambling, since a scrambled byte can become
// 0x00 too.
template <std::size_t N>
void PushStuffed(ByteBuffer<N>& out, std::uint8_t b) {
    out.push(b);
    if (b == 0x00) out.push(0x55);
}

void TraceBytes(const Trace& trace, std::string_view what, std::span<const std::uint8_t> bytes) {
    if (!trace.On()) return;
    std::string line(what);
    for (const std::uint8_t b : bytes) line += " " + HexByte(b);
    trace.Line(line);
}

}  // namespace

// Mixes in the four key bytes by turns of XOR and addition. With key 0x04030201, plain 0x10
// becomes 0x11, 0x13, 0x10 and finally 0x14.
std::uint8_t Scramble(SessionState& s, std::uint8_t b) {
    if (!s.ScramblingOn) return b;
    const std::uint32_t k = s.SessionSeed;
    std::uint8_t out = b ^ KeyByte(k, 0);
    out = static_cast<std::uint8_t>(out + KeyByte(k, 1));
    out ^= KeyByte(k, 2);
    out = static_cast<std::uint8_t>(out + KeyByte(k, 3));
    AdvanceSeed(s, b);
    return out;
}

// Undoes the steps of Scramble in reverse order; with key 0x04030201, 0x14 goes back through 0x10,
// 0x13 and 0x11 to 0x10. The key can advance only after the plain byte is known.
std::uint8_t Unscramble(SessionState& s, std::uint8_t out) {
    if (!s.ScramblingOn) return out;
    const std::uint32_t k = s.SessionSeed;
    std::uint8_t b = static_cast<std::uint8_t>(out - KeyByte(k, 3));
    b ^= KeyByte(k, 2);
    b = static_cast<std::uint8_t>(b - KeyByte(k, 1));
    b ^= KeyByte(k, 0);
    AdvanceSeed(s, b);
    return b;
}

// Piece i runs from the previous cut to its own cut, or to the end for the last piece. The clamp
// keeps the index inside cuts for a large i, which then gets an empty span.
std::span<const std::uint8_t> LoaderFrameBytes::Piece(std::size_t i) const {
    const auto all = bytes.view();
    const std::size_t begin = i == 0 ? 0 : cuts[std::min(i - 1, cuts.size() - 1)];
    const std::size_t end = i < cutCount ? cuts[i] : all.size();
    if (i > cutCount || begin > end) return {};
    return all.subspan(begin, end - begin);
}

LoaderFrameBytes BuildLoaderFrame(std::span<const std::uint8_t> msg, SessionState* scrambler) {
    msg = CutMessage(msg);
    const auto n = static_cast<std::uint8_t>(msg.size());
    LoaderFrameBytes f;
    f.bytes.append(std::array<std::uint8_t, 3>{0x00, 0x00, 0x00});
    CheckPair check = kLoaderCheckSeed;
    std::size_t pieceStart = 0;
    // Step 0 handles the length, which goes out unscrambled even with a scrambler; the check still
    // covers it. The check is taken over plain values, before scrambling and stuffing.
    for (std::size_t i = 0; i <= n; ++i) {
        const std::uint8_t plain = i == 0 ? n : msg[i - 1];
        const std::uint8_t wire = (i == 0 || !scrambler) ? plain : Scramble(*scrambler, plain);
        PushStuffed(f.bytes, wire);
        TwoByteCheck(check, plain);
        // The frame leaves in pieces that still fit a short string together
        // with the check and end mark.
        if (f.bytes.size() - pieceStart > LoaderFrameBytes::kCut && f.cutCount < f.cuts.size()) {
            // Stuffing can add two bytes at once, so a cut piece holds 249 or 250 bytes, and the
            // last one at most 248 + 4 + 2 = 254. All stay within the 255 bytes that CutMessage
            // lets through in SendRaw's envelopes. For example, 255 non-zero bytes sent
            // unscrambled are cut at 249, leaving 10 bytes plus check and end mark.
            f.cuts[f.cutCount++] = f.bytes.size();
            pieceStart = f.bytes.size();
        }
    }
    for (const std::uint8_t c : {check.c1, check.c2})
        PushStuffed(f.bytes, scrambler ? Scramble(*scrambler, c) : c);
    // The end mark is not stuffed: a 0x00 followed by something other than 0x55 is what sets it
    // apart from data.
    f.bytes.push(0x00);
    f.bytes.push('i');
    return f;
}

ByteBuffer<LoaderFrameBytes::kMax> BuildHidMessage(std::span<const std::uint8_t> msg,
                                                   bool checked) {
    if (checked) return BuildLoaderFrame(msg, nullptr).bytes;
    ByteBuffer<LoaderFrameBytes::kMax> body;
    body.append(CutMessage(msg));
    return body;
}

std::optional<ByteBuffer<kMaxBusPayload + 8>> BuildBusFrame(std::span<const std::uint8_t> p,
                                                            std::uint16_t address) {
    if (p.size() > kMaxBusPayload) return std::nullopt;
    ByteBuffer<kMaxBusPayload + 8> f;
    f.push(0xFF);
    f.push(0xFF);
    f.push(static_cast<std::uint8_t>(address >> 8));
    f.push(static_cast<std::uint8_t>(address));
    // The length counts the 0xFF after it plus the payload: 4 payload bytes give 5.
    f.push(static_cast<std::uint8_t>(p.size() + 1));
    f.push(0xFF);
    f.append(p);
    std::uint16_t s = 0x1357;
    // The check starts at the address and leaves out the two leading 0xFF bytes.
    for (const std::uint8_t x : f.view().subspan(2)) s = Rotl16(static_cast<std::uint16_t>(s + x));
    f.push(static_cast<std::uint8_t>(s >> 8));
    f.push(static_cast<std::uint8_t>(s));
    return f;
}

ByteBuffer<10 + 2 * kMaxMessage> BuildTextFrame(std::span<const std::uint8_t> p) {
    p = CutMessage(p);
    ByteBuffer<10 + 2 * kMaxMessage> f;
    f.push(0x00);
    f.append("FLW");
    const std::size_t checkedFrom = f.size();
    f.append("0" + HexByte(static_cast<std::uint8_t>(p.size())));
    for (const std::uint8_t b : p) f.append(HexByte(b));
    std::uint8_t t = 7;
    // The check runs over the text characters, from the length digits on, not over the byte
    // values. Payload 0x01 0x23 is checked as the seven characters 0020123.
    for (const std::uint8_t x : f.view().subspan(checkedFrom))
        t = Rotl8(static_cast<std::uint8_t>(t + x));
    f.append(HexByte(t));
    f.push('X');
    return f;
}

ByteBuffer<7 + kMaxMessage> BuildGatewayEnvelope(std::span<const std::uint8_t> p,
                                                 std::uint8_t route) {
    p = CutMessage(p);
    ByteBuffer<7 + kMaxMessage> f;
    // The length counts the route byte, the payload and the two check bytes, so 4 payload bytes
    // give 7. The check itself starts at the route and does not cover the length.
    const auto l = static_cast<std::uint16_t>(p.size() + 3);
    f.append("GW");
    f.push(static_cast<std::uint8_t>(l >> 8));
    f.push(static_cast<std::uint8_t>(l));
    f.push(route);
    f.append(p);
    std::uint16_t s = 0;
    for (const std::uint8_t x : f.view().subspan(4)) s = Rotl16(static_cast<std::uint16_t>(s + x));
    s = static_cast<std::uint16_t>(~s);
    f.push(static_cast<std::uint8_t>(s >> 8));
    f.push(static_cast<std::uint8_t>(s));
    return f;
}

void SendRaw(LinkEnv& env, std::span<const std::uint8_t> p, std::uint16_t pauseMs) {
    const std::uint16_t code = env.s.DeviceCode;
    // Declared outside the branch because p points into this buffer until the bytes are written.
    std::optional<ByteBuffer<kMaxBusPayload + 8>> bus;
    if (IsBusEntryCode(LinkEntryCode(env.s, env.link))) {
        // A half-received bus frame belongs to an earlier exchange and must not run into the
        // answer to this one.
        env.link.bus.Clear();
        env.link.BusByteCount = 0;
        bus = BuildBusFrame(p, env.s.TargetAddress);
        if (!bus) {
            env.trace.Line("bus frame not sent: payload longer than 254 bytes");
            return;
        }
        p = bus->view();
    }
    // The bytes on the wire are traced by the serial back end (--verbose).
    if (IsTextDevice(code)) {
        env.rs.RSadd(BuildTextFrame(p).view());
        env.rs.RSflush();
    } else if (IsGatewayDevice(code) && !env.link.DirectConnection) {
        env.rs.RSadd(BuildGatewayEnvelope(p, GatewayRoute(code)).view());
        env.rs.RSflush();
    } else if (pauseMs > 0 && !p.empty()) {
        // The empty case is excluded above because size() - 1 would wrap around.
        env.rs.RSwrite(p.first(p.size() - 1));
        env.rs.RSclear(pauseMs);
        env.rs.RSwrite(p.last(1));
    } else {
        env.rs.RSwrite(p);
    }
}

void SendFrame(LinkEnv& env, std::span<const std::uint8_t> msg) {
    // A running count starts again at 8 with each message; a count of 0 stays 0, so sending does
    // not start it.
    if (env.s.KeepAliveTicks != 0) env.s.KeepAliveTicks = 8;
    msg = CutMessage(msg);
    const std::uint16_t code = env.s.DeviceCode;
    if (IsHidDevice(code)) {
        const auto body =
            BuildHidMessage(msg, IsFramedHidDevice(code) && env.link.HidCheckedFrames);
        TraceBytes(env.trace, "hid tx", body.view());
        if (env.hid) env.hid->Transmit(body.view());
        return;
    }
    if (IsBusEntryCode(LinkEntryCode(env.s, env.link))) {
        SendRaw(env, msg, 0);
        return;
    }
    // Building the frame moves the key on, so building it again for the same message would give
    // different bytes. The pieces point into this object.
    const LoaderFrameBytes frame = BuildLoaderFrame(msg, &env.s);
    for (std::size_t i = 0; i < frame.Pieces(); ++i) SendRaw(env, frame.Piece(i), 0);
}

// A false result does not mean the line was quiet: the byte just read may have been part of an
// envelope and added nothing to the ring.
bool GetByte(LinkEnv& env, std::uint8_t& b) {
    const std::uint16_t code = env.s.DeviceCode;
    if (IsHidDevice(code)) return env.hid && env.hid->ReadByte(b);
    std::uint8_t x = 0;
    if (env.rs.RSread(x)) {
        if (IsTextDevice(code))
            env.link.text.Feed(x, env.link.ring);
        else if (IsBusEntryCode(LinkEntryCode(env.s, env.link)))
            env.link.bus.Feed(x, env.link.ring, env.link.BusByteCount);
        else
            env.link.ring.Push(x);
    }
    return env.link.ring.Pop(b);
}

bool InputPending(LinkEnv& env) {
    if (IsHidDevice(env.s.DeviceCode)) return env.hid && env.hid->Pending();
    // Decoded bytes count first; the back end is asked only while the port is open, with a zero
    // wait so the call does not block.
    return !env.link.ring.Empty() || (env.rs.IsOpen() && env.rs.Backend().WaitForInputUs(0));
}

// Bytes still held by the serial driver are not touched here; DiscardWaitingInput is meant for
// those.
void ClearReceiveState(LinkEnv& env) {
    env.link.text.Clear();
    env.link.bus.Clear();
    env.link.BusByteCount = 0;
    env.link.ring.Clear();
    if (env.hid) env.hid->DropUnread();
}

}  // namespace isp
