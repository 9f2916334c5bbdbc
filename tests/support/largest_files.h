#pragma once
// Tests that fill a stored file to the most its writer allows take minutes under
// ThreadSanitizer and give it no threads to watch, so that build passes over them; the plain and
// AddressSanitizer builds run them.

#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
#define ORVEX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVEX_THREAD_SANITIZER 1
#endif
#endif

#ifdef ORVEX_THREAD_SANITIZER
#define ORVEX_SKIP_LARGEST_FILE_UNDER_THREAD_SANITIZER() \
  GTEST_SKIP() << "a file at its largest: run in the plain and AddressSanitizer builds"
#else
#define ORVEX_SKIP_LARGEST_FILE_UNDER_THREAD_SANITIZER() (void)0
#endif
