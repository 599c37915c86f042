// The analysis pipeline: decides whether one prompt text may be sent to an AI service by running
// the pattern layer ("regex"), the rule layer ("rules") and, for undecided texts, the local model
// ("llm"), cheapest first; a layer that is sure enough ends the analysis.
//
// A Pipeline is immutable after NewPipeline and safe to share between threads; the engine replaces
// it whole when the settings change. Analyze never fails: model errors are logged and absorbed.
// Only NewPipeline makes one, so no pipeline exists with its layers left unset by accident.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "analyzer/analyzer.h"
#include "analyzer/finding.h"
#include "analyzer/llm_client.h"
#include "analyzer/regex_detector.h"
#include "analyzer/rules_detector.h"

namespace corvane::analyzer {

// What NewPipeline builds from: which layers run, the local model's settings and the detector
// tables' profile.
struct PipelineOptions {
  bool regexEnabled = true;
  bool rulesEnabled = true;
  bool llmEnabled = false;
  std::string llmModel{};
  std::string llmBaseURL{};
  int llmTimeoutSeconds = 0;
  // Which detector tables the pattern and rule layers use.
  tables::Profile profile = tables::Profile::Standard;
  // Whom the model server must run as to read a prompt (model_server_trust.h).
  ModelServerCheck llmServerCheck{};
};

class Pipeline final : public Analyzer {
 public:
  // Raising `stop` ends a running model call; the cheap layers' verdict then stands, as when the
  // model fails.
  // A prompt of an unknown user: only a model server trusted with every user's text reads it.
  AnalysisResult Analyze(std::string_view text, std::stop_token stop) const override;
  AnalysisResult Analyze(std::string_view text) const { return Analyze(text, std::stop_token()); }
  // `user` is asked only when the model layer is entered.
  AnalysisResult AnalyzeFor(std::string_view text, PromptUser& user,
                            std::stop_token stop) const override;
  bool MayWait() const override { return llmEnabled_; }

  bool regexEnabled() const { return regexEnabled_; }
  bool rulesEnabled() const { return rulesEnabled_; }
  bool llmEnabled() const { return llmEnabled_; }
  tables::Profile profile() const { return profile_; }
  // The model client; null when the model layer is off.
  LLMClient* llm() const { return llm_.get(); }

 private:
  explicit Pipeline(PipelineOptions options);
  friend std::shared_ptr<const Pipeline> NewPipeline(PipelineOptions options);

  bool regexEnabled_;
  bool rulesEnabled_;
  bool llmEnabled_;
  tables::Profile profile_;
  RegexDetector regex_;
  RulesDetector rules_;
  std::unique_ptr<LLMClient> llm_;
};

// Fallbacks when the model layer is on: empty model -> "gemma3:4b", empty base URL (or the
// former default, kFormerDefaultOllamaURL) -> kDefaultOllamaURL, timeout 0 -> 20 seconds. With the
// model layer off no client is made.
std::shared_ptr<const Pipeline> NewPipeline(bool regexEnabled, bool rulesEnabled, bool llmEnabled,
                                            std::string llmModel, std::string llmBaseURL,
                                            int llmTimeoutSeconds);
// The same from an options record.
std::shared_ptr<const Pipeline> NewPipeline(PipelineOptions options);

inline constexpr std::string_view kDefaultOllamaModel = "gemma3:4b";
// The address the model server listens on, written as an address: by name, Windows tries [::1]
// first, where any user may listen while the real server holds 127.0.0.1.
inline constexpr std::string_view kDefaultOllamaURL = "http://127.0.0.1:11434";
// What earlier versions stored as the default; states saved by them still hold it.
inline constexpr std::string_view kFormerDefaultOllamaURL = "http://localhost:11434";
inline constexpr int kDefaultLLMTimeoutSeconds = 20;

}  // namespace corvane::analyzer
