// Checked access to fixed buffers. Every index that comes from a device, a
// file or the command line goes through these helpers, so a bad value reads
// a default or writes nothing instead of touching memory it does not own.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace isp {

// Element i of a buffer, or `fallback` when i lies outside it.
template <typename T>
T CheckedGet(std::span<const T> buf, std::size_t i, T fallback = T{}) {
    return i < buf.size() ? buf[i] : fallback;
}

// Stores v at i when i lies inside the buffer; returns whether it did.
template <typename T>
bool CheckedSet(std::span<T> buf, std::size_t i, T v) {
    if (i >= buf.size()) return false;
    buf[i] = v;
    return true;
}

// The sub-span [offset, offset + count), or nothing when it does not fit.
template <typename T>
std::optional<std::span<T>> CheckedSub(std::span<T> buf, std::size_t offset, std::size_t count) {
    if (offset > buf.size() || count > buf.size() - offset) return std::nullopt;
    return buf.subspan(offset, count);
}

}  // namespace isp
