// A fixed-capacity byte string: frames are built in place, never allocated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace isp {

template <std::size_t N>
class ByteBuffer {
  public:
    static constexpr std::size_t kCapacity = N;
    // Appends b; false (and nothing stored) when the buffer is full.
    bool push(std::uint8_t b) {
        if (size_ >= N) return false;
        bytes_[size_++] = b;
        return true;
    }
    bool append(std::span<const std::uint8_t> bs) {
        bool all = true;
        for (const std::uint8_t b : bs) all = push(b) && all;
        return all;
    }
    bool append(std::string_view s) {
        return append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()),
                                                    s.size()));
    }
    void clear() { size_ = 0; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const std::uint8_t> view() const { return {bytes_.data(), size_}; }
    std::span<std::uint8_t> mutable_view() { return {bytes_.data(), size_}; }
    std::uint8_t operator[](std::size_t i) const { return i < size_ ? bytes_[i] : 0; }

  private:
    std::array<std::uint8_t, N> bytes_{};
    std::size_t size_ = 0;
};

// The bytes of a text, as the single-byte strings the devices use.
inline std::span<const std::uint8_t> AsBytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace isp
