#include "core/base/largeblock.h"

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdint>

namespace tolvik {

#if defined(__linux__) && defined(MAP_ANONYMOUS)

namespace {
std::size_t RoundUp(std::size_t bytes) { return (bytes + kLargePage - 1) & ~(kLargePage - 1); }
}  // namespace

void* AllocateLargeBlock(std::size_t bytes) {
    const std::size_t size = RoundUp(bytes);
    // One page more than asked, then the ends cut off, leave an aligned
    // block: a 2 MiB page can only back a 2 MiB-aligned range.
    void* mapped = mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto begin = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t start = (begin + kLargePage - 1) & ~(std::uintptr_t{kLargePage} - 1);
    if (start > begin) munmap(mapped, start - begin);
    munmap(reinterpret_cast<void*>(start + size), begin + kLargePage - start);
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(start), size, MADV_HUGEPAGE);  // a hint only
#endif
    return reinterpret_cast<void*>(start);
}

void FreeLargeBlock(void* block, std::size_t bytes) noexcept {
    if (block) munmap(block, RoundUp(bytes));
}

#else

void* AllocateLargeBlock(std::size_t bytes) { return ::operator new(bytes, std::align_val_t{kLargePage}); }

void FreeLargeBlock(void* block, std::size_t) noexcept { ::operator delete(block, std::align_val_t{kLargePage}); }

#endif

}  // namespace tolvik
