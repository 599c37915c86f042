#include "common/codec.h"

#include <gtest/gtest.h>

namespace corvane::codec {
namespace {

struct Vector {
  std::string plain;
  std::string encoded;
};

// RFC 4648 section 10.
TEST(Base64, RfcVectorsRoundTripInEveryAlphabet) {
  const Vector vectors[] = {{"", ""},
                            {"f", "Zg=="},
                            {"fo", "Zm8="},
                            {"foo", "Zm9v"},
                            {"foob", "Zm9vYg=="},
                            {"fooba", "Zm9vYmE="},
                            {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) {
    EXPECT_EQ(Base64Encode(v.plain), v.encoded);
    EXPECT_EQ(Base64Decode(v.encoded).value(), v.plain);
    std::string unpadded = v.encoded.substr(0, v.encoded.find('='));
    EXPECT_EQ(Base64Encode(v.plain, Base64Alphabet::URL, Base64Padding::Without), unpadded);
    EXPECT_EQ(Base64Decode(unpadded, Base64Alphabet::URL, Base64Padding::Without).value(), v.plain);
  }
}

TEST(Base64, AlphabetsDifferInTheLastTwoSymbols) {
  const std::string bytes("\xfb\xff\xbf", 3);
  EXPECT_EQ(Base64Encode(bytes), "+/+/");
  EXPECT_EQ(Base64Encode(bytes, Base64Alphabet::URL), "-_-_");
  EXPECT_FALSE(Base64Decode("-_-_").has_value());
  EXPECT_FALSE(Base64Decode("+/+/", Base64Alphabet::URL).has_value());
}

TEST(Base64, StrictnessCases) {
  struct Case {
    std::string input;
    Base64Padding padding;
    bool ok;
    std::string plain;
  } cases[] = {
      {"Zg==", Base64Padding::With, true, "f"},
      {"Zg=", Base64Padding::With, false, ""},    // short padding
      {"Zg", Base64Padding::With, false, ""},     // padding required
      {"Zg===", Base64Padding::With, false, ""},  // too much padding
      {"Z===", Base64Padding::With, false, ""},   // one symbol cannot carry a byte
      {"Zm9v=", Base64Padding::With, false, ""},  // padding after a whole group
      {"Zm=9", Base64Padding::With, false, ""},   // padding inside
      {"Zg", Base64Padding::Without, true, "f"},
      {"Zg==", Base64Padding::Without, false, ""},  // no "=" without padding
      {"Z", Base64Padding::Without, false, ""},
      {"Zm9v YmFy", Base64Padding::With, false, ""},  // stray space
      {"Zm9v\r\nYmFy", Base64Padding::With, true, "foobar"},
      {"Zm\n9vYg=\n=", Base64Padding::With, true, "foob"},
      {"Zh==", Base64Padding::With, true, "f"},  // unused bits ignored, as Go's default decoder
      {"Zm9v!", Base64Padding::Without, false, ""},
  };
  for (const auto& c : cases) {
    auto got = Base64Decode(c.input, Base64Alphabet::Standard, c.padding);
    EXPECT_EQ(got.has_value(), c.ok) << c.input;
    if (c.ok && got) {
      EXPECT_EQ(*got, c.plain) << c.input;
    }
    if (!got) {
      EXPECT_FALSE(got.error().message().empty());
    }
  }
}

TEST(Base32, RfcVectorsWithoutPadding) {
  const Vector vectors[] = {{"", ""},
                            {"f", "MY"},
                            {"fo", "MZXQ"},
                            {"foo", "MZXW6"},
                            {"foob", "MZXW6YQ"},
                            {"fooba", "MZXW6YTB"},
                            {"foobar", "MZXW6YTBOI"}};
  for (const auto& v : vectors) {
    EXPECT_EQ(Base32Encode(v.plain), v.encoded);
    EXPECT_EQ(Base32Decode(v.encoded).value(), v.plain);
  }
}

TEST(Base32, RejectsPaddingLowerCaseAndImpossibleLengths) {
  for (std::string bad : {"MY======", "my", "M", "MZX", "MZXW6Y", "MZXW6!", "MZ XQ"}) {
    EXPECT_FALSE(Base32Decode(bad).has_value()) << bad;
  }
  EXPECT_EQ(Base32Decode("MZXW\r\n6YTB").value(), "fooba");
}

TEST(Hex, EncodesLowerAndDecodesEitherCase) {
  EXPECT_EQ(HexEncode(std::string("\x00\xab\xff", 3)), "00abff");
  EXPECT_EQ(HexDecode("00ABff").value(), std::string("\x00\xab\xff", 3));
  EXPECT_EQ(HexDecode("").value(), "");
  EXPECT_FALSE(HexDecode("abc").has_value());
  EXPECT_FALSE(HexDecode("zz").has_value());
  EXPECT_FALSE(HexDecode("0g").has_value());
}

}  // namespace
}  // namespace corvane::codec
