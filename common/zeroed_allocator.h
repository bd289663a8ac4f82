// An allocator for big buffers that start as zeros: the memory comes from
// calloc, which for a buffer of megabytes maps fresh pages the system has
// already zeroed, and making the elements writes nothing. A 2 MB buffer then
// costs nothing until its pages are used, instead of a memset and a page
// fault for every page at start-up.
// A vector on it is made at its full size once and never grown: a growth
// inside its capacity would leave the bytes there as they were, not zeros.
// Threading: any.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace isp {

template <typename T>
class ZeroedAllocator {
    static_assert(std::is_trivial_v<T>, "zeroed memory is a valid value only for trivial types");

  public:
    using value_type = T;

    ZeroedAllocator() = default;
    template <typename U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        void* p = std::calloc(n == 0 ? 1 : n, sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }

    // A made element keeps the zero calloc gave it.
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    bool operator==(const ZeroedAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace isp
