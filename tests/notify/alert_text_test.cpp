// The alert's body for the reason-count rules, byte for byte, and the three encodings.
#include "notify/alert_text.h"

#include <gtest/gtest.h>

namespace corvane::notify {
namespace {

constexpr std::string_view kHead =
    "chat.example adresine gönderilen içerik engellendi.\n\nTespit edilen veriler:\n";
constexpr std::string_view kTail =
    "\n\nBu içerik KVKK kapsamında kişisel veri veya kurumsal gizli bilgi içerdiği için "
    "gönderilmedi.";

TEST(AlertText, TheBodyListsAtMostFiveReasonsAndCountsTheRest) {
  struct Case {
    std::vector<std::string> reasons;
    std::string list;
  };
  const Case cases[] = {
      {{}, "- Hassas veri tespit edildi"},
      {{"TC Kimlik No"}, "- TC Kimlik No"},
      {{"r1", "r2", "r3", "r4", "r5"}, "- r1\n- r2\n- r3\n- r4\n- r5"},
      {{"r1", "r2", "r3", "r4", "r5", "r6"}, "- r1\n- r2\n- r3\n- r4\n- r5\n- ... ve 1 diğer"},
      {{"r1", "r2", "r3", "r4", "r5", "r6", "r7"},
       "- r1\n- r2\n- r3\n- r4\n- r5\n- ... ve 2 diğer"},
      // A reason that holds the closing words does not move the count line into itself.
      {{"a\n\nBu içerik", "r2", "r3", "r4", "r5", "r6", "r7"},
       "- a\n\nBu içerik\n- r2\n- r3\n- r4\n- r5\n- ... ve 2 diğer"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(alertBody("chat.example", c.reasons),
              std::string(kHead) + c.list + std::string(kTail))
        << testing::PrintToString(c.reasons);
  }
  EXPECT_EQ(kAlertTitle, "Corvane - Gönderim Engellendi");
}

TEST(AlertText, SanitizeKeepsTextInsideADoubleQuotedVBScriptString) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"düz metin", "düz metin"},
      {"\"alıntı\"", "'alıntı'"},
      {"a\nb\nc", "a | b | c"},
      {"a\r\nb\r", "a | b"},
      {"\"\n\"", "' | '"},
      {"\u2018tek\u2019 %22 $()", "\u2018tek\u2019 %22 $()"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sanitize(in), want) << in;
}

TEST(AlertText, EscapeXMLEscapesTheFiveCharactersAmpersandFirst) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a & b", "a &amp; b"},
      {"<tag attr=\"v\">'x'</tag>", "&lt;tag attr=&quot;v&quot;&gt;&apos;x&apos;&lt;/tag&gt;"},
      {"&lt;", "&amp;lt;"},
      {"çalışan\nsatır", "çalışan\nsatır"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(escapeXML(in), want) << in;
}

TEST(AlertText, UTF16LEStartsWithTheByteOrderMark) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"", "\xFF\xFE"s},
      {"A\r\n",
       "\xFF\xFE"
       "A\0\r\0\n\0"s},
      {"ğ", "\xFF\xFE\x1F\x01"s},
      {"\u20AC", "\xFF\xFE\xAC\x20"s},
      // Beyond the basic plane: a surrogate pair, high first, each unit little-endian.
      {"\xF0\x9F\x98\x80", "\xFF\xFE\x3D\xD8\x00\xDE"s},
      // Invalid UTF-8: U+FFFD for each bad byte.
      {"a\xFF"
       "b",
       "\xFF\xFE"
       "a\0\xFD\xFF"
       "b\0"s},
      {"\xC4", "\xFF\xFE\xFD\xFF"s},
      {"\xED\xA0\x80", "\xFF\xFE\xFD\xFF\xFD\xFF\xFD\xFF"s},  // an encoded surrogate
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(utf16LE(in), want) << testing::PrintToString(in);
  }
}

}  // namespace
}  // namespace corvane::notify
