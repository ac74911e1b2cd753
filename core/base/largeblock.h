#pragma once
// Memory for a large store that fills it from start to end: fetched from the
// system directly, in 2 MiB pages where the system has them, and given back
// to the system as soon as it is freed.
#include <cstddef>

namespace tolvik {

// The alignment and the size of a 2 MiB page.
inline constexpr std::size_t kLargePage = std::size_t{2} << 20;

// Room for bytes, aligned to kLargePage; raises std::bad_alloc when there is
// none. A 2 MiB page is taken whole as soon as any byte of it is touched.
void* AllocateLargeBlock(std::size_t bytes);
// Frees what AllocateLargeBlock gave for the same number of bytes.
void FreeLargeBlock(void* block, std::size_t bytes) noexcept;

}  // namespace tolvik
