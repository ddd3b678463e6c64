#pragma once
// The bytes the process holds from its allocator, for tests that bound what
// something keeps (a leak, a copy too many): the sanitizers' allocators
// answer for themselves, glibc through mallinfo2 (small blocks and mapped
// ones).

#include <malloc.h>

#include <cstddef>

#include "tests/support/Sanitizers.h"

#if defined(TESTS_SANITIZED)
// GCC ships no header declaring it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace testsupport {

inline size_t allocatedBytes() {
#if defined(TESTS_SANITIZED)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace testsupport
