#pragma once
// Counts the blocks of at least a given size that the calling thread takes
// from the allocator while a LargeAllocations lives, for tests that check a
// warmed path takes no new buffers (any allocator: C, C++ and the
// libraries'). Counted through the sanitizers' allocation hook, so only in
// a sanitized build: elsewhere `available()` is false and tests skip.

#include <atomic>
#include <cstddef>

#include "tests/support/Sanitizers.h"

#if defined(TESTS_SANITIZED)
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t), void (*free_hook)(const volatile void*));
#endif

namespace testsupport {

class LargeAllocations {
 public:
  explicit LargeAllocations(size_t atLeast) {
    minimum() = atLeast;
    count().store(0);
#if defined(TESTS_SANITIZED)
    // Hooks cannot be removed: installed once, they count only while a
    // counter lives on the thread.
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(&onAllocate, &onFree) != 0;
    (void)installed;
#endif
    watching() = true;
  }
  ~LargeAllocations() { watching() = false; }
  LargeAllocations(const LargeAllocations&) = delete;
  LargeAllocations& operator=(const LargeAllocations&) = delete;

  static constexpr bool available() {
#if defined(TESTS_SANITIZED)
    return true;
#else
    return false;
#endif
  }
  size_t taken() const { return count().load(); }

 private:
  static bool& watching() {
    static thread_local bool on = false;
    return on;
  }
  static size_t& minimum() {
    static size_t bytes = 0;
    return bytes;
  }
  static std::atomic<size_t>& count() {
    static std::atomic<size_t> n{0};
    return n;
  }
  static void onAllocate(const volatile void*, size_t size) {
    if (watching() && size >= minimum()) count().fetch_add(1);
  }
  static void onFree(const volatile void*) {}
};

}  // namespace testsupport
