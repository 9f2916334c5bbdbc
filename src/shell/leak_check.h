#pragma once
// ORVEX_LEAK_CHECK is defined in builds with LeakSanitizer (the AddressSanitizer builds, by gcc
// or clang), where the shell talks to it directly.

#if defined(__SANITIZE_ADDRESS__)
#define ORVEX_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVEX_LEAK_CHECK 1
#endif
#endif
#ifdef ORVEX_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif
