#pragma once
// Bytes that must not outlive their use: a wipe the compiler cannot drop, and
// a byte vector whose every heap block is wiped before it is freed (also the
// blocks a growing vector leaves behind).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kiv_base {

// Overwrites size bytes at data with zeros.
void wipe(void* data, std::size_t size);

template <typename Contiguous>
void wipe(Contiguous& bytes) {
    wipe(bytes.data(), bytes.size() * sizeof(*bytes.data()));
}

template <typename T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipe(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }

    template <typename U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

}  // namespace kiv_base
