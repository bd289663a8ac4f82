// HID message bodies and loader frames from any message and key: the
// checked body stays within its buffer, a 0x00 inside it is always stuffed,
// and the plain body is the message itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "link/framing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace isp;
    if (size < 5) return 0;
    SessionState key;
    key.ScramblingOn = (data[0] & 1) != 0;
    std::memcpy(&key.SessionSeed, data + 1, 4);
    const std::span<const std::uint8_t> msg(data + 5, size - 5);
    const std::size_t n = msg.size() < kMaxMessage ? msg.size() : kMaxMessage;

    const auto checked = BuildHidMessage(msg, true);
    const auto v = checked.view();
    if (v.size() < 7 || v[0] || v[1] || v[2] || v[v.size() - 2] != 0 || v[v.size() - 1] != 'i')
        std::abort();
    for (std::size_t i = 3; i + 2 < v.size(); ++i)
        if (v[i] == 0x00 && v[++i] != 0x55) std::abort();
    const auto plain = BuildHidMessage(msg, false);
    if (plain.size() != n || !std::equal(msg.begin(), msg.begin() + static_cast<std::ptrdiff_t>(n),
                                         plain.view().begin()))
        std::abort();

    // The scrambled loader frame leaves in pieces of at most 255 bytes.
    const auto frame = BuildLoaderFrame(msg, &key);
    std::size_t total = 0;
    for (std::size_t i = 0; i < frame.Pieces(); ++i) {
        if (frame.Piece(i).size() > 255) std::abort();
        total += frame.Piece(i).size();
    }
    if (total != frame.bytes.size()) std::abort();
    return 0;
}
