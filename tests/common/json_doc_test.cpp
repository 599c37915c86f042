#include "common/json_doc.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvane {
namespace {

std::string nested(size_t depth, std::string_view open, std::string_view close,
                   std::string_view inner) {
  std::string s;
  s.reserve(depth * (open.size() + close.size()) + inner.size());
  for (size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JSONDoc, NestingLimit) {
  // Go's decoder accepts 10000 levels and rejects the next; the tree is freed without recursion.
  EXPECT_TRUE(JSONDoc::Parse(nested(kMaxJSONDepth, "[", "]", "\"x\"")));
  EXPECT_FALSE(JSONDoc::Parse(nested(kMaxJSONDepth + 1, "[", "]", "\"x\"")));
  EXPECT_TRUE(JSONDoc::Parse(nested(kMaxJSONDepth, "{\"a\":", "}", "1")));
  EXPECT_FALSE(JSONDoc::Parse(nested(100000, "[", "]", "")));
  EXPECT_FALSE(JSONDoc::Parse(nested(100000, "{\"a\":", "}", "1")));
}

TEST(JSONDoc, RepeatedNamesKeepTheLastValue) {
  auto doc = JSONDoc::Parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(doc);
  const auto& obj = doc->root().get_object();
  EXPECT_EQ(obj.size(), 2u);
  EXPECT_EQ(obj.at("a").as_int64(), 3);
}

TEST(JSONDoc, MovedDocumentStaysValid) {
  auto doc = JSONDoc::Parse(R"({"k":["uzun bir metin burada"]})");
  ASSERT_TRUE(doc);
  std::optional<JSONDoc> moved = std::move(doc);
  doc.reset();
  EXPECT_EQ(moved->root().at("k").at(0).as_string(), "uzun bir metin burada");
}

TEST(JSONDoc, ParseFirstReadsOneValueAndIgnoresTheRest) {
  // Go's json.Decoder reads one value from a request body and leaves whatever follows unread.
  struct Case {
    std::string_view in;
    std::optional<std::string_view> want;  // the value serialised back, or none
  };
  const Case cases[] = {
      {R"({"a":1})", R"({"a":1})"},
      {R"(  {"a":1} trailing garbage)", R"({"a":1})"},
      {R"({"a":1}{"b":2})", R"({"a":1})"},
      {"123", "123"},
      {"123 x", "123"},
      {"null", "null"},
      {R"("x\ud800" 1)", "\"x\xEF\xBF\xBD\""},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {R"({"a":)", std::nullopt},
      {"{]", std::nullopt},
      {"1e999", std::nullopt},
  };
  for (const Case& c : cases) {
    auto doc = JSONDoc::ParseFirst(c.in);
    if (!c.want) {
      EXPECT_FALSE(doc) << c.in;
      continue;
    }
    ASSERT_TRUE(doc) << c.in;
    EXPECT_EQ(boost::json::serialize(doc->root()), *c.want) << c.in;
  }
}

TEST(SanitizeUTF8, EveryBadByteBecomesOneReplacement) {
  EXPECT_EQ(sanitizeUTF8("düz"), "düz");
  EXPECT_EQ(sanitizeUTF8("a\xff"
                         "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(sanitizeUTF8("\xe2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // truncated sequence
  EXPECT_EQ(sanitizeUTF8("\xc0\xaf"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
  EXPECT_EQ(sanitizeUTF8("\xEF\xBF\xBD"), "\xEF\xBF\xBD");          // a real U+FFFD stays
}

TEST(QuoteJSON, EscapesLikeGo) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"düz", "\"düz\""},
      {"<b>&", R"("\u003cb\u003e\u0026")"},
      {"\"\\/", R"("\"\\/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"a\xff", R"("a\ufffd")"},
      {"🛡", "\"🛡\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quoteJSON(c.in), c.want);
}

TEST(FloatJSON, WritesNumbersLikeGo) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {0.85, "0.85"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-2.5, "-2.5"},
      {1e-6, "0.000001"},  // the smallest magnitude still written plainly
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},  // Go's encoder drops the exponent's leading zero
      {1.5e-10, "1.5e-10"},
      {5e-324, "5e-324"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},  // positive exponents keep their sign and two digits
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    auto got = floatJSON(c.in);
    ASSERT_TRUE(got.has_value()) << c.want;
    EXPECT_EQ(*got, c.want);
  }
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) EXPECT_FALSE(floatJSON(bad).has_value());
}

}  // namespace
}  // namespace corvane
