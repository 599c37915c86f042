// The form shape and its helpers: Go's form parsing, "f.req" strings, base64 "__data__" runs,
// the known field names and the long-value fallback.
#include <gtest/gtest.h>

#include <cctype>

#include "common/codec.h"
#include "common/json_doc.h"
#include "proxy/extract.h"
#include "proxy/form.h"

namespace corvane::proxy {
namespace {

std::string b64(std::string_view s) {
  return codec::Base64Encode(s);
}
std::string urlEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

TEST(ParseForm, FollowsGoParseQuery) {
  ParsedForm f = parseForm("a=1&b=x+y&a=2&&c&=bos&%C3%BC=%C3%A7&d=e=f");
  ASSERT_FALSE(f.err);
  EXPECT_EQ(f.values.Get("a"), "1");
  ASSERT_EQ(f.values.Fields()[0].values, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(f.values.Get("b"), "x y");
  EXPECT_TRUE(f.values.Fields()[2].name == "c" && f.values.Get("c").empty());
  EXPECT_EQ(f.values.Get(""), "bos");  // an empty name is a name
  EXPECT_EQ(f.values.Get("ü"), "ç");
  EXPECT_EQ(f.values.Get("d"), "e=f");  // split at the first "="
  EXPECT_EQ(f.values.Get("missing"), "");
}

TEST(ParseForm, ReportsTheFirstErrorAndKeepsParsing) {
  struct Case {
    std::string_view body;
    bool error;
  };
  const Case cases[] = {
      {"a=1;b=2", true}, {"a;=1", true},  {"a=%zz", true},     {"a=%4", true},
      {"a=%", true},     {"%g0=1", true}, {"a=%41", false},    {"a=%e2%82%ac", false},
      {"", false},       {"&&&", false},  {"a=100%25", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(static_cast<bool>(parseForm(c.body).err), c.error);
  }
  ParsedForm f = parseForm("bad=%zz&good=1&x=a;b&later=2");
  EXPECT_TRUE(f.err);
  EXPECT_EQ(f.values.Get("good"), "1");
  EXPECT_EQ(f.values.Get("later"), "2");
  EXPECT_EQ(f.values.Get("bad"), "");
}

TEST(ExtractFromFormEncoded, GoogleBatchedFreq) {
  // Nested arrays as Google's web applications send them: method identifiers and short flags
  // are dropped, strings of 15 characters or more are kept in order.
  const std::string freq =
      R"([[["XqA3Ic","[\"Proje bütçesini kimseyle paylaşma\",null,[1]]",null,"generic"]],"kısa",["on beş karakter", "on dört karakt"]])";
  std::string body = "f.req=" + urlEscape(freq) + "&at=AJvLN6Mx3k%3A17333";
  EXPECT_EQ(extractFromFormEncoded(body),
            "[\"Proje bütçesini kimseyle paylaşma\",null,[1]] on beş karakter");

  // Not JSON: the value itself when it has at least 15 bytes.
  EXPECT_EQ(extractFromFormEncoded("f.req=d%C3%BCz+metin+burada+yaz"), "düz metin burada yaz");
  EXPECT_EQ(extractFromFormEncoded("f.req=k%C4%B1sa"), "");
  // Repeated f.req: the first one counts; the known names still follow.
  EXPECT_EQ(extractFromFormEncoded("f.req=%5B%22birinci+uzun+metin+burada%22%5D&f.req=%5B%22ikinci+"
                                   "uzun+metin+burada%22%5D&q=soru"),
            "birinci uzun metin burada\nsoru");
}

TEST(ExtractFromFormEncoded, Base64DataFields) {
  const std::string text = "Müşteri listesini ekte gönderiyorum";
  EXPECT_EQ(extractFromFormEncoded("at__data__=" + urlEscape(b64(text))), text);
  // URL-safe without padding works too; a name that only ends in "data__" does not.
  std::string urlSafe =
      codec::Base64Encode("\x3f\x3f\x3f>>>\x3f\x3f\x3f>>> on beş karakter",
                          codec::Base64Alphabet::URL, codec::Base64Padding::Without);
  EXPECT_EQ(extractFromFormEncoded("x__data__=" + urlSafe),
            "\x3f\x3f\x3f>>>\x3f\x3f\x3f>>> on beş karakter");
  EXPECT_EQ(extractFromFormEncoded("_data__=" + urlEscape(b64(text))), b64(text));
  // A binary payload yields only its printable runs of 15 characters or more, one per line.
  std::string binary = std::string("\x00\x01\x02", 3) + "ilk okunur parça burada" +
                       std::string("\xff\xfe\x00", 3) + "kısa" + std::string("\x1b", 1) +
                       "ikinci okunur parça";
  EXPECT_EQ(extractFromFormEncoded("f__data__=" + urlEscape(b64(binary))),
            "ilk okunur parça burada\nikinci okunur parça");
}

TEST(ExtractFromFormEncoded, KnownNamesThenFallback) {
  EXPECT_EQ(extractFromFormEncoded("prompt=g&content=f&input=e&message=d&text=c&q=b&query=a"),
            "a\nb\nc\nd\ne\nf\ng");
  EXPECT_EQ(extractFromFormEncoded("q=&text=dolu&other=uzun+de%C4%9Fer+burada"), "dolu");
  // No known field: every value longer than 10 bytes, exactly 10 is too short.
  EXPECT_EQ(extractFromFormEncoded("a=0123456789&b=0123456789X&b=k%C3%BC%C3%A7%C3%BCk+de%C4%9F"),
            "0123456789X\nküçük değ");
  EXPECT_EQ(extractFromFormEncoded("a=1&b=kisa&token=0123456789"), "");
  EXPECT_EQ(extractFromFormEncoded(""), "");
}

TEST(ExtractFromFormEncoded, ParseErrorsGiveTheRawBody) {
  for (std::string body : {"q=merhaba;d%C3%BCnya", "q=100%", "q=%GG&text=a", "a;b=c"}) {
    EXPECT_EQ(extractFromFormEncoded(body), body);
  }
}

TEST(DecodeBase64Text, AlphabetsAndRuns) {
  struct Case {
    const char* name;
    std::string in;
    size_t minimum;
    std::string want;
  };
  std::string g15, g14;
  for (int i = 0; i < 15; ++i) g15 += "ğ";
  g14 = g15.substr(2);
  const std::vector<Case> cases = {
      {"padded standard", b64("merhaba dünya, nasılsın"), 15, "merhaba dünya, nasılsın"},
      {"white space around and line breaks inside",
       " \t" + b64("satır kırılmış base64 metni").insert(8, "\r\n") + "\n", 15,
       "satır kırılmış base64 metni"},
      {"unpadded standard", "YWJjZGVmZ2hpamtsbW5vcA", 15, "abcdefghijklmnop"},
      {"padded URL-safe",
       codec::Base64Encode("\xfb\xff"
                           "abcdefghijklmnopq",
                           codec::Base64Alphabet::URL),
       15, "abcdefghijklmnopq"},
      {"not base64", "bu base64 değil!", 1, ""},
      {"empty", "", 1, ""},
      {"15 characters counted as characters", b64(g15), 15, g15},
      {"14 characters dropped", b64(g14), 15, ""},
      {"tab and line feed are printable", b64("a\tb\nc"), 5, "a\tb\nc"},
      {"carriage return, DEL and U+FFFD split runs", b64("abcde\rfghij\x7fklmno\xEF\xBF\xBDpqrst"),
       5, "abcde\nfghij\nklmno\npqrst"},
      {"invalid bytes split runs", b64("abcde\xc3(fghij"), 5, "abcde\n(fghij"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeBase64Text(c.in, c.minimum), c.want);
  }
}

TEST(ExtractAllStrings, CollectsLongStringsDepthFirst) {
  EXPECT_EQ(
      extractAllStrings(R"({"b":["on beş karakterlik","kısa"],"a":{"x":"iç içe uzun metin"}})", 15),
      "on beş karakterlik iç içe uzun metin");
  // A string holding JSON is taken as it is, not parsed again.
  EXPECT_EQ(extractAllStrings(R"(["[\"iç json metni burada\"]"])", 15),
            R"(["iç json metni burada"])");
  EXPECT_EQ(extractAllStrings(R"([1, true, null, {"n": 2.5}])", 1), "");
  EXPECT_EQ(extractAllStrings("düz metin ama uzun", 15), "düz metin ama uzun");
  EXPECT_EQ(extractAllStrings("düz metin", 15), "");
  // The non-JSON fallback counts bytes: 8 characters, 16 bytes.
  EXPECT_EQ(extractAllStrings("ğğğğğğğğ", 15), "ğğğğğğğğ");
  // Strings are counted in characters and come out as Go reads them.
  EXPECT_EQ(extractAllStrings("[\"abc\xff\"]", 4), "abc\xEF\xBF\xBD");
  EXPECT_EQ(extractAllStrings(R"(["ğğğğğ"])", 5), "ğğğğğ");
  EXPECT_EQ(extractAllStrings(R"(["ğğğğ"])", 5), "");
}

TEST(CollectStrings, AppendsToTheGivenList) {
  auto doc = JSONDoc::Parse(R"([["aaaa",["bbbb"]],{"k":"cccc","d":"dd"},"eeee"])");
  ASSERT_TRUE(doc);
  std::vector<std::string> out{"önceki"};
  collectStrings(doc->root(), 3, out);
  EXPECT_EQ(out, (std::vector<std::string>{"önceki", "aaaa", "bbbb", "cccc", "eeee"}));
}

}  // namespace
}  // namespace corvane::proxy
