#include "base/json.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <optional>

namespace orvex {
namespace {

struct Inner {
  int64_t id = 0;
  std::optional<std::string> note;
};
struct Outer {
  bool flag = true;
  uint8_t small = 3;
  std::optional<Inner> inner;
  std::vector<std::string> list;
  std::map<std::string, uint8_t> map;
  std::string required;
};

}  // namespace

template <>
struct json::Record<Inner> {
  static constexpr std::string_view name = "struct Inner";
  static constexpr auto fields = std::make_tuple(json::field("id", &Inner::id), json::field("note", &Inner::note));
};
template <>
struct json::Record<Outer> {
  static constexpr std::string_view name = "struct Outer";
  static constexpr auto fields = std::make_tuple(
      json::field_default("flag", &Outer::flag), json::field_default("small", &Outer::small),
      json::field("inner", &Outer::inner), json::field_default("list", &Outer::list),
      json::field_default("map", &Outer::map), json::field("required", &Outer::required));
};

namespace {

std::string read_error(std::string_view text) {
  auto r = json::parse_as<Outer>(text);
  return r ? std::string("ok") : r.error().full_text();
}

// The same read straight from the text, with no tree of values in between.
std::string streamed_error(std::string_view text) {
  auto r = json::parse_streamed<Outer>(text);
  return r ? std::string("ok") : r.error().full_text();
}

TEST(StrictReader, Texts) {
  struct Case {
    std::string in, error;
  } cases[] = {
      {R"({"required":"x"})", "ok"},
      {R"({"required":"x","unknown":{"deep":[1,2,{"a":null}]}})", "ok"},
      {R"({})", "missing field `required`"},
      {R"({"required":"x","flag":true,"flag":false})", "duplicate field `flag`"},
      {R"({"required":"x","flag":"true"})", "invalid type: string \"true\", expected a boolean"},
      // Nothing in the quoted text turns the message around or joins its opening quote.
      {"{\"required\":\"x\",\"flag\":\"\u0301a\u202eb\\\"c\\u2067\"}",
       R"(invalid type: string "\u{301}a\u{202e}b\"c\u{2067}", expected a boolean)"},
      {R"({"required":"x","flag":null})", "invalid type: null, expected a boolean"},
      {R"({"required":"x","small":256})", "invalid value: integer `256`, expected u8"},
      {R"({"required":"x","small":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"required":"x","small":-0})", "invalid value: integer `-0`, expected u8"},
      {R"({"required":"x","small":0})", "ok"},
      {R"({"required":"x","inner":{"id":-0}})", "ok"},
      {R"({"required":"x","small":1.0})", "invalid type: floating point `1.0`, expected u8"},
      {R"({"required":"x","small":1e2})", "invalid type: floating point `1e2`, expected u8"},
      {R"({"required":"x","inner":{"id":-9223372036854775808}})", "ok"},
      {R"({"required":"x","inner":{"id":9223372036854775808}})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"required":"x","inner":{}})", "missing field `id`"},
      {R"({"required":"x","inner":null})", "ok"},
      {R"({"required":"x","map":{"a":1,"a":2}})", "ok"},
      {R"([1])", "invalid type: sequence, expected struct Outer"},
      {R"({"required":"x"} {})", "fail"},
      {"\xEF\xBB\xBF{\"required\":\"x\"}", "fail"},
      {"{\"required\":\"x\"} \t\r\n", "ok"},
      {R"({"required":"x","list":{}})", "invalid type: map, expected a sequence"},
      {R"({"required":"x","map":[]})", "invalid type: sequence, expected a map"},
      {R"({"required":"x","inner":[]})", "invalid type: sequence, expected struct Inner"},
      {R"({"required":["x"]})", "invalid type: sequence, expected a string"},
      {R"({"required":"x","list":["a",{}]})", "invalid type: map, expected a string"},
      {R"({"required":"x","map":{"a":{"b":1}}})", "invalid type: map, expected u8"},
      {R"({"required":"x","unknown":)" + std::string(127, '[') + std::string(127, ']') + "}", "ok"},
      {R"({"required":"x","unknown":)" + std::string(128, '[') + std::string(128, ']') + "}", "fail"},
      {std::string("{\"required\":\"x\"}\0", 17), "fail"},
      {std::string("{\"required\":\"x\0\"}", 17), "fail"},
      {R"("x")", "invalid type: string \"x\", expected struct Outer"},
  };
  for (const auto& c : cases) {
    for (auto reader : {read_error, streamed_error}) {
      auto got = reader(c.in);
      if (c.error == "fail") {
        EXPECT_NE(got, "ok") << c.in;
      } else {
        EXPECT_EQ(got, c.error) << c.in;
      }
    }
  }
}

TEST(StrictReader, KeepsValuesAndLaterMapEntries) {
  const char* text = R"({"map":{"a":1,"a":2},"required":"r","list":["x","x"],"inner":{"id":-5,"note":null}})";
  for (auto r : {json::parse_as<Outer>(text), json::parse_streamed<Outer>(text)}) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->map.at("a"), 2);
    EXPECT_EQ(r->list.size(), 2u);
    EXPECT_EQ(r->inner->id, -5);
    EXPECT_FALSE(r->inner->note);
    EXPECT_TRUE(r->flag);
    EXPECT_EQ(r->small, 3);
  }
}

TEST(StrictReader, NestingLimit) {
  std::string deep_ok = std::string(128, '[') + std::string(128, ']');
  std::string too_deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_TRUE(json::parse(deep_ok));
  EXPECT_FALSE(json::parse(too_deep));
}

std::string zeros(size_t n) {
  std::string text = "[";
  for (size_t i = 0; i < n; ++i) text += i ? ",0" : "0";
  return text + "]";
}

// A text of many small values takes far more memory once parsed than as text: parsing stops
// when what it built passes the limit.
TEST(StrictReader, ParsedSizeLimit) {
  constexpr uint64_t kib = 1024;
  struct Case {
    std::string text;
    uint64_t limit;
    bool read;
  };
  std::string keys = "{";
  for (int i = 0; i < 2000; ++i) keys += (i ? ",\"" : "\"") + std::to_string(i) + "\":null";
  keys += "}";
  const std::vector<Case> cases = {
      {zeros(2000), 64 * kib, false},
      {zeros(2000), 1024 * kib, true},
      {"[" + zeros(1000) + "," + zeros(1000) + "]", 64 * kib, false},
      {keys, 64 * kib, false},
      {keys, 1024 * kib, true},
      {json::quote(std::string(100 * kib, 'x')), 64 * kib, false},
      {json::quote(std::string(100 * kib, 'x')), 1024 * kib, true},
      {"[" + json::quote(std::string(40 * kib, 'x')) + "," + json::quote(std::string(40 * kib, 'y')) + "]", 64 * kib, false},
      {R"({"a":[1,2.5,"three",true,null,{"b":-1}]})", 4 * kib, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40) + " within " + std::to_string(c.limit));
    auto v = json::parse(c.text, json::kMaxDepth, c.limit);
    if (c.read) {
      EXPECT_TRUE(v) << v.error().full_text();
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().full_text(), "too large to read: the values would take more than " +
                                           std::to_string(c.limit) + " bytes of memory");
    }
  }
  auto small = json::parse(R"({"a":[1,2.5,"three",true,null,{"b":-1}]})", json::kMaxDepth, 4 * kib);
  ASSERT_TRUE(small);
  EXPECT_EQ(*json::to_json(*small), R"({"a":[1,2.5,"three",true,null,{"b":-1}]})");
}

// By default a text is held to eight times the 16 MiB that replies and files are read up to.
TEST(StrictReader, DefaultParsedSizeLimit) {
  std::string text = zeros(json::kMaxParsedSize / sizeof(json::Value) + 1);
  ASSERT_LT(text.size(), 16u << 20);
  auto v = json::parse(text);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().full_text(), "too large to read: the values would take more than 128 MiB of memory");
  auto list = json::parse_as<std::vector<int>>(text);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().full_text(), v.error().full_text());
  // Read straight into the record it takes the record's own memory, and no limit but the text's.
  auto streamed = json::parse_streamed<std::vector<int>>(text);
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->size(), json::kMaxParsedSize / sizeof(json::Value) + 1);
}

TEST(Writer, CompactAndIndentedInDeclarationOrder) {
  Outer o;
  o.required = "q\"\n\x01";
  o.list = {"a"};
  EXPECT_EQ(*json::to_json(o),
            R"({"flag":true,"small":3,"inner":null,"list":["a"],"map":{},"required":"q\"\n\u0001"})");
  EXPECT_EQ(*json::to_json(o, true),
            "{\n  \"flag\": true,\n  \"small\": 3,\n  \"inner\": null,\n  \"list\": [\n    \"a\"\n  ],\n"
            "  \"map\": {},\n  \"required\": \"q\\\"\\n\\u0001\"\n}");
}

TEST(Writer, PathsMustBeUtf8) {
  json::Writer w;
  auto r = json::write(w, std::filesystem::path("/mods/\xFF"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "path contains invalid UTF-8 characters");
}

}  // namespace

TEST(JsonParse, SyntaxErrorsAreShortSentencesWithThePosition) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "unexpected end of input at line 1, column 1"},
      {"x", "expected a value at line 1, column 1"},
      {"{\"a\":1", "unexpected end of input at line 1, column 6"},
      {"{\"a\":1,}", "expected a key at line 1, column 8"},
      {"{\"a\" 1}", "expected `:` at line 1, column 6"},
      {"[1 2]", "expected `,` or `]` at line 1, column 4"},
      {"{\"a\":1 2}", "expected `,` or `}` at line 1, column 8"},
      {"[1,\n\n ]", "expected a value at line 3, column 2"},
      {"{} x", "trailing characters at line 1, column 4"},
      {"\"a\x01\"", "control character in a string at line 1, column 3"},
      {"-", "invalid number at line 1, column 1"},
      {"\"\\q\"", "invalid escape at line 1, column 3"},
      {"\"\xff\"", "invalid UTF-8 in a string at line 1, column 2"},
      // The library would stop at a NUL byte as if the text ended there.
      {std::string("{}\0junk", 7), "trailing characters at line 1, column 3"},
      {std::string("\"a\0b\"", 5), "control character in a string at line 1, column 3"},
      {std::string("[1,\0]", 5), "unexpected end of input at line 1, column 4"},
      {std::string("\0", 1), "unexpected end of input at line 1, column 1"},
      {std::string("\0{}", 3), "unexpected end of input at line 1, column 1"},
      {" \n", "unexpected end of input at line 2, column 1"},
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().full_text(), c.error);
    // Read event by event it says the same.
    json::stream::Skip skip;
    auto streamed = json::stream::parse_into(c.text, skip);
    ASSERT_FALSE(streamed) << c.error;
    EXPECT_EQ(streamed.error().full_text(), c.error);
  }
}

}  // namespace orvex

namespace orvex {
namespace {

// A list of a million entries takes seconds to parse and read. Within a scope, each parse and
// read stops at its first look after the scope's check holds, and a scope around it counts too.
TEST(JsonCancelScope, EndsLongParsesAndReadsAtTheFirstLookAfterItsCheckHolds) {
  // Past the third look of each parse and read.
  std::string list = "[", members = "{";
  for (size_t i = 0; i < 4 * json::kCancelStride; ++i) {
    list += (i ? "," : "") + std::string(R"({"required":"x","id":7})");
    members += (i ? "," : "") + fmt::format(R"("k{}":"v")", i);
  }
  list += "]";
  members += "}";
  auto parsed_list = json::parse(list, json::kMaxDepth, 1ull << 30);
  auto parsed_members = json::parse(members, json::kMaxDepth, 1ull << 30);
  ASSERT_TRUE(parsed_list && parsed_members);
  auto outcome = [](const auto& r) -> Status {
    if (r) return {};
    return fail(r.error());
  };
  const struct {
    const char* name;
    std::function<Status()> run;
  } cases[] = {
      {"parse into values", [&] { return outcome(json::parse(list, json::kMaxDepth, 1ull << 30)); }},
      {"parse into a record", [&] { return outcome(json::parse_streamed<std::vector<Outer>>(list)); }},
      {"read a list", [&] {
         std::vector<Outer> out;
         return json::read(*parsed_list, out);
       }},
      {"read a map", [&] {
         std::map<std::string, std::string> out;
         return json::read(*parsed_members, out);
       }},
      {"read a record's members", [&] {
         Outer out;
         return json::read(*parsed_members, out);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool around : {false, true}) {
      int looks = 0;
      auto third_look_holds = [&looks] { return ++looks >= 3; };
      std::optional<json::CancelScope> outer;
      if (around) outer.emplace(third_look_holds);
      json::CancelScope scope(around ? std::function<bool()>([] { return false; }) : third_look_holds);
      auto r = c.run();
      EXPECT_TRUE(!r && r.error().is_cancelled()) << (r ? "read whole" : r.error().full_text());
      EXPECT_EQ(looks, 3);
    }
    // Without a scope the outcome is the read's own.
    auto r = c.run();
    EXPECT_TRUE(r || !r.error().is_cancelled());
  }
}

}  // namespace
}  // namespace orvex
