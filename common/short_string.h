// Short strings: the text and byte-string type shared with the devices and the
// log. At most 255 single-byte characters; longer input is cut, never overrun.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace isp {

class ShortString {
  public:
    static constexpr std::size_t kMax = 255;

    constexpr ShortString() = default;
    ShortString(std::string_view s) { assign(s); }  // NOLINT: implicit by design
    ShortString(const char* s) : ShortString(std::string_view(s)) {}

    void assign(std::string_view s) {
        len_ = static_cast<std::uint8_t>(std::min(s.size(), kMax));
        std::copy_n(s.data(), len_, buf_.begin());
    }

    std::size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    const char* data() const { return buf_.data(); }
    std::string_view view() const { return {buf_.data(), len_}; }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const { return view(); }  // NOLINT

    // Character n counted from 1, as device records number their fields;
    // 0 outside the text, so a short reply can never be read past its end.
    char at1(std::size_t n) const { return (n >= 1 && n <= len_) ? buf_[n - 1] : '\0'; }
    std::uint8_t byte1(std::size_t n) const { return static_cast<std::uint8_t>(at1(n)); }

    // Appends as much as fits; returns false when something was cut.
    bool append(std::string_view s) {
        const std::size_t room = kMax - len_;
        const std::size_t n = std::min(room, s.size());
        std::copy_n(s.data(), n, buf_.begin() + len_);
        len_ = static_cast<std::uint8_t>(len_ + n);
        return n == s.size();
    }
    bool push_back(char c) { return append(std::string_view(&c, 1)); }
    ShortString& operator+=(std::string_view s) {
        append(s);
        return *this;
    }

    // First n characters (or all when shorter).
    ShortString left(std::size_t n) const {
        return ShortString(view().substr(0, std::min(n, size())));
    }

    friend bool operator==(const ShortString& a, const ShortString& b) {
        return a.view() == b.view();
    }
    friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const ShortString& a, const char* b) {
        return a.view() == std::string_view(b);
    }

  private:
    std::array<char, kMax> buf_{};
    std::uint8_t len_ = 0;
};

inline ShortString operator+(ShortString a, std::string_view b) {
    a.append(b);
    return a;
}

// Cuts any text to the 255 characters a short string holds.
inline std::string_view CutShort(std::string_view s) {
    return s.substr(0, std::min(s.size(), ShortString::kMax));
}

// The text without its trailing blanks (a log line as the user reads it).
inline std::string RightTrim(std::string_view s) {
    const auto e = s.find_last_not_of(' ');
    return e == std::string_view::npos ? std::string() : std::string(s.substr(0, e + 1));
}

}  // namespace isp
