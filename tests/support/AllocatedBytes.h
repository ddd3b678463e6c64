#pragma once
// The bytes the process holds from its allocator, for tests that bound what
// something keeps (a leak, a copy too many): the sanitizers' allocators
// answer for themselves, glibc through mallinfo2 (small blocks and mapped
// ones).

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <limits>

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

// The least of what `measure` answers (a count of allocatedBytes around
// something made afresh each call), asked again while over `bound`, three
// times at most: the count is the process's, and a thread another test left
// winding down may allocate meanwhile. A real excess shows every time.
template <typename Measure>
double leastOf(double bound, Measure measure) {
  double least = std::numeric_limits<double>::infinity();
  for (int tries = 0; tries < 3 && !(least < bound); ++tries) least = std::min(least, measure());
  return least;
}

}  // namespace testsupport
