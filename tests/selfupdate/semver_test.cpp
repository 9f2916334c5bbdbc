#include "selfupdate/semver.h"

#include <gtest/gtest.h>

namespace orvex::selfupdate {
namespace {

struct ParseCase {
  const char* text;
  const char* standard;  // nullptr: refused
  const char* error;     // the reader's text when refused
};

TEST(SemVer, ReadsStrictly) {
  const ParseCase cases[] = {
      {"1.2.3", "1.2.3", nullptr},
      {"0.0.0", "0.0.0", nullptr},
      {"1.0.0-alpha.1", "1.0.0-alpha.1", nullptr},
      {"1.2.0+build.7", "1.2.0+build.7", nullptr},
      {"1.0.0-rc.1+007", "1.0.0-rc.1+007", nullptr},
      {"1.0.0-x-y.0a", "1.0.0-x-y.0a", nullptr},
      {"18446744073709551615.0.0", "18446744073709551615.0.0", nullptr},
      {"", nullptr, "empty string, expected a semver version"},
      {"v1.2.0", nullptr, "unexpected character 'v' while parsing major version number"},
      {"1.2", nullptr, "unexpected end of input while parsing minor version number"},
      {"1", nullptr, "unexpected end of input while parsing major version number"},
      {"1.", nullptr, "unexpected end of input while parsing minor version number"},
      {"1.x.0", nullptr, "unexpected character 'x' while parsing minor version number"},
      {"1-2.0", nullptr, "unexpected character '-' after major version number"},
      {"01.2.3", nullptr, "invalid leading zero in major version number"},
      {"1.2.03", nullptr, "invalid leading zero in patch version number"},
      {"1.2.3-01", nullptr, "invalid leading zero in pre-release identifier"},
      {"1.2.3-", nullptr, "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", nullptr, "empty identifier segment in pre-release identifier"},
      {"1.2.3+", nullptr, "empty identifier segment in build metadata"},
      {"1.2.3 ", nullptr, "unexpected character ' ' after patch version number"},
      {"1.2.3+a+b", nullptr, "unexpected character '+' after build metadata"},
      {"1.2.3-a b", nullptr, "unexpected character ' ' after pre-release identifier"},
      {"18446744073709551616.0.0", nullptr, "value of major version number exceeds u64::MAX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_semver(c.text);
    if (c.standard) {
      ASSERT_TRUE(v) << v.error().full_text();
      EXPECT_EQ(v->text(), c.standard);
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().full_text(), c.error);
    }
  }
}

TEST(SemVer, NewerFollowsPrecedenceWithBuildMetadata) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  const Case cases[] = {
      {"1.0.1", "1.0.0", true},
      {"1.0.0", "1.0.0", false},
      {"1.0.1-beta.1", "1.0.0", true},
      {"1.0.0-rc.1", "1.0.0", false},
      {"1.0.0", "1.0.0-rc.1", true},
      {"1.0.0-alpha.10", "1.0.0-alpha.9", true},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
      {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"1.0.0-B", "1.0.0-a", false},
      {"1.0.0+2", "1.0.0", true},
      {"1.0.0+2", "1.0.0+1", true},
      {"1.0.0+10", "1.0.0+9", true},
      {"1.0.0+01", "1.0.0+1", true},
      {"1.0.0+1", "1.0.0+01", false},
      {"1.0.0+a", "1.0.0+9", true},
      {"1.0.0+a.1", "1.0.0+a", true},
      {"10.0.0", "9.9.9", true},
      {"v1.2.0", "1.0.0", true},
      {"vv1.2.0", "1.0.0", true},
      {" \t1.2.0\u00a0", "1.0.0", true},
      {"V1.2.0", "1.0.0", false},
      {"1.0.0", "V1.2.0", false},
      {"junk", "1.0.0", false},
      {"18446744073709551615.0.0", "18446744073709551614.0.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(is_newer_version(c.a, c.b), c.newer);
  }
}

}  // namespace
}  // namespace orvex::selfupdate
