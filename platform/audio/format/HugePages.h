#pragma once
// Advice that the kernel back a large block with huge pages where it can:
// the events of a file near the loaders' bound fill hundreds of MB, a large
// SoundFont's samples over a hundred, and faulting them in 4 KiB at a time
// costs more than reading the file.

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace platform::audio {

// Advises the whole huge pages inside [data, data + bytes); smaller blocks
// are left alone (a huge page would mostly hold air). Only advice: nothing
// changes when the kernel takes none.
inline void adviseHugePages(const void* data, size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (bytes < 4 * kHugePage) return;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace platform::audio
