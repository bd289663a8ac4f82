// Encrypted challenge frames: AES-128 on single blocks (OpenSSL, or CNG on Windows), the link's
// own chaining (start from the encrypted zero block, full blocks chained,
// a final partial block XORed with the next key stream block), the
// salted and CRC-checked body, and the frame on the wire:
// 0xFF x4, H, L, ciphertext of salt (4), message, filler, CRC-32 (4).
// The key comes from the settings (link/secureKey); no key, no frame.
// Threading: user-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "common/random.h"
#include "common/short_string.h"
#include "link/byte_buffer.h"
#include "link/link_env.h"

namespace isp {

using AesKey = std::array<std::uint8_t, 16>;
using AesBlock = std::array<std::uint8_t, 16>;

// Key setup from a byte string: cut to its first 16 bytes or filled up with
// 0x00 to 16.
AesKey AesKeyFrom(std::span<const std::uint8_t> key);

// AES-128 on one block with a key expanded once. Ok() is false when the
// cipher could not be set up; the blocks then come out unchanged-zero and
// the chaining functions report failure.
class Aes128 {
  public:
    explicit Aes128(const AesKey& key);
    ~Aes128();
    Aes128(const Aes128&) = delete;
    Aes128& operator=(const Aes128&) = delete;
    bool Ok() const { return ok_; }
    AesBlock Encrypt(const AesBlock& in);
    AesBlock Decrypt(const AesBlock& in);

  private:
    // The cipher library's handles: OpenSSL's encrypt and decrypt contexts,
    // or CNG's algorithm provider and key (aes_openssl.cpp, aes_cng_win32.cpp).
    void* first_ = nullptr;
    void* second_ = nullptr;
    bool ok_ = false;
};

// The link's chaining over a string of any length, in place; every call
// starts afresh from the zero block. False when the cipher failed.
bool ChainEncrypt(const AesKey& key, std::span<std::uint8_t> data);
bool ChainDecrypt(const AesKey& key, std::span<std::uint8_t> data);

inline constexpr std::size_t kMaxSecureMessage = 241;  // the frame fits 255 bytes
inline constexpr std::size_t kMaxSecureReply = 247;
inline constexpr std::uint32_t kSecureReplyLimitMs = 1300;

// A whole frame. `toDevice` sets the direction bit 0x80 of H (the device's
// own frames leave it clear). Nothing for a message over 241 bytes or when
// the cipher fails.
std::optional<ByteBuffer<255>> BuildSecureFrame(std::span<const std::uint8_t> msg,
                                                const AesKey& key, Random& random,
                                                bool toDevice = true);

// The receiving state machine: sync on three or more 0xFF, two length bytes,
// max(length + 8, 16) encrypted bytes. Feed returns the message of a frame
// whose CRC matches; frames with a bad CRC or a length over 247 are skipped.
class SecureReceiver {
  public:
    std::optional<ShortString> Feed(std::uint8_t x, const AesKey& key);
    void Reset() { state_ = 0; }

  private:
    std::uint16_t state_ = 0;
    std::uint16_t length_ = 0;
    std::array<std::uint8_t, kMaxSecureReply + 8> data_{};
    std::uint16_t count_ = 0;
};

// Sends one frame with SendRaw. False (nothing sent) without a key in the
// settings, for a message over 241 bytes, or when the cipher fails.
bool SendSecure(LinkEnv& env, std::span<const std::uint8_t> msg);
// The message of the first valid frame within 1300 ms (not restarted by
// arriving bytes), or "" on time-out, Stop or without a key.
ShortString ReceiveSecure(LinkEnv& env);

}  // namespace isp
