#include "arma/vdf.h"

#include <gtest/gtest.h>

namespace orvex::arma {
namespace {

using Path = std::vector<std::string_view>;

// Each token as a text: a string's text after one quote as a marker, a brace as itself.
std::vector<std::string> shown(const std::vector<VdfToken>& tokens) {
  std::vector<std::string> out;
  for (const auto& t : tokens) out.push_back(t.is_string() ? "\"" + t.text() : std::string(t.raw));
  return out;
}

TEST(Vdf, TokensKeepQuotedStringsAndBracesOnly) {
  const std::string_view text = "// comment \"c\"\n\"k\" bare { \"{\" } [$WIN32] \"a\\\"b\\\\c\\nd\"";
  auto t = tokenize_vdf(text);
  std::vector<std::string> want = {"\"c", "\"k", "{", "\"{", "}", "\"a\"b\\cnd"};
  EXPECT_EQ(shown(t), want);
  EXPECT_TRUE(t[3].is_string());
  EXPECT_FALSE(t[3].is_open_brace());
  EXPECT_TRUE(t[2].is_open_brace());
  EXPECT_TRUE(t[4].is_close_brace());
  // Views into the text, not copies of it.
  for (const auto& tok : t) {
    EXPECT_GE(tok.raw.data(), text.data());
    EXPECT_LE(tok.raw.data() + tok.raw.size(), text.data() + text.size());
  }
  EXPECT_FALSE(t[1].escaped);
  EXPECT_TRUE(t[5].escaped);
  EXPECT_TRUE(t[5].text_equals("a\"b\\cnd"));
  EXPECT_TRUE(t[1].name_equals("K"));
}

TEST(Vdf, ReaderPeeksWithoutTaking) {
  VdfReader r("\"a\" { }");
  EXPECT_TRUE(r.peek()->text_equals("a"));
  EXPECT_TRUE(r.next()->text_equals("a"));
  EXPECT_TRUE(r.peek()->is_open_brace());
  EXPECT_TRUE(r.next()->is_open_brace());
  EXPECT_TRUE(r.next()->is_close_brace());
  EXPECT_FALSE(r.peek());
  EXPECT_FALSE(r.next());
}

TEST(Vdf, TokenizerEdges) {
  struct Case {
    std::string_view text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"no tokens here", {}},
      {"\"open", {"\"open"}},
      {"\"ends\\", {"\"ends"}},
      {"\"a\" \"", {"\"a", "\""}},
      {"\"\"", {"\""}},
      {"\"a\\\"", {"\"a\""}},
      {"\"\\", {"\""}},
      {"{\"}\"}", {"{", "\"}", "}"}},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(tokenize_vdf(c.text)), c.want) << c.text;
}

TEST(Vdf, Lookup) {
  const std::string_view outer = "\"Outer\"\n{\n\t\"Key\"\t\"1\"\n\t\"Key\"\t\"2\"\n}\n";
  struct Case {
    std::string_view text;
    Path path;
    std::optional<std::string> want;
  } cases[] = {
      {"", {"a"}, std::nullopt},
      {"\"a\" \"b\"", {}, std::nullopt},
      {"\"a\" \"b\"", {"a"}, "b"},
      {"\"a\" \"b\"", {"A"}, "b"},
      {"\"a\" \"b\"", {"x", "a"}, std::nullopt},
      {outer, {"outer", "KEY"}, "1"},
      {outer, {"Key"}, std::nullopt},
      {outer, {"Outer"}, std::nullopt},
      {"\"v\" \"a\\\\\\\\b\"", {"v"}, "a\\\\b"},
      {"\"v\" \"a\\\\b\"", {"v"}, "a\\b"},
      {"\"v\" \"x\\\"y\"", {"v"}, "x\"y"},
      {"\"v\" \"x\\ny\"", {"v"}, "xny"},
      {"\"v\" \"unfinished", {"v"}, "unfinished"},
      {"\"v\" \"ends\\", {"v"}, "ends"},
      {"\"k\" v \"w\" \"x\"", {"k"}, "w"},
      {"\"k\" v \"w\" \"x\"", {"x"}, std::nullopt},
      {"// \"c\" \"d\"\n", {"c"}, "d"},
      {"{ \"k\" \"v\" }", {"", "k"}, "v"},
      {"\"a\" } \"b\" \"c\"", {"b"}, "c"},
      {"\"a\" } \"b\" \"c\"", {"a"}, std::nullopt},
      {"\"\xc3\x89t\xc3\xa9\" \"1\"", {"\xc3\xa9t\xc3\xa9"}, std::nullopt},
      {"\"\xc3\x89t\xc3\xa9\" \"1\"", {"\xc3\x89T\xc3\xa9"}, "1"},
      {"\"b\" { \"k\" \"1\" } \"c\" { \"k\" \"2\" }", {"c", "k"}, "2"},
      {"\"b\" { \"k\" { \"x\" \"1\" } }", {"b", "k"}, std::nullopt},
      {"\"a\" { \"x\" { \"k\" \"0\" } \"k\" \"1\" }", {"a", "k"}, "1"},
      {"\"a\" { \"b\" { } } \"k\" \"v\"", {"k"}, "v"},
      {"\"x\" { } \"a\" { \"k\" \"2\" }", {"a", "k"}, "2"},
      {"\"a\\\"b\" { \"k\" \"1\" }", {"a\"b", "k"}, "1"},
      {"\"a\" { \"k\\\\\" \"1\" }", {"a", "k\\"}, "1"},
      {"} } \"a\" { { \"k\" \"1\" } }", {"a", "", "k"}, "1"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (auto p : c.path) shown += std::string(p) + "/";
    EXPECT_EQ(vdf_lookup(c.text, c.path), c.want) << c.text << " at " << shown;
  }
}

TEST(Vdf, RegistryShape) {
  const std::string_view text =
      "\"Registry\"\n{\n\t\"HKCU\"\n\t{\n\t\t\"Software\"\n\t\t{\n\t\t\t\"Valve\"\n\t\t\t{\n\t\t\t\t\"Steam\"\n"
      "\t\t\t\t{\n\t\t\t\t\t\"pid\"\t\t\"7\"\n\t\t\t\t\t\"ActiveProcess\"\n\t\t\t\t\t{\n"
      "\t\t\t\t\t\t\"pid\"\t\t\"4242\"\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
  EXPECT_EQ(vdf_lookup(text, {"Registry", "HKCU", "Software", "Valve", "Steam", "ActiveProcess", "pid"}), "4242");
  EXPECT_EQ(vdf_lookup(text, {"registry", "hkcu", "software", "valve", "steam", "pid"}), "7");
}

}  // namespace
}  // namespace orvex::arma
