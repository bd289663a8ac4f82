// Device-code lists of the session steps, written as ranges.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace isp {

struct CodeRange {
    std::uint16_t first, last;
    constexpr CodeRange(std::uint16_t one) : first(one), last(one) {}  // NOLINT: a single code
    constexpr CodeRange(std::uint16_t a, std::uint16_t b) : first(a), last(b) {}
};

constexpr bool InCodes(std::uint16_t code, std::initializer_list<CodeRange> set) {
    for (const CodeRange& r : set)
        if (code >= r.first && code <= r.last) return true;
    return false;
}

}  // namespace isp
