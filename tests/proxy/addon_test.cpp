// The inspection hook against the real analysis pipeline (pattern and rule layers, no model).
#include "proxy/addon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/json.hpp>

#include "analyzer/pipeline.h"
#include "common/log.h"
#include "common/utf8.h"
#include "proxy/block_response.h"

namespace corvane::proxy {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A log line that ends in "<whole milliseconds>ms" after a fixed beginning. (GoogleTest's regular
// expressions differ between platforms, so the timing is checked by hand.)
::testing::Matcher<std::string> timedLine(std::string prefix) {
  return ::testing::Truly([prefix](const std::string& line) {
    if (!line.starts_with(prefix) || !line.ends_with("ms")) return false;
    std::string_view ms(line.data() + prefix.size(), line.size() - prefix.size() - 2);
    return !ms.empty() && ms.find_first_not_of("0123456789") == std::string_view::npos;
  });
}

// Passes the identity-number check (check digits 4 and 6).
constexpr std::string_view kIdentityPrompt = "Müşterinin kimlik numarası 10000000146, kaydı aç.";
// A financial and a salary rule finding (0.75 and 0.8): blocked by the final rule, one label.
constexpr std::string_view kCorporatePrompt = "Bu çeyrek ciro 1.500.000 TL, müdür maaşı 85.000 TL.";

struct BlockCall {
  std::string host;
  analyzer::AnalysisResult result;
};

class AddonTest : public ::testing::Test {
 protected:
  AddonTest() {
    addon.pipeline = analyzer::NewPipeline(true, true, false, "", "", 0);
    addon.onBlock = [this](std::string_view host, const analyzer::AnalysisResult& r,
                           std::string_view) {
      blocks.push_back({std::string(host), r});
    };
  }

  static mitm::Exchange flow(std::string method, std::string url, std::string contentType,
                             std::string_view body, std::string accept = "") {
    mitm::Exchange ex;
    ex.request.method = std::move(method);
    ex.request.url = *mitm::ParseURL(url);
    if (!contentType.empty()) ex.request.headers.Add("Content-Type", std::move(contentType));
    if (!accept.empty()) ex.request.headers.Add("Accept", std::move(accept));
    ex.request.body = std::string(body);
    return ex;
  }

  // Runs the request-body hook and keeps its answer in `answer`.
  void run(const mitm::Exchange& ex) { answer = addon.Request(ex, {}); }

  log::LogCapture logs;
  CorvaneAddon addon;
  std::vector<BlockCall> blocks;
  std::optional<mitm::Response> answer;
};

TEST_F(AddonTest, ProtectionOffPassesSilently) {
  bool on = false;
  addon.active = [&] { return on; };
  auto ex =
      flow("POST", "https://chatgpt.com/backend-api/conversation", "text/plain", kIdentityPrompt);
  run(ex);
  EXPECT_FALSE(answer);
  EXPECT_THAT(logs.Lines(), IsEmpty());
  EXPECT_THAT(blocks, IsEmpty());

  on = true;
  run(ex);
  EXPECT_TRUE(answer);
}

TEST_F(AddonTest, OnlyExactUpperCaseBodyMethodsAreInspected) {
  for (const char* method : {"GET", "post", "Post", "DELETE", "OPTIONS"}) {
    auto ex = flow(method, "https://chatgpt.com/?q=10000000146", "text/plain", kIdentityPrompt);
    run(ex);
    EXPECT_FALSE(answer) << method;
  }
  EXPECT_THAT(logs.Lines(), IsEmpty());
  for (const char* method : {"POST", "PUT", "PATCH"}) {
    auto ex = flow(method, "https://chatgpt.com/x", "text/plain", kIdentityPrompt);
    run(ex);
    ASSERT_TRUE(answer) << method;
    EXPECT_EQ(answer->statusCode, 403);
  }
  EXPECT_EQ(blocks.size(), 3u);
}

TEST_F(AddonTest, TwentyCharactersAreTheThreshold) {
  // Characters, not bytes: 19 "ş" are 38 bytes and still too short.
  std::string s19, s20;
  for (int i = 0; i < 19; ++i) s19 += "ş";
  s20 = s19 + "ş";
  auto ex = flow("POST", "https://claude.ai/api/append_message", "text/plain", s19);
  run(ex);
  EXPECT_THAT(logs.Lines(), IsEmpty());

  ex = flow("POST", "https://claude.ai/api/append_message", "text/plain", s20);
  run(ex);
  EXPECT_FALSE(answer);
  EXPECT_THAT(logs.Lines(),
              ElementsAre("[addon] Analiz: claude.ai | POST /api/append_message | 20 karakter",
                          timedLine("[addon] GECTI | claude.ai | regex→rules | ")));
}

TEST_F(AddonTest, NonAIHostsAreOnlyLogged) {
  auto post = flow("POST", "https://example.com:8443/api/upload?x=1", "application/json",
                   R"({"prompt":"10000000146 numaralı kişi"})");
  run(post);
  EXPECT_FALSE(answer);
  auto put = flow("PUT", "https://example.com/api/upload", "application/json", "{}");
  run(put);
  EXPECT_FALSE(answer);
  auto empty = flow("POST", "http://example.com/ping", "", "");
  run(empty);
  EXPECT_FALSE(answer);
  EXPECT_THAT(
      logs.Lines(),
      ElementsAre("[debug-ext] POST example.com/api/upload | CT=application/json | body=40 bayt",
                  "[debug-ext] POST example.com/ping | CT= | body=0 bayt"));
  EXPECT_THAT(blocks, IsEmpty());
}

// Every POST to a non-AI host is logged: a caller's 60 KiB path must not make a 60 KiB line each
// time. The path is cut to 256 bytes (never inside a UTF-8 letter) with the count left out.
TEST_F(AddonTest, PathsInLogLinesAreCapped) {
  const std::string longPath = "/" + std::string(254, 'p') + "ş" + std::string(60000, 'q');
  auto post = flow("POST", "https://example.com" + longPath, std::string(5000, 't'), "x");
  run(post);
  ASSERT_EQ(logs.Lines().size(), 1u);
  const std::string line = logs.Lines()[0];
  EXPECT_EQ(line, "[debug-ext] POST example.com/" + std::string(254, 'p') + "…[+60002 bayt] | CT=" +
                      std::string(256, 't') + "…[+4744 bayt] | body=1 bayt");
  logs.Clear();
  auto ai = flow("POST", "https://claude.ai" + longPath, "text/plain",
                 "merhaba, bu bir deneme metnidir ve yeterince uzundur");
  run(ai);
  ASSERT_FALSE(logs.Lines().empty());
  EXPECT_LT(logs.Lines()[0].size(), 400u) << logs.Lines()[0].substr(0, 400);
}

TEST_F(AddonTest, JSONCallersGetTheJSONError) {
  struct Case {
    const char* name;
    std::string contentType, accept, body;
  };
  const Case cases[] = {
      {"JSON body", "application/json", "*/*", R"({"prompt":"kimlik no 10000000146 olan kişi"})"},
      {"Accept asks for JSON", "text/plain", "text/event-stream, application/json",
       std::string(kIdentityPrompt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ex = flow("POST", "https://api.openai.com/v1/responses", c.contentType, c.body, c.accept);
    run(ex);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->statusCode, 403);
    ASSERT_EQ(answer->headers.size(), 1u);
    EXPECT_EQ(answer->headers.Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(answer->body, buildBlockedJSON("TC Kimlik Numarası"));
  }
}

TEST_F(AddonTest, PageFormsGetTheHTMLPage) {
  // A form post from a page; "Application/JSON" in upper case does not count as JSON.
  auto ex = flow("POST", "https://chatgpt.com/submit", "application/x-www-form-urlencoded",
                 "message=kimlik+numaram+10000000146+l%C3%BCtfen", "text/html,Application/JSON");
  run(ex);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->statusCode, 403);
  ASSERT_EQ(answer->headers.size(), 1u);
  EXPECT_EQ(answer->headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(answer->body, buildBlockedHTML("chatgpt.com", {"TC Kimlik Numarası"}));
}

TEST_F(AddonTest, RuleLabelsAreMergedAndTheBlockIsReported) {
  auto ex = flow("POST", "https://chatgpt.com:443/backend-api/conversation", "text/plain",
                 kCorporatePrompt);
  run(ex);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, buildBlockedHTML("chatgpt.com", {"Kurumsal"}));
  EXPECT_NE(answer->body.find("<li>Kurumsal</li></ul>"), std::string::npos);

  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].host, "chatgpt.com");  // without the port
  EXPECT_TRUE(blocks[0].result.IsBlocked);
  EXPECT_DOUBLE_EQ(blocks[0].result.RiskScore, 0.8);
  ASSERT_EQ(blocks[0].result.Findings.size(), 2u);
  EXPECT_EQ(blocks[0].result.Findings[0].Description, "Kurumsal — Finansal Veri");
  EXPECT_EQ(blocks[0].result.Findings[1].Description, "Kurumsal — Maaş/Ücret Bilgisi");

  const std::vector<std::string> lines = logs.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "[addon] Analiz: chatgpt.com | POST /backend-api/conversation | " +
                               std::to_string(utf8::RuneCount(kCorporatePrompt)) + " karakter");
  EXPECT_THAT(lines.back(), timedLine("[addon] ENGELLENDI | chatgpt.com | Kurumsal | risk=80% | "));
}

TEST_F(AddonTest, PipelineFnWinsOverPipeline) {
  addon.pipelineFn = [] { return analyzer::NewPipeline(false, false, false, "", "", 0); };
  auto ex = flow("POST", "https://chatgpt.com/x", "text/plain", kIdentityPrompt);
  run(ex);
  EXPECT_FALSE(answer);
  EXPECT_THAT(logs.Lines().back(), timedLine("[addon] GECTI | chatgpt.com |  | "));
}

TEST_F(AddonTest, NoPipelineFailsOpen) {
  addon.pipeline = nullptr;
  auto ex = flow("POST", "https://chatgpt.com/x", "text/plain", kIdentityPrompt);
  run(ex);
  EXPECT_FALSE(answer);
  EXPECT_TRUE(logs.Contains("UYARI"));
  EXPECT_THAT(blocks, IsEmpty());
}

// Records the stop signal it was given and blocks texts that carry "GİZLİ".
class ScriptedAnalyzer : public analyzer::Analyzer {
 public:
  analyzer::AnalysisResult Analyze(std::string_view text, std::stop_token stop) const override {
    sawStop = stop.stop_requested();
    analyzer::AnalysisResult r;
    r.IsBlocked = text.find("GİZLİ") != std::string_view::npos;
    if (r.IsBlocked) {
      analyzer::Finding f;
      f.Description = "Test — Sır";
      r.Findings.push_back(f);
    }
    return r;
  }
  mutable std::atomic<bool> sawStop = false;
};

TEST_F(AddonTest, TheStopSignalReachesTheAnalysis) {
  auto scripted = std::make_shared<ScriptedAnalyzer>();
  addon.pipeline = scripted;
  std::stop_source source;
  source.request_stop();
  auto ex = flow("POST", "https://chatgpt.com/x", "text/plain", "Bu metin GİZLİ bir plan anlatır.");
  std::optional<mitm::Response> r = addon.Request(ex, source.get_token());
  EXPECT_TRUE(scripted->sawStop);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, buildBlockedHTML("chatgpt.com", {"Test"}));
}

// The proxy calls one hook object from its whole worker pool; every caller must get the answer
// for its own request, and every block must be reported once.
TEST_F(AddonTest, ManyThreadsShareOneHook) {
  log::LogCapture quiet;
  std::atomic<int> reported = 0;
  addon.onBlock = [&](std::string_view, const analyzer::AnalysisResult&, std::string_view) {
    ++reported;
  };
  constexpr int kThreads = 8, kPerThread = 40;
  std::atomic<int> wrong = 0;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          const bool bad = (i + t) % 2 == 0;
          auto ex = flow("POST", "https://api.openai.com/v1/responses", "application/json",
                         bad ? R"({"prompt":"kimlik no 10000000146 olan kişi"})"
                             : R"({"prompt":"Bana kısa bir şiir yazar mısın lütfen?"})");
          const std::optional<mitm::Response> r = addon.Request(ex, {});
          const bool ok =
              bad ? (r && r->statusCode == 403 && r->body == buildBlockedJSON("TC Kimlik Numarası"))
                  : !r.has_value();
          if (!ok) ++wrong;
        }
      });
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(reported, kThreads * kPerThread / 2);
}

}  // namespace
}  // namespace corvane::proxy

namespace corvane::proxy {
namespace {

enum class DecidedOn { NetworkThread, ComputeThreads, WorkerPool };

DecidedOn where(const std::optional<mitm::InlineVerdict>& verdict) {
  if (!verdict) return DecidedOn::WorkerPool;
  return verdict->compute ? DecidedOn::ComputeThreads : DecidedOn::NetworkThread;
}

// Where the hook's decision is made: only what cannot wait is decided at once or handed to the
// compute threads, and the decision is the one Request would make.
TEST_F(AddonTest, OnlyWhatCannotWaitStaysOffTheWorkerPool) {
  using enum DecidedOn;
  const std::string large(kInlineBodyLimit + 1, 'a');
  struct Case {
    const char* name;
    mitm::Exchange ex;
    std::shared_ptr<const analyzer::Analyzer> pipeline;  // nullptr: the model-off pipeline
    DecidedOn on;
  };
  auto withModel = analyzer::NewPipeline(true, true, true, "m", "http://127.0.0.1:9", 1);
  auto gzipped = flow("POST", "https://chatgpt.com/x", "application/json", "\x1f\x8b");
  gzipped.request.headers.Add("Content-Encoding", "gzip");
  const std::vector<Case> cases = {
      {"small prompt, model off",
       flow("POST", "https://chatgpt.com/x", "text/plain", "Bana kısa bir şiir yazar mısın?"),
       nullptr, NetworkThread},
      // A block names the request's user, which reads the connection table: not on the
      // network thread.
      {"small blocked prompt, model off",
       flow("POST", "https://chatgpt.com/x", "text/plain", kIdentityPrompt), nullptr,
       ComputeThreads},
      {"prompt over the inline size", flow("POST", "https://chatgpt.com/x", "text/plain", large),
       nullptr, ComputeThreads},
      {"compressed prompt", gzipped, nullptr, ComputeThreads},
      {"the model may be asked", flow("POST", "https://chatgpt.com/x", "text/plain", "kısa"),
       withModel, WorkerPool},
      {"large, and the model may be asked",
       flow("POST", "https://chatgpt.com/x", "text/plain", large), withModel, WorkerPool},
      {"an analyzer that may wait", flow("POST", "https://chatgpt.com/x", "text/plain", "kısa"),
       std::make_shared<ScriptedAnalyzer>(), WorkerPool},
      // Nothing is analysed for these, whatever their size or the pipeline.
      {"other host", flow("POST", "https://example.com/x", "text/plain", large), withModel,
       NetworkThread},
      {"GET to an AI host", flow("GET", "https://chatgpt.com/x", "", ""), withModel, NetworkThread},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    addon.pipeline = c.pipeline ? c.pipeline : analyzer::NewPipeline(true, true, false, "", "", 0);
    EXPECT_EQ(where(addon.RequestInline(c.ex)), c.on);
  }
}

// The work handed to the compute threads decides with the pipeline in force when it was handed
// over: a switch to a model pipeline meanwhile must not bring a model call onto those threads.
TEST_F(AddonTest, ComputeWorkKeepsThePipelineItWasGiven) {
  std::shared_ptr<const analyzer::Analyzer> inForce =
      analyzer::NewPipeline(true, true, false, "", "", 0);
  addon.pipelineFn = [&] { return inForce; };
  const std::string padding(kInlineBodyLimit, ' ');
  auto ex = flow("POST", "https://chatgpt.com/x", "text/plain",
                 std::string(kIdentityPrompt) + padding + "GİZLİ");
  const std::optional<mitm::InlineVerdict> verdict = addon.RequestInline(ex);
  ASSERT_EQ(where(verdict), DecidedOn::ComputeThreads);
  auto scripted = std::make_shared<ScriptedAnalyzer>();
  inForce = scripted;
  std::stop_source source;
  source.request_stop();
  const std::optional<mitm::Response> r = verdict->compute(ex, source.get_token());
  EXPECT_FALSE(scripted->sawStop) << "the newer pipeline ran";
  ASSERT_TRUE(r);
  EXPECT_EQ(r->statusCode, kBlockStatus);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_THAT(blocks[0].result.Layers, ElementsAre("regex"));
}

TEST_F(AddonTest, TheInlineDecisionIsRequestsDecision) {
  for (std::string_view prompt : {kIdentityPrompt, kCorporatePrompt,
                                  std::string_view("Bana kısa bir şiir yazar mısın lütfen?")}) {
    auto ex = flow("POST", "https://api.openai.com/v1/responses", "application/json",
                   R"({"prompt":")" + std::string(prompt) + R"("})");
    run(ex);
    std::optional<mitm::InlineVerdict> verdict = addon.RequestInline(ex);
    // Decided at once; a block is then reported (and answered) from the compute threads.
    ASSERT_EQ(where(verdict), answer ? DecidedOn::ComputeThreads : DecidedOn::NetworkThread)
        << prompt;
    const std::optional<mitm::Response> inlined =
        verdict->compute ? verdict->compute(ex, {}) : verdict->answer;
    ASSERT_EQ(inlined.has_value(), answer.has_value()) << prompt;
    if (answer) {
      EXPECT_EQ(inlined->statusCode, answer->statusCode);
      EXPECT_EQ(inlined->body, answer->body);
    }
    // The same prompt past the inline size, decided on the compute threads.
    ex.request.body.insert(ex.request.body.size() - 2, std::string(kInlineBodyLimit, ' '));
    run(ex);
    verdict = addon.RequestInline(ex);
    ASSERT_EQ(where(verdict), DecidedOn::ComputeThreads) << prompt;
    const std::optional<mitm::Response> computed = verdict->compute(ex, {});
    ASSERT_EQ(computed.has_value(), answer.has_value()) << prompt;
    if (answer) {
      EXPECT_EQ(computed->body, answer->body);
    }
  }
  EXPECT_EQ(blocks.size(), 8u);  // both blocked prompts, twice through each way
}

}  // namespace
}  // namespace corvane::proxy
