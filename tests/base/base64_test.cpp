#include "base/base64.h"

#include <gtest/gtest.h>

namespace orvex {
namespace {

TEST(StrictBase64, DecodesOnlyCanonicalText) {
  struct Case {
    const char* text;
    const char* decoded;  // nullptr: refused
    const char* error;
  };
  const Case cases[] = {
      {"", "", nullptr},
      {"Zm9v", "foo", nullptr},
      {"Zm8=", "fo", nullptr},
      {"Zg==", "f", nullptr},
      {"+/+/", "\xfb\xff\xbf", nullptr},
      {"Zg", nullptr, "Invalid padding"},
      {"Zg=", nullptr, "Invalid padding"},
      {"Zg===", nullptr, "Invalid padding"},
      {"Zm9v=", nullptr, "Invalid padding"},
      {"Zh==", nullptr, "Invalid last symbol 104, offset 1."},
      {"Zm9=", nullptr, "Invalid last symbol 57, offset 2."},
      {"Zm 9v", nullptr, "Invalid symbol 32, offset 2."},
      {"Zm9v\n", nullptr, "Invalid symbol 10, offset 4."},
      {"Zm-v", nullptr, "Invalid symbol 45, offset 2."},
      {"Zg==Zg==", nullptr, "Invalid symbol 61, offset 2."},
      {"Zm9vZ", nullptr, "Invalid input length: 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = decode_base64_strict(c.text);
    if (c.decoded) {
      ASSERT_TRUE(r) << r.error().full_text();
      EXPECT_EQ(*r, c.decoded);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().full_text(), c.error);
    }
  }
}

}  // namespace
}  // namespace orvex
