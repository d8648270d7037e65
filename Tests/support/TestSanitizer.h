#pragma once

/** KESMO_TEST_ASAN is 1 in the sanitizer build (AddressSanitizer, with GCC or clang), else 0. Tests
    that measure the heap through the C library's own statistics, or that need more memory than the
    sanitizer's shadow and quarantine leave, consult it. */
#if defined(__SANITIZE_ADDRESS__)
#define KESMO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESMO_TEST_ASAN 1
#endif
#endif

#ifndef KESMO_TEST_ASAN
#define KESMO_TEST_ASAN 0
#endif
