#include "common/utf8.h"

#include <gtest/gtest.h>

#include "common/ascii.h"

namespace corvane::utf8 {
namespace {

TEST(Utf8, DecodesLikeGo) {
  const struct {
    std::string in;
    char32_t rune;
    int width;
  } cases[] = {
      {"a", 'a', 1},
      {"ı", 0x131, 2},
      {"İ", 0x130, 2},
      {"€", 0x20AC, 3},
      {"\xf0\x9f\x9b\xa1", 0x1F6E1, 4},
      {"\x80", kRuneError, 1},              // lone continuation byte
      {"\xc0\xaf", kRuneError, 1},          // overlong
      {"\xe0\x80\xaf", kRuneError, 1},      // overlong
      {"\xed\xa0\x80", kRuneError, 1},      // surrogate
      {"\xf4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
      {"\xe2\x82", kRuneError, 1},          // truncated
      {"\xef\xbf\xbd", kRuneError, 3},      // U+FFFD itself is valid
  };
  for (const auto& c : cases) {
    Decoded d = DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << c.in;
    EXPECT_EQ(d.width, c.width) << c.in;
  }
}

TEST(Utf8, CountsCharactersWithInvalidBytesAsOneEach) {
  EXPECT_EQ(RuneCount(""), 0u);
  EXPECT_EQ(RuneCount("Doğum tarihi"), 12u);
  EXPECT_EQ(RuneCount("\xff\xfe"
                      "a"
                      "\xe2\x82"),
            5u);
  EXPECT_TRUE(Valid("İşçi"));
  EXPECT_FALSE(Valid("a\xff"));
}

// Counting and validity take ASCII runs and two-byte letters by a shortcut; on random texts made
// of such runs, letters, longer characters and stray bytes they agree with a DecodeRune walk.
TEST(Utf8, CountAndValidityAgreeWithDecodingOneCharacterAtATime) {
  uint64_t state = 7;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 33);
  };
  const std::string pieces[] = {"ş",    "İ",        "\xc3",       "\xc0\xaf",
                                "€",    "\xe2\x82", "\U0001F6E1", "\xff",
                                "\x80", "a",        " tarih ",    "abcdefghijklmnopq"};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int n = static_cast<int>(next() % 20);
    for (int i = 0; i < n; ++i) text += pieces[next() % std::size(pieces)];
    size_t characters = 0;
    bool valid = true;
    for (std::string_view rest = text; !rest.empty(); ++characters) {
      const Decoded d = DecodeRune(rest);
      valid &= !(d.rune == kRuneError && d.width == 1);
      rest.remove_prefix(static_cast<size_t>(d.width));
    }
    ASSERT_EQ(RuneCount(text), characters) << testing::PrintToString(text);
    ASSERT_EQ(Valid(text), valid) << testing::PrintToString(text);
  }
}

TEST(Utf8, AppendRuneRoundTripsEveryWidth) {
  for (char32_t r : {U'a', U'ş', U'€', U'\U0001F6E1'}) {
    std::string s;
    AppendRune(s, r);
    Decoded d = DecodeRune(s);
    EXPECT_EQ(d.rune, r);
    EXPECT_EQ(static_cast<size_t>(d.width), s.size());
  }
  std::string s;
  AppendRune(s, 0xD800);
  EXPECT_EQ(s, "\xef\xbf\xbd");
}

TEST(Utf8, ToValidReplacesEachInvalidByte) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"İşçi € \U0001F6E1", "İşçi € \U0001F6E1"},
      {"a\xff"
       "b",
       "a\uFFFD"
       "b"},
      {"\xc3"
       "A",
       "\uFFFD"
       "A"},                                   // cut before its second byte
      {"\xe2\x82", "\uFFFD\uFFFD"},            // truncated at the end
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xc0\xaf"
       "ş",
       "\uFFFD\uFFFD"
       "ş"},  // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToValid(c.in), c.out);
    std::string appended = "x";
    AppendValid(appended, c.in);
    EXPECT_EQ(appended, "x" + c.out);
  }
}

TEST(Ascii, CaseHelpersPairOnlyAsciiLetters) {
  EXPECT_EQ(AsciiLower("Content-TYPE: İI"), "content-type: İi");
  EXPECT_TRUE(EqualFold("Content-Length", "content-length"));
  EXPECT_FALSE(EqualFold("Content-Length", "content-lengt"));
  EXPECT_FALSE(EqualFold("i", "İ"));
  EXPECT_FALSE(EqualFold("K", "\u212A"));  // the Kelvin sign is not an ASCII letter
  EXPECT_FALSE(EqualFold("[", "{"));       // 0x5B and 0x7B differ by the case bit only
}

}  // namespace
}  // namespace corvane::utf8
