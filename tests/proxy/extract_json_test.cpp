// The JSON shape: chat messages, Anthropic's prompt, Gemini contents, the fallback members, and
// the whole body whenever none of them holds text.
#include <gtest/gtest.h>

#include "proxy/extract.h"

namespace corvane::proxy {
namespace {

struct Case {
  const char* name;
  std::string body;
  std::string host;
  std::string want;  // "<body>" stands for the whole body
};

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string want = c.want == "<body>" ? c.body : c.want;
    EXPECT_EQ(extractFromJSON(c.body, c.host), want);
  }
}

TEST(ExtractFromJSON, ChatMessages) {
  runCases({
      {"system message skipped",
       R"({"messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"Merhaba dünya"}]})",
       "api.openai.com", "Merhaba dünya"},
      {"repeated assistant turns are inspected in order",
       R"({"messages":[{"role":"user","content":"bir"},{"role":"assistant","content":"iki"},{"role":"user","content":"üç"}]})",
       "api.openai.com", "bir\n\niki\n\nüç"},
      {"content array: only text items",
       R"({"messages":[{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:x"}},{"type":"text","text":"resimde ne var"}]}]})",
       "api.openai.com", "resimde ne var"},
      {"missing or non-string role is taken",
       R"({"messages":[{"content":"rolsüz"},{"role":7,"content":"sayı rol"},{"role":"System","content":"büyük harf"}]})",
       "x", "rolsüz\n\nsayı rol\n\nbüyük harf"},
      {"non-object messages and empty strings ignored",
       R"({"messages":["düz",null,{"role":"user","content":""},{"role":"user","content":[{"text":""},"x",{"text":"kalan"}]}]})",
       "x", "kalan"},
      {"messages not an array", R"({"messages":{"role":"user","content":"nesne"}})", "x", "<body>"},
  });
}

TEST(ExtractFromJSON, AnthropicPromptIsTakenTwiceOnAnthropicHosts) {
  const std::string body = R"({"prompt":"\n\nHuman: merhaba\n\nAssistant:"})";
  const std::string prompt = "\n\nHuman: merhaba\n\nAssistant:";
  EXPECT_EQ(extractFromJSON(body, "api.anthropic.com"), prompt + "\n\n" + prompt);
  EXPECT_EQ(extractFromJSON(body, "claude.ai"), prompt + "\n\n" + prompt);
  EXPECT_EQ(extractFromJSON(body, "console.anthropic.com"), prompt + "\n\n" + prompt);
  EXPECT_EQ(extractFromJSON(body, "api.openai.com"), prompt);
  // Substring test on the host as given; the hook passes it without port and unlowered.
  EXPECT_EQ(extractFromJSON(body, "API.ANTHROPIC.COM"), prompt);
}

TEST(ExtractFromJSON, GeminiContentsSkipModelTurns) {
  runCases({
      {"user and model turns",
       R"({"contents":[{"role":"user","parts":[{"text":"soru bir"}]},{"role":"model","parts":[{"text":"cevap"}]},{"parts":[{"text":"rolsüz"},{"inlineData":{}},{"text":"iki"}]}]})",
       "generativelanguage.googleapis.com", "soru bir\n\nrolsüz\n\niki"},
      {"parts not an array", R"({"contents":[{"role":"user","parts":"düz"}]})", "x", "<body>"},
  });
}

TEST(ExtractFromJSON, TopLevelMembersAndFallbacks) {
  runCases({
      {"prompt message inputs query in order",
       R"({"query":"d","inputs":"c","message":"b","prompt":"a","text":"yok"})", "x",
       "a\n\nb\n\nc\n\nd"},
      {"second-choice members only when nothing else",
       R"({"q":"e","question":"d","input":"c","content":"b","text":"a"})", "x",
       "a\n\nb\n\nc\n\nd\n\ne"},
      {"non-string members ignored", R"({"prompt":["a"],"message":{"t":"b"},"text":5})", "x",
       "<body>"},
      {"chat pieces come before top-level members",
       R"({"prompt":"sonra","messages":[{"role":"user","content":"önce"}]})", "x", "önce\n\nsonra"},
      {"last of repeated member names counts", R"({"prompt":"ilk","prompt":"son"})", "x", "son"},
      {"web chat nesting its text", R"({"action":"next","payload":{"parts":["merhaba"]}})",
       "chatgpt.com", "<body>"},
      {"top-level array", R"([{"prompt":"x"}])", "x", "<body>"},
      {"top-level string", R"("prompt")", "x", "<body>"},
      {"null", "null", "x", "<body>"},
      {"truncated", R"({"prompt":"yarım)", "x", "<body>"},
      {"trailing garbage", R"({"prompt":"a"} x)", "x", "<body>"},
      {"trailing comma", R"({"prompt":"a",})", "x", "<body>"},
      {"comment", R"({"prompt":"a"/*c*/})", "x", "<body>"},
      {"surrounding white space is fine", " \n{\"prompt\":\"a\"}\r\n ", "x", "a"},
  });
}

TEST(ExtractFromJSON, StringsReadLikeGo) {
  runCases({
      // Invalid UTF-8 inside a string: every bad byte becomes U+FFFD.
      {"invalid bytes", "{\"prompt\":\"a\xff\xfe b\xc3\"}", "x",
       "a\xEF\xBF\xBD\xEF\xBF\xBD b\xEF\xBF\xBD"},
      {"encoded surrogate", "{\"prompt\":\"\xed\xa0\x80\"}", "x",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"escapes decoded", R"({"prompt":"\u0130stanbul\n\"\/\t\u00e7"})", "x", "İstanbul\n\"/\tç"},
      {"surrogate pair", R"({"prompt":"\ud83d\ude00"})", "x", "\xF0\x9F\x98\x80"},
      {"lone high surrogate", R"({"prompt":"a\ud800b"})", "x",
       "a\xEF\xBF\xBD"
       "b"},
      {"lone low surrogate", R"({"prompt":"\udc00"})", "x", "\xEF\xBF\xBD"},
      {"two high surrogates then low", R"({"prompt":"\ud800\ud83d\ude00"})", "x",
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"surrogate escape after escaped backslash stays text", R"({"prompt":"\\ud800"})", "x",
       "\\ud800"},
      {"raw control character is invalid", "{\"prompt\":\"a\x01\"}", "x", "<body>"},
      // Go's decoder cannot hold numbers beyond float64 and fails the whole body.
      {"number beyond float64", R"({"prompt":"a","n":1e400})", "x", "<body>"},
      {"negative number beyond float64", R"({"prompt":"a","n":[-1e309]})", "x", "<body>"},
      {"huge exponent", R"({"prompt":"a","n":1e99999999999999999999})", "x", "<body>"},
      {"tiny number rounds to zero", R"({"prompt":"a","n":1e-400})", "x", "a"},
      {"long integer fits a float64", R"({"prompt":"a","n":123456789012345678901234567890})", "x",
       "a"},
  });
}

}  // namespace
}  // namespace corvane::proxy
