#pragma once
// Which sanitizer a test program is built with: GCC says so with
// __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__, clang only through
// __has_feature. TESTS_SANITIZED is set under either.

#if defined(__SANITIZE_ADDRESS__)
#define TESTS_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__)
#define TESTS_THREAD_SANITIZER 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(TESTS_ADDRESS_SANITIZER)
#define TESTS_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer) && !defined(TESTS_THREAD_SANITIZER)
#define TESTS_THREAD_SANITIZER 1
#endif
#endif
#if defined(TESTS_ADDRESS_SANITIZER) || defined(TESTS_THREAD_SANITIZER)
#define TESTS_SANITIZED 1
#endif
