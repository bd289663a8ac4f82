// The secure-frame receiver: any byte stream, including frames that decrypt
// to a matching CRC, never reads or writes past its 255-byte buffer, and a
// message it returns is at most 247 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "link/secure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace isp;
    const AesKey key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    SecureReceiver rx;
    for (std::size_t i = 0; i < size; ++i) {
        if (auto msg = rx.Feed(data[i], key)) {
            if (msg->size() > kMaxSecureReply) std::abort();
        }
    }
    // A well-formed frame of the input's first bytes is always accepted.
    Random random(static_cast<std::uint32_t>(size));
    const std::size_t n = size < kMaxSecureMessage ? size : kMaxSecureMessage;
    const auto frame = BuildSecureFrame(std::span<const std::uint8_t>(data, n), key, random, false);
    if (!frame) std::abort();
    SecureReceiver fresh;
    bool got = false;
    for (const std::uint8_t b : frame->view()) {
        if (auto msg = fresh.Feed(b, key)) {
            got = msg->size() == n &&
                  std::equal(data, data + n, reinterpret_cast<const std::uint8_t*>(msg->data()));
        }
    }
    if (!got) std::abort();
    return 0;
}
