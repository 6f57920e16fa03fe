#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace kestrova {

// Reading a large table writes tens of MiB of fresh memory (the item list, the cells of a
// sheet), and a page fault per 4 KiB of it is a good part of the cost; huge pages, where the
// system has them, take that away. Advises the whole huge pages inside a block of memory the
// caller owns (such as a vector's reserved storage); a hint only, nothing changes otherwise.
inline void advise_huge_pages(const void* data, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace kestrova
