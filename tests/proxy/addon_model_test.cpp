// The inspection hook with the model layer on, answered by a scripted local model server: model
// categories reach the block responses as labels, escaped for the page and for JSON.
#include <gtest/gtest.h>

#include "analyzer/pipeline.h"
#include "common/log.h"
#include "proxy/addon.h"
#include "proxy/block_response.h"
#include "support/fake_ollama.h"
#include "support/model_server_seam.h"

namespace corvane::proxy {
namespace {

mitm::Exchange flow(std::string contentType, std::string_view body) {
  mitm::Exchange ex;
  ex.request.method = "POST";
  ex.request.url = *mitm::ParseURL("https://chatgpt.com/backend-api/conversation");
  ex.request.headers.Add("Content-Type", std::move(contentType));
  ex.request.body = std::string(body);
  return ex;
}

TEST(AddonWithModel, MarkupInALabelIsEscapedOnThePageAndInJSON) {
  testsupport::FakeOllamaScript script;
  script.chatContent =
      R"({"is_violation": true, "risk_score": 0.9, "categories": ["<script>"], "reason": "x"})";
  testsupport::FakeOllama model(script);
  log::LogCapture logs;
  CorvaneAddon addon;
  addon.pipeline = analyzer::NewPipeline({.llmEnabled = true,
                                          .llmModel = "gemma3:4b",
                                          .llmBaseURL = model.baseURL(),
                                          .llmTimeoutSeconds = 5,
                                          .llmServerCheck = testsupport::TestModelServerCheck()});

  // A salary figure alone (0.8) is undecided by the cheap layers, so the model is asked.
  const std::string prompt = "Geçen ay müdürün maaşı 85.000 TL olarak ödendi.";
  auto page = flow("text/plain", prompt);
  std::optional<mitm::Response> answer = addon.Request(page, {});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, buildBlockedHTML("chatgpt.com", {"Kurumsal", "LLM: <script>"}));
  EXPECT_NE(answer->body.find("<li>Kurumsal</li><li>LLM: &lt;script&gt;</li>"), std::string::npos);
  EXPECT_EQ(answer->body.find("<script>"), std::string::npos);

  auto api = flow("application/json", R"({"prompt":")" + prompt + R"("})");
  answer = addon.Request(api, {});
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->body.find(R"("reason":"Kurumsal; LLM: \u003cscript\u003e")"), std::string::npos)
      << answer->body;
  EXPECT_TRUE(
      logs.Contains("[addon] ENGELLENDI | chatgpt.com | Kurumsal; LLM: <script> | risk=90% |"));
}

TEST(AddonWithModel, ViolationWithoutCategoriesGivesAnEmptyList) {
  testsupport::FakeOllamaScript script;
  script.chatContent = R"({"is_violation": true, "risk_score": 0.7, "categories": []})";
  testsupport::FakeOllama model(script);
  log::LogCapture logs;
  std::vector<std::string> blockedHosts;
  CorvaneAddon addon;
  // Without the rule layer the model is asked about every text.
  addon.pipeline = analyzer::NewPipeline({.regexEnabled = false,
                                          .rulesEnabled = false,
                                          .llmEnabled = true,
                                          .llmModel = "gemma3:4b",
                                          .llmBaseURL = model.baseURL(),
                                          .llmTimeoutSeconds = 5,
                                          .llmServerCheck = testsupport::TestModelServerCheck()});
  addon.onBlock = [&](std::string_view host, const analyzer::AnalysisResult& r, std::string_view) {
    blockedHosts.emplace_back(host);
    EXPECT_TRUE(r.Findings.empty());
  };

  auto page = flow("text/plain", "Tamamen sıradan ama şüpheli bulunan bir metin.");
  std::optional<mitm::Response> answer = addon.Request(page, {});
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->body.find("<ul></ul>"), std::string::npos);
  auto api =
      flow("application/json", R"({"prompt":"Tamamen sıradan ama şüpheli bulunan bir metin."})");
  answer = addon.Request(api, {});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, buildBlockedJSON(""));
  EXPECT_EQ(blockedHosts, (std::vector<std::string>{"chatgpt.com", "chatgpt.com"}));
  EXPECT_TRUE(logs.Contains("[addon] ENGELLENDI | chatgpt.com |  | risk=70% |"));
}

}  // namespace
}  // namespace corvane::proxy
