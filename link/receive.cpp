#include "link/link_state.h"

#include <algorithm>

#include "common/check_sums.h"
#include "common/hex_text.h"

namespace isp {

bool ReceiveRing::Push(std::uint8_t b) {
    const std::uint16_t next = static_cast<std::uint16_t>((write_ + 1) % kSize);
    if (next == read_) return false;
    buf_[write_] = b;
    write_ = next;
    return true;
}

bool ReceiveRing::Pop(std::uint8_t& b) {
    if (Empty()) return false;
    b = buf_[read_];
    read_ = static_cast<std::uint16_t>((read_ + 1) % kSize);
    return true;
}

namespace {

// Value of the hex pair at 0-based index i of `acc`.
std::optional<std::uint8_t> HexPair(std::span<const std::uint8_t> acc, std::size_t i) {
    if (i + 1 >= acc.size()) return std::nullopt;
    const auto hi = HexDigitValue(static_cast<char>(acc[i]));
    const auto lo = HexDigitValue(static_cast<char>(acc[i + 1]));
    if (!hi || !lo) return std::nullopt;
    return static_cast<std::uint8_t>((*hi << 4) | *lo);
}

}  // namespace

std::uint16_t TextReceiver::Feed(std::uint8_t x, ReceiveRing& ring) {
    if (x == 0x00) count_ = 0;
    if (count_ >= kSize) return 0;
    acc_[count_] = x;
    ++count_;
    // A frame can only be complete on its end mark.
    return x == 'X' ? Complete(ring) : 0;
}

std::uint16_t TextReceiver::Complete(ReceiveRing& ring) const {
    const std::span<const std::uint8_t> acc(acc_.data(), count_);
    if (count_ < 9 || acc[0] != 0x00 || acc[1] != 'f' || acc[2] != 'l' || acc[count_ - 1] != 'X')
        return 0;
    const auto d = ParseHex(std::string_view(reinterpret_cast<const char*>(&acc[3]), 3));
    if (!d || 2u * *d + 9u != count_) return 0;
    // Check over the three length digits and the data digits.
    std::uint8_t t = 7;
    for (std::size_t i = 3; i < 6u + 2u * *d; ++i) t = Rotl8(static_cast<std::uint8_t>(t + acc[i]));
    // Every data pair must parse before anything is delivered.
    for (std::size_t k = 0; k < *d; ++k)
        if (!HexPair(acc, 6 + 2 * k)) return 0;
    const auto sent = HexPair(acc, count_ - 3u);
    if (!sent || *sent != t) return 0;
    std::uint16_t delivered = 0;
    for (std::size_t k = 0; k < *d; ++k)
        if (ring.Push(*HexPair(acc, 6 + 2 * k))) ++delivered;
    return delivered;
}

void BusReceiver::DropFirst() {
    std::copy(acc_.begin() + 1, acc_.begin() + len_, acc_.begin());
    --len_;
}

std::uint16_t BusReceiver::Feed(std::uint8_t x, ReceiveRing& ring, std::uint8_t& byteCount) {
    if (byteCount < 255) ++byteCount;
    if (len_ < kSize) acc_[len_++] = x;
    // Resynchronise on the 0xFF 0xFF start: drop bytes until the accumulator
    // begins with exactly two 0xFF (a third 0xFF is taken as more sync). A
    // start whose LEN cannot fit the accumulator (above 248) is no reply: it
    // would hold the accumulator until the next send and hide the reply
    // behind it.
    while ((len_ >= 2 && !(acc_[0] == 0xFF && acc_[1] == 0xFF)) ||
           (len_ >= 3 && acc_[0] == 0xFF && acc_[1] == 0xFF && acc_[2] == 0xFF) ||
           (len_ >= 5 && acc_[4] + 7u > kSize))
        DropFirst();
    if (len_ < 7) return 0;
    const std::uint16_t lenField = acc_[4];
    if (len_ != lenField + 7u) return 0;
    std::uint16_t s = 0x1357;
    for (std::size_t i = 2; i <= lenField + 4u; ++i)
        s = Rotl16(static_cast<std::uint16_t>(s + acc_[i]));
    const std::uint16_t sent =
        static_cast<std::uint16_t>((acc_[lenField + 5u] << 8) | acc_[lenField + 6u]);
    std::uint16_t delivered = 0;
    if (sent == s && lenField >= 3 && acc_[5] == 0xFF) {
        for (std::size_t i = 7; i <= lenField + 4u; ++i)
            if (ring.Push(acc_[i])) ++delivered;
    }
    len_ = 0;
    return delivered;
}

}  // namespace isp
