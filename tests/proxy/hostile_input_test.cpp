// Bodies an attacker or a broken client can send: none may crash, recurse without bound or take
// more than linear time (timings live in bench/; here only the outcome is checked).
#include <gtest/gtest.h>

#include "common/codec.h"
#include "proxy/extract.h"

namespace corvane::proxy {
namespace {

constexpr size_t kJustUnderOneMiB = (1 << 20) - 1;

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(HostileInput, DeeplyNestedJSONFallsBackToTheBody) {
  const std::string arrays = "{\"messages\":" + repeat("[", 100000) + repeat("]", 100000) + "}";
  EXPECT_EQ(extractFromJSON(arrays, "x"), arrays);
  const std::string objects = repeat("{\"a\":", 100000) + "1" + repeat("}", 100000);
  EXPECT_EQ(extractFromJSON(objects, "x"), objects);
  // Within the limit the walk is iterative: every string at the bottom is still found.
  const std::string deep = repeat("[", 9999) + "\"derinde saklı uzun metin\"" + repeat("]", 9999);
  EXPECT_EQ(extractAllStrings(deep, 15), "derinde saklı uzun metin");
  const std::string deepForm =
      "f.req=" + repeat("%5B", 9000) + "%22derinde+sakl%C4%B1+uzun+metin%22" + repeat("%5D", 9000);
  EXPECT_EQ(extractFromFormEncoded(deepForm), "derinde saklı uzun metin");
}

TEST(HostileInput, TruncatedAndBrokenJSON) {
  const std::string full = R"({"messages":[{"role":"user","content":"merhaba"}]})";
  for (size_t n = 1; n < full.size(); ++n) {
    std::string cut = full.substr(0, n);
    EXPECT_EQ(extractFromJSON(cut, "x"), cut);
  }
  const std::string bigNumber = "{\"prompt\":\"a\",\"n\":" + std::string(5000, '9') + "}";
  EXPECT_EQ(extractFromJSON(bigNumber, "x"), bigNumber);  // beyond float64, as Go sees it
  const std::string longFraction = "{\"prompt\":\"a\",\"n\":0." + std::string(100000, '1') + "}";
  EXPECT_EQ(extractFromJSON(longFraction, "x"), "a");
}

TEST(HostileInput, InvalidUTF8EverywhereNeverCrashes) {
  std::string junk;
  for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>(0x80 + (i * 37) % 128));
  struct Case {
    const char* ct;
    std::string body;
    bool empty;
  };
  const Case cases[] = {
      {"application/json", "{" + junk, false},
      {"text/plain", junk, false},
      {"application/x-www-form-urlencoded", "q=" + junk, false},
      {"multipart/form-data; boundary=\xff\xfe", junk + "\xff\xfe" + junk, true},
      {"", "{" + junk, false},
  };
  for (const Case& c : cases) {
    mitm::Exchange ex;
    ex.request.headers.Add("Content-Type", c.ct);
    ex.request.body = c.body;
    EXPECT_EQ(extractText(ex).empty(), c.empty) << c.ct;
  }
  // Lone continuation bytes: each one reads as U+FFFD (three bytes).
  std::string continuation;
  for (int i = 0; i < 4096; ++i) continuation.push_back(static_cast<char>(0x80 + (i * 37) % 64));
  EXPECT_EQ(extractFromJSON("{\"prompt\":\"" + continuation + "\"}", "x").size(),
            continuation.size() * 3);
}

TEST(HostileInput, MultipartWithoutClosingBoundaryAndRepetitiveBoundary) {
  const std::string part = "--b\r\nContent-Disposition: form-data\r\n\r\nparça\r\n";
  std::string body = repeat(part, 20000);
  std::string got = extractFromMultipart(body, "multipart/form-data; boundary=b");
  EXPECT_EQ(got.size(), 20000 * std::string_view("parça").size() + 19999 * 2);

  // A long boundary of one repeated letter against a body of that letter: the search must not
  // restart at every byte.
  const std::string boundary(4000, 'a');
  const std::string aBody(kJustUnderOneMiB, 'a');
  EXPECT_EQ(extractFromMultipart(aBody, "multipart/form-data; boundary=" + boundary), "");
}

TEST(HostileInput, HugeForms) {
  std::string many;
  for (int i = 0; i < 100000; ++i) {
    many += 'k';
    many += std::to_string(i);
    many += "=v&";
  }
  EXPECT_EQ(extractFromFormEncoded(many), "");  // all values short
  std::string longValues = repeat("a=0123456789ab&", 60000);
  std::string got = extractFromFormEncoded(longValues);
  EXPECT_EQ(got.size(), 60000 * 12 + 59999);
  std::string sameName = repeat("q=x&", 100000) + "q=%zz";
  EXPECT_EQ(extractFromFormEncoded(sameName), sameName);  // error at the end: raw body
}

TEST(HostileInput, Base64OfBinaryData) {
  std::string binary;
  uint32_t x = 12345;
  for (size_t i = 0; i < 700000; ++i) {
    x = x * 1103515245 + 12345;
    binary.push_back(static_cast<char>(x >> 24));
  }
  std::string value = codec::Base64Encode(binary);
  std::string got = decodeBase64Text(value, 15);
  EXPECT_TRUE(got.empty() || got.size() < binary.size());
  // Unescaped, the form turns "+" into spaces: no alphabet accepts it and the long value is
  // taken by the fallback.
  EXPECT_FALSE(extractFromFormEncoded("x__data__=" + value).empty());
}

TEST(HostileInput, BodiesJustUnderOneMiB) {
  const std::string json = "{\"prompt\":\"" + std::string(kJustUnderOneMiB - 14, 'x') + "\"}";
  ASSERT_EQ(json.size(), kJustUnderOneMiB - 1);
  EXPECT_EQ(extractFromJSON(json, "x").size(), kJustUnderOneMiB - 14);
  const std::string braces(kJustUnderOneMiB, '{');
  EXPECT_EQ(extractFromJSON(braces, "x"), braces);
  const std::string ampersands(kJustUnderOneMiB, '&');
  EXPECT_EQ(extractFromFormEncoded(ampersands), "");
  const size_t lone = (kJustUnderOneMiB - 14) / 6;
  const std::string surrogates = "{\"prompt\":\"" + repeat("\\ud800", lone) + "\"}";
  EXPECT_EQ(extractFromJSON(surrogates, "x"), repeat("\xEF\xBF\xBD", lone));
}

}  // namespace
}  // namespace corvane::proxy
