// The boot loader's reading of the serial line in tests: key resets,
// the frame start, stuffing, the scrambler and the check. A key offer that
// checks switches descrambling on with the offered key.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/check_sums.h"
#include "common/session_state.h"
#include "link/framing.h"

namespace isp::test {

// A loader frame as the boot loader sees it.
struct Decoded {
    std::vector<std::uint8_t> msg;
    bool checkOk = false;
};

class FrameDecoder {
  public:
    // Takes one byte from the line; a frame's last byte gives the frame.
    std::optional<Decoded> Feed(std::uint8_t b) {
        stream_.push_back(b);
        const std::size_t n = stream_.size();
        static constexpr std::uint8_t kReset[5] = {0x00, 0x00, 0x01, 0x00, 0xBA};
        if (n >= 5 && std::equal(stream_.end() - 5, stream_.end(), kReset)) {
            ++keyResets;
            key.ScramblingOn = false;
            stream_.clear();
            return std::nullopt;
        }
        if (n < 2 || stream_[n - 2] != 0x00 || stream_[n - 1] != 'i') return std::nullopt;
        Decoded d = Decode();
        stream_.clear();
        if (d.checkOk && d.msg.size() == 5 && d.msg[0] == 0xC4) {
            key.SessionSeed = static_cast<std::uint32_t>(d.msg[1]) |
                              (static_cast<std::uint32_t>(d.msg[2]) << 8) |
                              (static_cast<std::uint32_t>(d.msg[3]) << 16) |
                              (static_cast<std::uint32_t>(d.msg[4]) << 24);
            key.ScramblingOn = true;
        }
        return d;
    }

    int keyResets = 0;
    SessionState key;  // the device's copy of the scrambler key

  private:
    Decoded Decode() {
        std::size_t start = 0;
        while (start + 3 <= stream_.size() &&
               !(stream_[start] == 0 && stream_[start + 1] == 0 && stream_[start + 2] == 0))
            ++start;
        std::vector<std::uint8_t> raw;
        for (std::size_t i = start + 3; i + 2 < stream_.size(); ++i) {
            raw.push_back(stream_[i]);
            if (stream_[i] == 0x00) ++i;  // the stuffing 0x55
        }
        Decoded d;
        if (raw.size() >= 3) {
            CheckPair c = kLoaderCheckSeed;
            TwoByteCheck(c, raw[0]);
            for (std::size_t i = 1; i + 2 < raw.size(); ++i) {
                const std::uint8_t plain = Unscramble(key, raw[i]);
                d.msg.push_back(plain);
                TwoByteCheck(c, plain);
            }
            const std::uint8_t c1 = Unscramble(key, raw[raw.size() - 2]);
            const std::uint8_t c2 = Unscramble(key, raw[raw.size() - 1]);
            d.checkOk = raw[0] == d.msg.size() && c1 == c.c1 && c2 == c.c2;
        }
        return d;
    }

    std::vector<std::uint8_t> stream_;
};

}  // namespace isp::test
