#include "analyzer/llm_client.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include <boost/json.hpp>

#include "common/utf8.h"
#include "net/http_client.h"
#include "support/fake_ollama.h"
#include "support/model_server_seam.h"

namespace corvane::analyzer {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testsupport::FakeOllama;
using testsupport::FakeOllamaScript;

constexpr std::string_view kUserPrefix = "Aşağıdaki metni analiz et ve JSON döndür:\n\n---\n";
constexpr std::string_view kUserSuffix = "\n---";

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> parts;
  for (;;) {
    const size_t at = s.find(sep);
    parts.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + sep.size());
  }
}

std::vector<std::string> keys(const json::object& obj) {
  std::vector<std::string> out;
  for (const auto& kv : obj) out.emplace_back(kv.key());
  return out;
}

// ---- parseResponse -------------------------------------------------------------------------

struct ParseCase {
  const char* name;
  std::string content;
  bool violation;
  double score;
  std::vector<std::string> types;  // finding types, in order
};

TEST(ParseResponse, TurnsModelAnswersIntoVerdicts) {
  const std::string kimlik =
      R"({"is_violation": true, "risk_score": 0.9, "categories": ["kimlik"], "reason": "TC no"})";
  const ParseCase cases[] = {
      {"plain object", kimlik, true, 0.9, {"llm_kimlik"}},
      {"fenced json with talk around it",
       "İşte analiz:\n```json\n" + kimlik + "\n```\nBaşka sorunuz var mı? {not this}",
       true,
       0.9,
       {"llm_kimlik"}},
      {"fence without language", "```\n" + kimlik + "\n```", true, 0.9, {"llm_kimlik"}},
      {"unclosed fence", "```json " + kimlik, true, 0.9, {"llm_kimlik"}},
      {"talk around the object without fence",
       "Sonuç: " + kimlik + " tamam.",
       true,
       0.9,
       {"llm_kimlik"}},
      {"surrounding white space", "\n\t " + kimlik + " \r\n", true, 0.9, {"llm_kimlik"}},
      {"not json but says ihlal in capitals", "Bu metinde İHLAL var", true, 0.7, {}},
      {"not json but says ihlal", "metin ihlal içeriyor", true, 0.7, {}},
      {"not json but says true", "is_violation: TRUE", true, 0.7, {}},
      {"wrong member type falls back to keywords", R"({"is_violation": "true"})", true, 0.7, {}},
      {"wrong member type without keywords",
       R"({"is_violation": "evet", "risk_score": 0.9})",
       false,
       0.1,
       {}},
      {"not json and harmless", "Bu metin temiz görünüyor.", false, 0.1, {}},
      {"empty content", "", false, 0.1, {}},
      {"json that is not an object", "[true]", true, 0.7, {}},
      {"all members missing", "{}", false, 0, {}},
      {"strict category overrides a clean verdict",
       R"({"is_violation": false, "risk_score": 0.3, "categories": ["saglik"], "reason": "tanı"})",
       true,
       0.65,
       {"llm_saglik"}},
      {"override keeps a higher score",
       R"({"is_violation": false, "risk_score": 0.9, "categories": ["iletisim", "finansal"]})",
       true,
       0.9,
       {"llm_iletisim", "llm_finansal"}},
      {"non-strict category stays clean",
       R"({"is_violation": false, "risk_score": 0.4, "categories": ["iletisim", "konum"]})",
       false,
       0.4,
       {}},
      {"strict match is exact",
       R"({"is_violation": false, "risk_score": 0.4, "categories": ["Kimlik", "kimlik bilgisi"]})",
       false,
       0.4,
       {}},
      {"violation keeps a low score and skips temiz",
       R"({"is_violation": true, "risk_score": 0.4, "categories": ["kimlik", "temiz"]})",
       true,
       0.4,
       {"llm_kimlik"}},
      {"violation without categories",
       R"({"is_violation": true, "risk_score": 0.8, "categories": []})",
       true,
       0.8,
       {}},
      {"clean verdict gives no findings",
       R"({"is_violation": false, "risk_score": 0.1, "categories": ["temiz"]})",
       false,
       0.1,
       {}},
      {"integer score",
       R"({"is_violation": true, "risk_score": 1, "categories": ["ceza"]})",
       true,
       1.0,
       {"llm_ceza"}},
      {"score too large to be a double is 1",
       R"({"is_violation": true, "risk_score": 1e999, "categories": ["ceza"]})",
       true,
       1.0,
       {"llm_ceza"}},
      {"score above one is 1",
       R"({"is_violation": true, "risk_score": 7.5, "categories": ["ceza"]})",
       true,
       1.0,
       {"llm_ceza"}},
      {"negative score is 0",
       R"({"is_violation": true, "risk_score": -5, "categories": ["ceza"]})",
       true,
       0.0,
       {"llm_ceza"}},
      {"negative score under a strict override is raised",
       R"({"is_violation": false, "risk_score": -1e999, "categories": ["ceza"]})",
       true,
       0.65,
       {"llm_ceza"}},
      {"repeated categories give one finding each",
       R"({"is_violation": true, "risk_score": 0.9, "categories": ["kimlik", "finansal", "kimlik", "finansal"]})",
       true,
       0.9,
       {"llm_kimlik", "llm_finansal"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LLMVerdict v = parseResponse(c.content);
    EXPECT_EQ(v.IsViolation, c.violation);
    EXPECT_DOUBLE_EQ(v.Score, c.score);
    std::vector<std::string> types;
    for (const auto& f : v.Findings) types.push_back(f.Type);
    EXPECT_EQ(types, c.types);
  }
}

TEST(ParseResponse, FindingsCarryCategoryReasonAndScore) {
  const LLMVerdict v = parseResponse(
      R"({"is_violation": true, "risk_score": 0.4, "categories": ["kimlik", "temiz", "finansal"],)"
      R"( "reason": "kişisel veri"})");
  ASSERT_EQ(v.Findings.size(), 2u);
  EXPECT_EQ(v.Findings[0], (Finding{.Type = "llm_kimlik",
                                    .Description = "LLM: kimlik — kişisel veri",
                                    .MaskedValue = "",
                                    .Confidence = 0.4,
                                    .Source = "llm"}));
  EXPECT_EQ(v.Findings[1].Type, "llm_finansal");
  EXPECT_EQ(v.Findings[1].Description, "LLM: finansal — kişisel veri");
}

TEST(ParseResponse, CategoriesAreBoundedButAStrictOneAnywhereCounts) {
  // 80,000 distinct categories (about 700 KB): only the first kMaxCategories become findings.
  std::string many = R"({"is_violation": true, "risk_score": 0.9, "reason": "r", "categories": [)";
  for (int i = 0; i < 80000; ++i) many += (i ? ",\"c" : "\"c") + std::to_string(i) + "\"";
  many += "]}";
  ASSERT_GT(many.size(), 700000u);
  const LLMVerdict v = parseResponse(many);
  EXPECT_TRUE(v.IsViolation);
  ASSERT_EQ(v.Findings.size(), kMaxCategories);
  EXPECT_EQ(v.Findings.front().Type, "llm_c0");
  EXPECT_EQ(v.Findings.back().Type, "llm_c15");

  // A strict category past the cap still turns a clean verdict into a violation.
  std::string late = R"({"is_violation": false, "risk_score": 0.2, "categories": [)";
  for (int i = 0; i < 40; ++i) late += "\"iletisim" + std::to_string(i) + "\",";
  late += R"("saglik"]})";
  const LLMVerdict w = parseResponse(late);
  EXPECT_TRUE(w.IsViolation);
  EXPECT_DOUBLE_EQ(w.Score, 0.65);
  EXPECT_EQ(w.Findings.size(), kMaxCategories);
}

TEST(CleanModelText, MasksDigitRunsStripsControlsAndCuts) {
  const struct {
    const char* name;
    std::string in;
    size_t maxChars;
    std::string out;
  } cases[] = {
      {"plain text stays", "kişisel veri içeriyor", 200, "kişisel veri içeriyor"},
      {"identity number masked as the pattern layer masks it", "TC 12345678950 içeriyor", 200,
       "TC 12*******50 içeriyor"},
      {"six digits are masked", "kod 123456", 200, "kod 12**56"},
      {"five digits stay", "kod 12345 ve 2024", 200, "kod 12345 ve 2024"},
      {"separated digits count as one run", "kart 4111 1111-1111.1111", 200,
       "kart 41** ****-****.**11"},
      {"date of birth is masked", "doğum 12.03.1985", 200, "doğum 12.**.**85"},
      {"two separators break the run", "123  456", 200, "123  456"},
      {"controls become spaces",
       "a\nb\r\tc\x7f"
       "d\u0085e\u2028f",
       200, "a b  c d e f"},
      {"invalid bytes become U+FFFD",
       "a\xff"
       "b",
       200,
       "a\uFFFD"
       "b"},
      {"cut between characters", "çğüşöı", 4, "çğüş…"},
      {"masked before the cut", "x 12345678950", 5, "x 12*…"},
      {"exactly the limit is not cut", "abcd", 4, "abcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CleanModelText(c.in, c.maxChars), c.out);
  }
}

TEST(ParseResponse, ModelWrittenTextIsCleanedBeforeItReachesFindings) {
  std::string reason = "TC 12345678950 numarası\n[addon] sahte satır ";
  for (int i = 0; i < 1000; ++i) reason += "uzun ";
  json::object verdict{{"is_violation", true},
                       {"risk_score", 0.9},
                       {"categories", json::array{"kimlik", "kimlik\n12345678950"}},
                       {"reason", reason}};
  const LLMVerdict v = parseResponse(json::serialize(verdict));
  ASSERT_EQ(v.Findings.size(), 2u);
  const std::string expectedReason = CleanModelText(reason, kMaxReasonChars);
  EXPECT_TRUE(expectedReason.starts_with("TC 12*******50 numarası [addon] sahte satır uzun"))
      << expectedReason;
  EXPECT_EQ(utf8::RuneCount(expectedReason), kMaxReasonChars + 1);  // and the "…"
  EXPECT_EQ(v.Findings[0].Description, "LLM: kimlik — " + expectedReason);
  EXPECT_EQ(v.Findings[1].Type, "llm_kimlik 12*******50");
  for (const auto& f : v.Findings) {
    EXPECT_EQ(f.Description.find('\n'), std::string::npos);
    EXPECT_EQ(f.Description.find("12345678950"), std::string::npos);
  }
}

// ---- requests sent to the server -----------------------------------------------------------

TEST(LLMClient, ChatRequestCarriesModelPromptAndTheFirst4000Bytes) {
  FakeOllama server;
  LLMClient client("gemma3:4b", server.baseURL(), 5s, testsupport::TestModelServerCheck());
  std::string text;
  for (int i = 0; text.size() < 10000; ++i) text += "satır " + std::to_string(i) + "\n";
  text.resize(10000);
  ASSERT_TRUE(client.Analyze(text).has_value());

  const auto chats = server.ChatRequests();
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].method, "POST");
  EXPECT_EQ(chats[0].Header("Content-Type"), "application/json");
  const json::value body = json::parse(chats[0].body);
  const json::object& obj = body.as_object();
  EXPECT_EQ(keys(obj), (std::vector<std::string>{"model", "stream", "messages", "options"}));
  EXPECT_EQ(obj.at("model"), "gemma3:4b");
  EXPECT_EQ(obj.at("stream"), false);
  const json::object& options = obj.at("options").as_object();
  EXPECT_EQ(keys(options), (std::vector<std::string>{"temperature", "num_predict"}));
  EXPECT_EQ(options.at("temperature").to_number<double>(), 0.0);
  EXPECT_EQ(options.at("num_predict").to_number<int>(), 256);

  const json::array& messages = obj.at("messages").as_array();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(keys(messages[0].as_object()), (std::vector<std::string>{"role", "content"}));
  EXPECT_EQ(messages[0].at("role"), "system");
  EXPECT_EQ(messages[1].at("role"), "user");
  EXPECT_EQ(std::string(messages[1].at("content").as_string()),
            std::string(kUserPrefix) + text.substr(0, 4000) + std::string(kUserSuffix));
}

TEST(LLMClient, SystemPromptHasItsFixedShape) {
  FakeOllama server;
  LLMClient client("gemma3:4b", server.baseURL(), 5s, testsupport::TestModelServerCheck());
  ASSERT_TRUE(client.Analyze("metin").has_value());
  const json::value body = json::parse(server.ChatRequests().at(0).body);
  const std::string prompt(body.at("messages").at(0).at("content").as_string());

  const auto sections = split(prompt, "\n\n");
  ASSERT_EQ(sections.size(), 5u) << prompt;
  EXPECT_TRUE(sections[0].starts_with("Sen bir kurumsal veri güvenliği uzmanısın. "));
  EXPECT_EQ(split(sections[0], "\n").size(), 1u);

  const auto violations = split(sections[1], "\n");
  ASSERT_EQ(violations.size(), 9u);
  EXPECT_EQ(violations[0], "İHLAL SAYILAN DURUMLAR (is_violation: true):");
  for (size_t i = 1; i < violations.size(); ++i) EXPECT_TRUE(violations[i].starts_with("- "));

  const auto clean = split(sections[2], "\n");
  ASSERT_EQ(clean.size(), 4u);
  EXPECT_EQ(clean[0], "TEMİZ SAYILAN DURUMLAR (is_violation: false):");
  EXPECT_EQ(clean[1], "- Genel teknik sorular (Python, SQL, vb.)");
  for (size_t i = 1; i < clean.size(); ++i) EXPECT_TRUE(clean[i].starts_with("- "));

  EXPECT_EQ(sections[3],
            "SADECE JSON döndür:\n"
            R"({"is_violation": true/false, "risk_score": 0.0-1.0, "categories": ["kategori"], )"
            R"("reason": "kısa açıklama"})");
  EXPECT_EQ(
      sections[4],
      "Kategoriler: kimlik, iletisim, finansal, saglik, konum, ozelnitelik, biyometrik, ceza, "
      "kurumsal, temiz");
  EXPECT_GT(prompt.size(), 800u);
  EXPECT_LT(prompt.size(), 1300u);
}

TEST(LLMClient, CutThroughACharacterStillSendsValidJson) {
  FakeOllama server;
  LLMClient client("gemma3:4b", server.baseURL(), 5s, testsupport::TestModelServerCheck());
  // "ç" is two bytes; the 4000-byte cut keeps only its first one.
  const std::string text = std::string(3999, 'a') + "çok daha fazla metin";
  ASSERT_TRUE(client.Analyze(text).has_value());
  const std::string raw = server.ChatRequests().at(0).body;
  EXPECT_TRUE(utf8::Valid(raw));
  const json::value body = json::parse(raw);
  EXPECT_EQ(std::string(body.at("messages").at(1).at("content").as_string()),
            std::string(kUserPrefix) + std::string(3999, 'a') + "\xEF\xBF\xBD" +
                std::string(kUserSuffix));
}

TEST(LLMClient, ShortTextIsSentWhole) {
  FakeOllama server;
  LLMClient client("gemma3:4b", server.baseURL() + "/", 5s,
                   testsupport::TestModelServerCheck());  // a trailing slash is tolerated
  ASSERT_TRUE(client.Analyze("kısa metin").has_value());
  const auto chats = server.ChatRequests();
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].target, "/api/chat");
  const json::value body = json::parse(chats[0].body);
  EXPECT_EQ(std::string(body.at("messages").at(1).at("content").as_string()),
            std::string(kUserPrefix) + "kısa metin" + std::string(kUserSuffix));
}

// ---- Analyze -------------------------------------------------------------------------------

TEST(LLMClient, AnalyzeReturnsTheModelsVerdict) {
  FakeOllamaScript script;
  script.chatContent =
      "```json\n"
      R"({"is_violation": true, "risk_score": 0.8, "categories": ["finansal"], "reason": "IBAN"})"
      "\n```";
  FakeOllama server(script);
  LLMClient client("gemma3:4b", server.baseURL(), 5s, testsupport::TestModelServerCheck());
  auto v = client.Analyze("hesap bilgisi");
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_TRUE(v->IsViolation);
  EXPECT_DOUBLE_EQ(v->Score, 0.8);
  ASSERT_EQ(v->Findings.size(), 1u);
  EXPECT_EQ(v->Findings[0].Description, "LLM: finansal — IBAN");
}

TEST(LLMClient, ServerErrorAnswers) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool ok;  // verdict expected instead of an error
  };
  const Case cases[] = {
      // An error object has no message: empty content, keyword verdict.
      {"json error object", 500, R"({"error":"model 'gemma3:4b' not found"})", true},
      {"json error object with 404", 404, R"({"error":"not found"})", true},
      {"plain text", 404, "404 page not found", false},
      {"empty body", 502, "", false},
      {"array", 200, "[1,2]", false},
      {"message of the wrong type", 200, R"({"message": "hi"})", false},
      {"content of the wrong type", 200, R"({"message": {"content": 5}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOllamaScript script;
    script.chatStatus = c.status;
    script.chatBody = c.body;
    FakeOllama server(script);
    LLMClient client("gemma3:4b", server.baseURL(), 5s, testsupport::TestModelServerCheck());
    auto v = client.Analyze("metin");
    ASSERT_EQ(v.has_value(), c.ok);
    if (c.ok) {
      EXPECT_FALSE(v->IsViolation);
      EXPECT_DOUBLE_EQ(v->Score, 0.1);
      EXPECT_TRUE(v->Findings.empty());
    } else {
      EXPECT_TRUE(v.error().message().starts_with("ollama yanıtı okunamadı: "))
          << v.error().message();
    }
  }
}

TEST(LLMClient, SlowAnswerHitsTheTimeout) {
  FakeOllamaScript script;
  script.chatDelay = 2000ms;
  FakeOllama server(script);
  LLMClient client("gemma3:4b", server.baseURL(), 1s, testsupport::TestModelServerCheck());
  auto v = client.Analyze("metin");
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message(),
            "ollama isteği başarısız: POST " + server.baseURL() + "/api/chat: zaman aşımı");
}

TEST(LLMClient, StopEndsAChatCallAtOnce) {
  FakeOllamaScript script;
  script.chatDelay = 5000ms;
  FakeOllama server(script);
  LLMClient client("gemma3:4b", server.baseURL(), 20s, testsupport::TestModelServerCheck());
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  auto v = client.Analyze("metin", stop.get_token());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(v.has_value());
  EXPECT_TRUE(v.error().Is(net::ErrCanceled())) << v.error().message();
  EXPECT_EQ(v.error().message(),
            "ollama isteği başarısız: POST " + server.baseURL() + "/api/chat: iptal edildi");
  EXPECT_LT(took, 3000ms);  // long before the 5 s answer and the 20 s limit
}

TEST(LLMClient, AnswerLongerThanAChatAnswerCanBeIsAnError) {
  FakeOllamaScript script;
  script.chatBody = R"({"message": {"content": ")" + std::string(300 << 10, 'a') + R"("}})";
  FakeOllama server(script);
  LLMClient client("gemma3:4b", server.baseURL(), 5s, testsupport::TestModelServerCheck());
  auto v = client.Analyze("metin");
  ASSERT_FALSE(v.has_value());
  EXPECT_TRUE(v.error().message().ends_with("yanıt gövdesi çok büyük")) << v.error().message();
}

TEST(LLMClient, UnreachableServerIsAnError) {
  std::string url;
  {
    FakeOllama gone;
    url = gone.baseURL();
  }
  LLMClient client("gemma3:4b", url, 2s, testsupport::TestModelServerCheck());
  auto v = client.Analyze("metin");
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message(),
            "ollama isteği başarısız: POST " + url + "/api/chat: bağlantı reddedildi");

  LLMClient invalid("gemma3:4b", "localhost:11434", 2s, testsupport::TestModelServerCheck());
  auto w = invalid.Analyze("metin");
  ASSERT_FALSE(w.has_value());
  EXPECT_NE(w.error().message().find("geçersiz url"), std::string::npos) << w.error().message();
}

TEST(LLMClient, CallsShareOneConnection) {
  FakeOllama server;
  LLMClient client("gemma3:4b", server.baseURL(), 5s, testsupport::TestModelServerCheck());
  ASSERT_TRUE(client.IsAvailable());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.Analyze("metin").has_value());
  EXPECT_EQ(server.Requests().size(), 4u);
  // The probe carries no prompt and goes on a connection of its own; the chats share one.
  EXPECT_EQ(server.Connections(), 2u);
}

// ---- IsAvailable ---------------------------------------------------------------------------

TEST(LLMClient, AvailabilityMatchesTheModelNameUpToItsTag) {
  struct Case {
    const char* model;
    std::vector<std::string> listed;
    bool available;
  };
  const Case cases[] = {
      {"gemma3:4b", {"gemma3:4b"}, true},
      {"gemma3:4b", {"gemma3:12b"}, true},
      {"gemma3:4b", {"llama3:8b"}, false},
      {"gemma3:4b", {"llama3:8b", "library/gemma3:1b"}, true},
      {"gemma3:4b", {}, false},
      {"llama3", {"llama3:8b"}, true},
      {"gemma3:4b", {"gemma2:9b"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    FakeOllamaScript script;
    script.models = c.listed;
    FakeOllama server(script);
    LLMClient client(c.model, server.baseURL(), 5s, testsupport::TestModelServerCheck());
    EXPECT_EQ(client.IsAvailable(), c.available);
    EXPECT_EQ(server.Requests().at(0).target, "/api/tags");
    EXPECT_EQ(server.Requests().at(0).method, "GET");
  }
}

TEST(LLMClient, ProbeAnswerIsReadWhateverItsStatus) {
  struct Case {
    const char* name;
    int status;
    std::optional<std::string> body;
    bool available;
  };
  const Case cases[] = {
      {"model list with an error status", 500, std::nullopt, true},
      {"not json", 200, "<html>ok</html>", false},
      {"json without models", 200, R"({"error":"x"})", false},
      {"models of the wrong type", 200, R"({"models":"gemma3:4b"})", false},
      {"names of the wrong type", 200, R"({"models":[{"name":"gemma3:4b"},{"name":7}]})", false},
      {"extra members are ignored", 200,
       R"({"models":[{"name":"gemma3:4b","details":{"family":"gemma3"}}],"x":1})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOllamaScript script;
    script.tagsStatus = c.status;
    script.tagsBody = c.body;
    FakeOllama server(script);
    LLMClient client("gemma3:4b", server.baseURL(), 5s, testsupport::TestModelServerCheck());
    EXPECT_EQ(client.IsAvailable(), c.available);
  }
}

TEST(LLMClient, FirstProbeResultIsKept) {
  FakeOllamaScript missing;
  missing.models = {"llama3:8b"};
  FakeOllama server(missing);
  LLMClient client("gemma3:4b", server.baseURL(), 5s, testsupport::TestModelServerCheck());
  EXPECT_FALSE(client.IsAvailable());
  server.SetScript({});  // the model is there now, but the client does not look again
  EXPECT_FALSE(client.IsAvailable());
  EXPECT_EQ(server.TagsRequests(), 1u);

  FakeOllama other;
  LLMClient found("gemma3:4b", other.baseURL(), 1s, testsupport::TestModelServerCheck());
  EXPECT_TRUE(found.IsAvailable());
  other.Stop();  // the server goes away: still available, chat calls fail
  EXPECT_TRUE(found.IsAvailable());
  EXPECT_FALSE(found.Analyze("metin").has_value());
}

TEST(LLMClient, NoServerMeansUnavailable) {
  std::string url;
  {
    FakeOllama gone;
    url = gone.baseURL();
  }
  LLMClient refused("gemma3:4b", url, 5s, testsupport::TestModelServerCheck());
  EXPECT_FALSE(refused.IsAvailable());
  LLMClient invalid("gemma3:4b", "not a url", 5s, testsupport::TestModelServerCheck());
  EXPECT_FALSE(invalid.IsAvailable());
}

TEST(LLMClient, ProbeSlowerThanThreeSecondsMeansUnavailable) {
  FakeOllamaScript slow;
  slow.tagsDelay = 4000ms;
  FakeOllama server(slow);
  LLMClient client("gemma3:4b", server.baseURL(), 5s, testsupport::TestModelServerCheck());
  EXPECT_FALSE(client.IsAvailable());
}

TEST(LLMClient, ConcurrentFirstCallsAgreeOnOneProbe) {
  FakeOllamaScript script;
  script.tagsDelay = 300ms;  // every caller arrives while the probe is still out
  FakeOllama server(script);
  LLMClient client("gemma3:4b", server.baseURL(), 5s, testsupport::TestModelServerCheck());
  constexpr int kCallers = 8;
  std::vector<int> seen(kCallers, -1);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] { seen[i] = client.IsAvailable() ? 1 : 0; });
    }
  }
  EXPECT_EQ(seen, std::vector<int>(kCallers, 1));
  EXPECT_EQ(server.TagsRequests(), 1u);
}

}  // namespace
}  // namespace corvane::analyzer
