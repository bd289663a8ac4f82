#include "link/secure.h"

#include <algorithm>

#include "common/check_sums.h"
#include "link/exchange.h"
#include "link/framing.h"

namespace isp {

namespace {

// One chaining pass; `encrypt` chooses the direction of the full blocks.
bool Chain(const AesKey& key, std::span<std::uint8_t> data, bool encrypt) {
    Aes128 aes(key);
    if (!aes.Ok()) return false;
    AesBlock v = aes.Encrypt(AesBlock{});
    std::size_t pos = 0;
    for (; pos + 16 <= data.size(); pos += 16) {
        AesBlock block;
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos), 16, block.begin());
        AesBlock out;
        if (encrypt) {
            for (std::size_t i = 0; i < 16; ++i) block[i] ^= v[i];
            out = aes.Encrypt(block);
            v = out;
        } else {
            out = aes.Decrypt(block);
            for (std::size_t i = 0; i < 16; ++i) out[i] ^= v[i];
            // The next block needs this block's ciphertext, which the copy below overwrites in
            // data.
            v = block;
        }
        std::copy(out.begin(), out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    // The tail uses Encrypt in both directions, because XOR with the same key stream undoes
    // itself. With 20 bytes, 0 to 15 are chained and 16 to 19 are XORed with the first four bytes
    // of the newly encrypted v.
    if (pos < data.size()) {
        v = aes.Encrypt(v);
        for (std::size_t i = 0; pos + i < data.size(); ++i) data[pos + i] ^= v[i];
    }
    // On false here data has already been overwritten, so the caller must discard it.
    return aes.Ok();
}

}  // namespace

AesKey AesKeyFrom(std::span<const std::uint8_t> key) {
    AesKey k{};
    std::copy_n(key.begin(), std::min<std::size_t>(key.size(), k.size()), k.begin());
    return k;
}

bool ChainEncrypt(const AesKey& key, std::span<std::uint8_t> data) {
    return Chain(key, data, true);
}

bool ChainDecrypt(const AesKey& key, std::span<std::uint8_t> data) {
    return Chain(key, data, false);
}

std::optional<ByteBuffer<255>> BuildSecureFrame(std::span<const std::uint8_t> msg,
                                                const AesKey& key, Random& random, bool toDevice) {
    if (msg.size() > kMaxSecureMessage) return std::nullopt;
    const std::size_t n = msg.size();
    const auto h = static_cast<std::uint8_t>((n >> 8) + (toDevice ? 0x80 : 0x00));
    const auto l = static_cast<std::uint8_t>(n & 0xFF);
    // Filler brings short bodies to one full block: a 3-byte message gives 4 salt + 3 + 5 filler +
    // 4 CRC = 16. From 8 bytes on there is none.
    ByteBuffer<kMaxSecureMessage + 8> body;
    for (int i = 0; i < 4; ++i) body.push(static_cast<std::uint8_t>(random.Next(256)));
    body.append(msg);
    while (body.size() < 12) body.push(static_cast<std::uint8_t>(random.Next(256)));
    // The CRC starts with H and L, direction bit included, so a changed length fails the check
    // although it travels unencrypted.
    std::uint32_t crc = Crc32Step(Crc32Step(kCrc32Preset, h), l);
    crc = Crc32(body.view(), crc);
    for (int shift = 24; shift >= 0; shift -= 8) body.push(static_cast<std::uint8_t>(crc >> shift));
    if (!ChainEncrypt(key, body.mutable_view())) return std::nullopt;
    ByteBuffer<255> frame;
    frame.append(std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF});
    frame.push(h);
    frame.push(l);
    frame.append(body.view());
    return frame;
}

std::optional<ShortString> SecureReceiver::Feed(std::uint8_t x, const AesKey& key) {
    if (state_ < 4) {
        count_ = 0;
        state_ = x == 0xFF ? state_ + 1 : 0;
        if (state_ == 3) state_ = 4;  // three 0xFF in a row are enough
        return std::nullopt;
    }
    if (state_ == 4) {
        if (x != 0xFF) {
            length_ = static_cast<std::uint16_t>(x << 8);
            state_ = 5;
        }
        return std::nullopt;
    }
    if (state_ == 5) {
        length_ |= x;
        // This limit keeps m within data_ (247 + 8 = 255). It also skips frames with the direction
        // bit set, whose length reads as 0x8000 or more.
        state_ = length_ > kMaxSecureReply ? 0 : 6;
        return std::nullopt;
    }
    const std::size_t m = std::max<std::size_t>(length_ + 8u, 16u);
    if (count_ < data_.size()) data_[count_++] = x;
    // From 6 upwards the state only means collecting; count_ decides when the body is complete.
    ++state_;
    if (count_ < m) return std::nullopt;
    // Set before the checks, so a rejected frame also leaves the receiver looking for sync.
    state_ = 0;
    const std::span<std::uint8_t> data(data_.data(), m);
    if (!ChainDecrypt(key, data)) return std::nullopt;
    std::uint32_t crc = Crc32Step(Crc32Step(kCrc32Preset, static_cast<std::uint8_t>(length_ >> 8)),
                                  static_cast<std::uint8_t>(length_));
    crc = Crc32(data.first(m - 4), crc);
    const std::uint32_t sent = (std::uint32_t{data[m - 4]} << 24) |
                               (std::uint32_t{data[m - 3]} << 16) |
                               (std::uint32_t{data[m - 2]} << 8) | data[m - 1];
    if (sent != crc) return std::nullopt;
    const auto msg = data.subspan(4, length_);
    return ShortString(std::string_view(reinterpret_cast<const char*>(msg.data()), msg.size()));
}

bool SendSecure(LinkEnv& env, std::span<const std::uint8_t> msg) {
    if (!env.settings.secureKey) {
        env.trace.Line("secure frame not sent: no link/secureKey in the settings");
        return false;
    }
    const auto frame = BuildSecureFrame(msg, *env.settings.secureKey, env.random);
    if (!frame) {
        env.trace.Line("secure frame not sent: message too long or cipher unavailable");
        return false;
    }
    SendRaw(env, frame->view(), 0);
    return true;
}

ShortString ReceiveSecure(LinkEnv& env) {
    if (!env.settings.secureKey) {
        env.trace.Line("secure reply not read: no link/secureKey in the settings");
        return {};
    }
    const AesKey& key = *env.settings.secureKey;
    SecureReceiver rx;
    const auto start = static_cast<std::uint16_t>(env.clock.TickMs());
    for (;;) {
        Pace(env);
        std::uint8_t x = 0;
        if (GetByte(env, x)) {
            if (auto msg = rx.Feed(x, key)) return *msg;
        }
        if (env.s.StopRequested) return {};
        // Unsigned 16-bit subtraction survives a tick wrap: start 65000 and now 464 give 1000.
        const auto elapsed =
            static_cast<std::uint16_t>(static_cast<std::uint16_t>(env.clock.TickMs()) - start);
        if (elapsed > kSecureReplyLimitMs) return {};
    }
}

}  // namespace isp
