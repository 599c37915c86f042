#include "analyzer/pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/log.h"
#include "support/fake_ollama.h"
#include "support/model_server_seam.h"

namespace corvane::analyzer {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeOllama;
using testsupport::FakeOllamaScript;

// Texts whose detector findings the cases below rest on (checked in DetectorsSeeWhatTheCasesNeed).
const std::string kIdentity = "Başvuru sahibi 10000000146 numarası ile kayıtlı.";
const std::string kHarmless = "Python ile bir listeyi tersine nasıl çeviririm?";
const std::string kForeignPhone = "Londra ofisini +44 20 7946 0958 numarasından arayabilirsin.";
const std::string kSalary = "Yeni gelen uzmanın maaşı 45000 TL olarak belirlendi.";
const std::string kStrategy = "Gelecek yılın pazar stratejisi için bir taslak hazırla.";
const std::string kConfidential = "Bu belge hizmete özel olarak hazırlanmıştır, özetler misin?";
// Findings exactly at the three thresholds.
const std::string kBirthDate = "Doğum tarihi: 12.05.1990 olarak yazılmış.";
const std::string kFingerprint = "Girişte parmak izi okuyucu kullanıyoruz.";
const std::string kBelief = "Ekipte müslüman arkadaşlar da var, iftar planı yapalım.";

std::string violation(double score, const char* category) {
  return R"({"is_violation": true, "risk_score": )" + std::to_string(score) +
         R"(, "categories": [")" + category + R"("], "reason": "model gerekçesi"})";
}
std::string clean(double score) {
  return R"({"is_violation": false, "risk_score": )" + std::to_string(score) +
         R"(, "categories": ["temiz"], "reason": "sorun yok"})";
}

// A pipeline as the engine builds it, with the model at the fake server or switched off.
std::shared_ptr<const Pipeline> withModel(const FakeOllama& server, int timeoutSeconds = 5) {
  return NewPipeline({.llmEnabled = true,
                      .llmModel = "gemma3:4b",
                      .llmBaseURL = server.baseURL(),
                      .llmTimeoutSeconds = timeoutSeconds,
                      .llmServerCheck = testsupport::TestModelServerCheck()});
}
std::shared_ptr<const Pipeline> withoutModel() {
  return NewPipeline(true, true, false, "", "", 0);
}

// The line without its trailing " | <n>ms", which must be there with a whole number.
std::string withoutMillis(const std::string& line) {
  const size_t bar = line.rfind(" | ");
  if (bar == std::string::npos || !line.ends_with("ms")) return "no elapsed time: " + line;
  const std::string digits = line.substr(bar + 3, line.size() - bar - 5);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    return "bad elapsed time: " + line;
  }
  return line.substr(0, bar);
}

std::vector<std::string> types(const AnalysisResult& r) {
  std::vector<std::string> out;
  for (const auto& f : r.Findings) out.push_back(f.Type + "/" + f.Source);
  return out;
}

using Layers = std::vector<std::string>;

TEST(Pipeline, DetectorsSeeWhatTheCasesNeed) {
  RegexDetector regex;
  RulesDetector rules;
  auto only = [](const std::vector<Finding>& f) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& x : f) out.emplace_back(x.Type, x.Confidence);
    return out;
  };
  using List = std::vector<std::pair<std::string, double>>;
  EXPECT_EQ(only(regex.Detect(kHarmless)), List{});
  EXPECT_EQ(only(rules.Detect(kHarmless)), List{});
  EXPECT_EQ(only(regex.Detect(kForeignPhone)), (List{{"telefon", 0.85}}));
  EXPECT_EQ(only(rules.Detect(kForeignPhone)), List{});
  EXPECT_EQ(only(regex.Detect(kSalary)), List{});
  EXPECT_EQ(only(rules.Detect(kSalary)), (List{{"maas_bilgi", 0.8}}));
  EXPECT_EQ(only(regex.Detect(kStrategy)), List{});
  EXPECT_EQ(only(rules.Detect(kStrategy)), (List{{"strateji_belge", 0.68}}));
  EXPECT_EQ(only(regex.Detect(kConfidential)), List{});
  EXPECT_EQ(only(rules.Detect(kConfidential)), (List{{"gizlilik_etiketi", 0.88}}));
  EXPECT_EQ(only(regex.Detect(kBirthDate)), (List{{"dogum_tarihi", 0.9}}));
  EXPECT_EQ(only(regex.Detect(kFingerprint)), List{});
  EXPECT_EQ(only(rules.Detect(kFingerprint)), (List{{"biyometrik", 0.85}}));
  EXPECT_EQ(only(regex.Detect(kBelief)), List{});
  EXPECT_EQ(only(rules.Detect(kBelief)), (List{{"din_inanc", 0.75}}));
}

TEST(Pipeline, ThresholdsAreReachedAtTheirValue) {
  struct Case {
    const std::string& text;
    double score;
    Layers layers;
    std::string line;
  };
  const Case cases[] = {
      {kBirthDate, 1.0, {"regex"}, "[pipeline] ENGELLE (regex) | Doğum Tarihi"},
      {kFingerprint, 0.85, {"regex", "rules"}, "[pipeline] ENGELLE (rules)"},
      {kBelief, 0.75, {"regex", "rules"}, "[pipeline] ENGELLE (kural skoru=0.75)"},
  };
  auto p = withoutModel();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    log::LogCapture capture;
    const AnalysisResult r = p->Analyze(c.text);
    EXPECT_TRUE(r.IsBlocked);
    EXPECT_EQ(r.RiskScore, c.score);
    EXPECT_EQ(r.Layers, c.layers);
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(withoutMillis(capture.Lines()[0]), c.line);
  }
}

TEST(Pipeline, IdentityNumberIsBlockedByThePatternLayerAlone) {
  FakeOllama server;
  auto p = withModel(server);
  log::LogCapture capture;
  const AnalysisResult r = p->Analyze(kIdentity);
  EXPECT_TRUE(r.IsBlocked);
  EXPECT_EQ(r.RiskScore, 1.0);
  EXPECT_EQ(r.Layers, Layers{"regex"});
  ASSERT_FALSE(r.Findings.empty());
  EXPECT_EQ(r.Findings[0].Type, "tc_kimlik_no");
  for (const auto& f : r.Findings) EXPECT_EQ(f.Source, "regex");
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(withoutMillis(capture.Lines()[0]), "[pipeline] ENGELLE (regex) | TC Kimlik Numarası");
  EXPECT_TRUE(server.Requests().empty());
}

TEST(Pipeline, HarmlessTextPassesWithoutModelOrLogLine) {
  FakeOllama server;
  auto p = withModel(server);
  log::LogCapture capture;
  const AnalysisResult r = p->Analyze(kHarmless);
  EXPECT_FALSE(r.IsBlocked);
  EXPECT_EQ(r.RiskScore, 0.0);
  EXPECT_TRUE(r.Findings.empty());
  EXPECT_EQ(r.Layers, (Layers{"regex", "rules"}));
  EXPECT_TRUE(capture.Lines().empty());
  EXPECT_TRUE(server.Requests().empty());
}

TEST(Pipeline, SureRuleBlocksWithoutTheModel) {
  FakeOllama server;
  auto p = withModel(server);
  log::LogCapture capture;
  const AnalysisResult r = p->Analyze(kConfidential);
  EXPECT_TRUE(r.IsBlocked);
  EXPECT_EQ(r.RiskScore, 0.88);
  EXPECT_EQ(types(r), std::vector<std::string>{"gizlilik_etiketi/rules"});
  EXPECT_EQ(r.Layers, (Layers{"regex", "rules"}));
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(withoutMillis(capture.Lines()[0]), "[pipeline] ENGELLE (rules)");
  EXPECT_TRUE(server.Requests().empty());
}

TEST(Pipeline, FinalRuleDecidesWhenTheModelIsOff) {
  struct Case {
    const std::string& text;
    bool blocked;
    double score;
    std::string line;
    std::vector<std::string> findings;
  };
  const Case cases[] = {
      {kForeignPhone, true, 0.85, "[pipeline] ENGELLE (kural skoru=0.85)", {"telefon/regex"}},
      {kSalary, true, 0.8, "[pipeline] ENGELLE (kural skoru=0.80)", {"maas_bilgi/rules"}},
      {kStrategy, false, 0.68, "[pipeline] TEMİZ (kural skoru=0.68)", {"strateji_belge/rules"}},
  };
  auto p = withoutModel();
  EXPECT_EQ(p->llm(), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    log::LogCapture capture;
    const AnalysisResult r = p->Analyze(c.text);
    EXPECT_EQ(r.IsBlocked, c.blocked);
    EXPECT_EQ(r.RiskScore, c.score);
    EXPECT_EQ(types(r), c.findings);
    EXPECT_EQ(r.Layers, (Layers{"regex", "rules"}));
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(withoutMillis(capture.Lines()[0]), c.line);
  }
}

TEST(Pipeline, FirstSurePatternBlocksAndEarlierFindingsStay) {
  auto p = withoutModel();
  for (const char* text : {"Ara: +44 20 7946 0958 ya da yaz: ali.veli@example.com",
                           "Yaz: ali.veli@example.com ya da ara: +44 20 7946 0958"}) {
    SCOPED_TRACE(text);
    log::LogCapture capture;
    const AnalysisResult r = p->Analyze(text);
    EXPECT_TRUE(r.IsBlocked);
    EXPECT_EQ(r.RiskScore, 1.0);
    EXPECT_EQ(types(r), (std::vector<std::string>{"telefon/regex", "email/regex"}));
    EXPECT_EQ(r.Layers, Layers{"regex"});
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(withoutMillis(capture.Lines()[0]), "[pipeline] ENGELLE (regex) | E-posta Adresi");
  }
}

TEST(Pipeline, ModelVerdictReplacesTheRuleScore) {
  struct Case {
    const char* name;
    const std::string& text;
    std::string content;
    bool blocked;
    double score;
    std::string line;
    std::vector<std::string> findings;
  };
  const Case cases[] = {
      {"model clears a phone number the final rule would block",
       kForeignPhone,
       clean(0.2),
       false,
       0.2,
       "[pipeline] LLM: blocked=false score=0.20",
       {"telefon/regex"}},
      {"model blocks under the final threshold",
       kForeignPhone,
       violation(0.3, "iletisim"),
       true,
       0.3,
       "[pipeline] LLM: blocked=true score=0.30",
       {"telefon/regex", "llm_iletisim/llm"}},
      {"model blocks a strategy text",
       kStrategy,
       violation(0.9, "kurumsal"),
       true,
       0.9,
       "[pipeline] LLM: blocked=true score=0.90",
       {"strateji_belge/rules", "llm_kurumsal/llm"}},
      {"strict category turns a clean verdict",
       kSalary,
       R"({"is_violation": false, "risk_score": 0.1, "categories": ["finansal"]})",
       true,
       0.65,
       "[pipeline] LLM: blocked=true score=0.65",
       {"maas_bilgi/rules", "llm_finansal/llm"}},
      {"unreadable content is a keyword verdict",
       kSalary,
       "Bence burada bir ihlal var.",
       true,
       0.7,
       "[pipeline] LLM: blocked=true score=0.70",
       {"maas_bilgi/rules"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOllamaScript script;
    script.chatContent = c.content;
    FakeOllama server(script);
    auto p = withModel(server);
    log::LogCapture capture;
    const AnalysisResult r = p->Analyze(c.text);
    EXPECT_EQ(r.IsBlocked, c.blocked);
    EXPECT_DOUBLE_EQ(r.RiskScore, c.score);
    EXPECT_EQ(types(r), c.findings);
    EXPECT_EQ(r.Layers, (Layers{"regex", "rules", "llm"}));
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(withoutMillis(capture.Lines()[0]), c.line);
    ASSERT_EQ(server.ChatRequests().size(), 1u);
  }
}

TEST(Pipeline, UnavailableModelFallsBackToTheRuleScore) {
  FakeOllamaScript otherModel;
  otherModel.models = {"llama3:8b"};
  FakeOllama server(otherModel);
  auto p = withModel(server);
  for (int round = 0; round < 2; ++round) {  // the second call does not probe again
    log::LogCapture capture;
    const AnalysisResult r = p->Analyze(kSalary);
    EXPECT_TRUE(r.IsBlocked);
    EXPECT_EQ(r.RiskScore, 0.8);
    EXPECT_EQ(r.Layers, (Layers{"regex", "rules", "llm"}));
    ASSERT_EQ(capture.Lines().size(), 2u);
    EXPECT_EQ(capture.Lines()[0], "[pipeline] LLM hazır değil, kural skoru kullanılıyor.");
    EXPECT_EQ(withoutMillis(capture.Lines()[1]), "[pipeline] ENGELLE (kural skoru=0.80)");
  }
  EXPECT_EQ(server.TagsRequests(), 1u);
  EXPECT_TRUE(server.ChatRequests().empty());
}

TEST(Pipeline, ModelErrorsFallBackToTheRuleScore) {
  struct Case {
    const char* name;
    FakeOllamaScript script;
    std::string cause;  // end of the logged error
  };
  FakeOllamaScript slow;
  slow.chatDelay = 2000ms;  // the pipeline's model timeout is 1 s below
  FakeOllamaScript broken;
  broken.chatStatus = 500;
  broken.chatBody = "internal error";
  const Case cases[] = {
      {"answer slower than the timeout", slow, "/api/chat: zaman aşımı"},
      {"answer that is not json", broken, "ollama yanıtı okunamadı: yanıt json değil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOllama server(c.script);
    auto p = withModel(server, 1);
    log::LogCapture capture;
    const AnalysisResult r = p->Analyze(kStrategy);
    EXPECT_FALSE(r.IsBlocked);
    EXPECT_EQ(r.RiskScore, 0.68);
    EXPECT_EQ(types(r), std::vector<std::string>{"strateji_belge/rules"});
    EXPECT_EQ(r.Layers, (Layers{"regex", "rules", "llm"}));
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("[pipeline] LLM hata: ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(c.cause)) << lines[0];
    EXPECT_EQ(withoutMillis(lines[1]), "[pipeline] TEMİZ (kural skoru=0.68)");
  }
}

TEST(Pipeline, WithoutTheRuleLayerTheModelSeesEveryText) {
  FakeOllamaScript script;
  script.chatContent = violation(0.6, "kurumsal");
  FakeOllama server(script);
  auto p = NewPipeline({.rulesEnabled = false,
                        .llmEnabled = true,
                        .llmModel = "gemma3:4b",
                        .llmBaseURL = server.baseURL(),
                        .llmTimeoutSeconds = 5,
                        .llmServerCheck = testsupport::TestModelServerCheck()});
  log::LogCapture capture;
  const AnalysisResult r = p->Analyze(kHarmless);
  EXPECT_TRUE(r.IsBlocked);
  EXPECT_EQ(r.Layers, (Layers{"regex", "llm"}));
  EXPECT_EQ(types(r), std::vector<std::string>{"llm_kurumsal/llm"});
  EXPECT_EQ(server.ChatRequests().size(), 1u);
}

TEST(Pipeline, NoLayersLeavesEverythingClean) {
  auto p = NewPipeline(false, false, false, "", "", 0);
  log::LogCapture capture;
  const AnalysisResult r = p->Analyze(kIdentity);
  EXPECT_FALSE(r.IsBlocked);
  EXPECT_TRUE(r.Layers.empty());
  EXPECT_TRUE(r.Findings.empty());
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(withoutMillis(capture.Lines()[0]), "[pipeline] TEMİZ (kural skoru=0.00)");
}

TEST(Pipeline, AnalysisTimeIsInMillisecondsWithMicrosecondResolution) {
  FakeOllamaScript script;
  script.chatDelay = 50ms;
  FakeOllama server(script);
  auto p = withModel(server);
  log::LogCapture capture;
  const AnalysisResult r = p->Analyze(kForeignPhone);
  ASSERT_EQ(r.Layers.size(), 3u);
  EXPECT_GE(r.AnalysisMS, 50.0);  // the model's answer was waited for
  const double micros = r.AnalysisMS * 1000;
  EXPECT_NEAR(micros, std::round(micros), 1e-6);
}

TEST(Pipeline, StopCutsTheModelCallShortAndTheRuleScoreStands) {
  FakeOllamaScript script;
  script.chatDelay = 5000ms;
  FakeOllama server(script);
  auto p = withModel(server, 20);
  const Analyzer& analyzer = *p;  // as the hook and the engine hold it
  log::LogCapture capture;
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(300ms);  // after the probe, during the chat call
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  const AnalysisResult r = analyzer.Analyze(kStrategy, stop.get_token());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3000ms);
  EXPECT_FALSE(r.IsBlocked);
  EXPECT_EQ(r.RiskScore, 0.68);
  EXPECT_EQ(r.Layers, (Layers{"regex", "rules", "llm"}));
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("[pipeline] LLM hata: ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("/api/chat: iptal edildi")) << lines[0];
  EXPECT_EQ(withoutMillis(lines[1]), "[pipeline] TEMİZ (kural skoru=0.68)");
}

TEST(Pipeline, ManyThreadsGetWhatOneThreadGets) {
  const std::vector<std::string> texts = {
      kIdentity,
      kHarmless,
      kForeignPhone,
      kSalary,
      kStrategy,
      kConfidential,
      kBirthDate,
      kFingerprint,
      kBelief,
      "MÜŞTERİ LİSTESİ ektedir, tanı konuldu, IBAN TR33 0006 1005 1978 6457 8413 26",
      "mongodb://u:p@db/x ve SECRET_KEY=abc ve şifrem: 1234abcd",
  };
  auto p = withoutModel();
  log::LogCapture capture;  // keeps the many decision lines out of the test output
  auto strip = [](AnalysisResult r) {
    r.AnalysisMS = 0;
    return r;
  };
  std::vector<AnalysisResult> expected;
  for (const auto& t : texts) expected.push_back(strip(p->Analyze(t)));

  constexpr size_t kThreads = 8;
  constexpr size_t kRounds = 20;
  std::vector<size_t> mismatches(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (size_t n = 0; n < kThreads; ++n) {
      threads.emplace_back([&, n] {
        for (size_t round = 0; round < kRounds; ++round) {
          for (size_t i = 0; i < texts.size(); ++i) {
            const size_t k = (i + n + round) % texts.size();  // threads meet on different texts
            if (!(strip(p->Analyze(texts[k])) == expected[k])) ++mismatches[n];
          }
        }
      });
    }
  }
  for (size_t n = 0; n < kThreads; ++n) EXPECT_EQ(mismatches[n], 0u) << "thread " << n;
}

TEST(Pipeline, NewPipelineFillsTheModelDefaults) {
  auto p = NewPipeline(true, true, true, "", "", 0);
  ASSERT_NE(p->llm(), nullptr);
  EXPECT_EQ(p->llm()->model(), "gemma3:4b");
  EXPECT_EQ(p->llm()->baseURL(), "http://127.0.0.1:11434");
  EXPECT_EQ(p->llm()->timeout(), 20s);
  EXPECT_TRUE(p->regexEnabled() && p->rulesEnabled() && p->llmEnabled());

  auto q = NewPipeline(true, true, true, "llama3:8b", "http://10.0.0.5:11434", 7);
  EXPECT_EQ(q->llm()->model(), "llama3:8b");
  EXPECT_EQ(q->llm()->baseURL(), "http://10.0.0.5:11434");
  EXPECT_EQ(q->llm()->timeout(), 7s);

  EXPECT_EQ(NewPipeline(true, true, false, "llama3:8b", "http://x", 7)->llm(), nullptr);
}

}  // namespace
}  // namespace corvane::analyzer
