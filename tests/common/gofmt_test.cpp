#include "common/gofmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane::gofmt {
namespace {

TEST(GoFormat, BoolIsTrueOrFalse) {
  EXPECT_EQ(Bool(true), "true");
  EXPECT_EQ(Bool(false), "false");
}

// Expected values are what Go's strconv.Quote prints.
TEST(GoFormat, QuoteMatchesGo) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"chatgpt.com", R"("chatgpt.com")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"İşçi ğüşö", R"("İşçi ğüşö")"},
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},                       // truncated sequence
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},         // surrogate: three bad bytes
      {"\xc2\xa0", R"("\u00a0")"},                   // no-break space is not printable
      {"\xe2\x80\x8b", R"("\u200b")"},               // zero-width space
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},       // language tag
      {"\xf0\x9f\x9b\xa1", "\"\xf0\x9f\x9b\xa1\""},  // shield symbol is printable
      {"→", "\"→\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want) << want;
}

// Go rounds the exact binary value, ties to even.
TEST(GoFormat, FixedRoundsLikeGo) {
  const struct {
    double value;
    int decimals;
    const char* want;
  } cases[] = {
      {0.5, 0, "0"},
      {1.5, 0, "2"},
      {2.5, 0, "2"},
      {0.85, 2, "0.85"},
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {0.675, 2, "0.68"},
      {100, 0, "100"},
      {0.0004, 0, "0"},
      {-0.4, 0, "-0"},
      {1e21, 0, "1000000000000000000000"},
      {0.7, 2, "0.70"},
      {95.0, 0, "95"},
      {1234.5678, 2, "1234.57"},
  };
  for (const auto& c : cases) EXPECT_EQ(Fixed(c.value, c.decimals), c.want) << c.value;
  EXPECT_EQ(Fixed(std::numeric_limits<double>::infinity(), 2), "+Inf");
  EXPECT_EQ(Fixed(std::nan(""), 0), "NaN");
}

}  // namespace
}  // namespace corvane::gofmt
