#include "analyzer/pipeline.h"

#include <algorithm>
#include <chrono>

#include "common/gofmt.h"
#include "common/log.h"

namespace corvane::analyzer {
namespace {

constexpr double kPatternBlockThreshold = 0.9;
constexpr double kRuleBlockThreshold = 0.85;
constexpr double kFinalBlockThreshold = 0.75;
constexpr double kPatternBlockScore = 1.0;

using Clock = std::chrono::steady_clock;

// Milliseconds since `start`, with microsecond resolution.
double millisSince(Clock::time_point start) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  return static_cast<double>(us.count()) / 1000.0;
}

double highestConfidence(const std::vector<Finding>& findings) {
  double highest = 0;
  for (const auto& f : findings) highest = std::max(highest, f.Confidence);
  return highest;
}

}  // namespace

Pipeline::Pipeline(PipelineOptions o)
    : regexEnabled_(o.regexEnabled),
      rulesEnabled_(o.rulesEnabled),
      llmEnabled_(o.llmEnabled),
      profile_(o.profile),
      regex_(o.profile),
      rules_(o.profile) {
  if (!llmEnabled_) return;
  if (o.llmModel.empty()) o.llmModel = kDefaultOllamaModel;
  if (o.llmBaseURL.empty() || o.llmBaseURL == kFormerDefaultOllamaURL) {
    o.llmBaseURL = kDefaultOllamaURL;
  }
  if (o.llmTimeoutSeconds == 0) o.llmTimeoutSeconds = kDefaultLLMTimeoutSeconds;
  llm_ = std::make_unique<LLMClient>(std::move(o.llmModel), std::move(o.llmBaseURL),
                                     std::chrono::seconds(o.llmTimeoutSeconds),
                                     std::move(o.llmServerCheck));
}

std::shared_ptr<const Pipeline> NewPipeline(PipelineOptions options) {
  return std::shared_ptr<const Pipeline>(new Pipeline(std::move(options)));
}

std::shared_ptr<const Pipeline> NewPipeline(bool regexEnabled, bool rulesEnabled, bool llmEnabled,
                                            std::string llmModel, std::string llmBaseURL,
                                            int llmTimeoutSeconds) {
  return NewPipeline(PipelineOptions{.regexEnabled = regexEnabled,
                                     .rulesEnabled = rulesEnabled,
                                     .llmEnabled = llmEnabled,
                                     .llmModel = std::move(llmModel),
                                     .llmBaseURL = std::move(llmBaseURL),
                                     .llmTimeoutSeconds = llmTimeoutSeconds});
}

AnalysisResult Pipeline::Analyze(std::string_view text, std::stop_token stop) const {
  PromptUser unknown;
  return AnalyzeFor(text, unknown, std::move(stop));
}

AnalysisResult Pipeline::AnalyzeFor(std::string_view text, PromptUser& user,
                                    std::stop_token stop) const {
  const Clock::time_point start = Clock::now();
  // The raw values the cheap layers matched, for masking what the model repeats of them; only
  // gathered when the model may be asked.
  std::vector<std::string> values;
  std::vector<std::string>* keep = llmEnabled_ && llm_ ? &values : nullptr;
  AnalysisResult result;
  auto done = [&]() -> AnalysisResult {
    result.AnalysisMS = millisSince(start);
    return std::move(result);
  };
  auto elapsed = [&] { return gofmt::Fixed(millisSince(start), 0); };

  if (regexEnabled_) {
    result.Layers.emplace_back("regex");
    result.Findings = regex_.Detect(text, keep);
    for (const auto& f : result.Findings) {
      if (f.Confidence >= kPatternBlockThreshold) {
        log::Printf("[pipeline] ENGELLE (regex) | {} | {}ms", f.Description, elapsed());
        result.IsBlocked = true;
        result.RiskScore = kPatternBlockScore;
        return done();
      }
    }
  }

  if (rulesEnabled_) {
    result.Layers.emplace_back("rules");
    std::vector<Finding> ruleFindings = rules_.Detect(text, keep);
    if (!ruleFindings.empty()) {
      const double highest = highestConfidence(ruleFindings);
      result.Findings.insert(result.Findings.end(), std::make_move_iterator(ruleFindings.begin()),
                             std::make_move_iterator(ruleFindings.end()));
      if (highest >= kRuleBlockThreshold) {
        log::Printf("[pipeline] ENGELLE (rules) | {}ms", elapsed());
        result.IsBlocked = true;
        result.RiskScore = highest;
        return done();
      }
    }
    // Nothing for the model to weigh: a clean text never costs a model call.
    if (result.Findings.empty()) return done();
  }

  if (llmEnabled_ && llm_) {
    result.Layers.emplace_back("llm");
    if (llm_->IsAvailable()) {
      const ModelQuery query{.promptUser = user.Key(), .findingValues = values};
      Result<LLMVerdict> verdict = llm_->Analyze(text, std::move(stop), query);
      if (verdict) {
        result.Findings.insert(result.Findings.end(),
                               std::make_move_iterator(verdict->Findings.begin()),
                               std::make_move_iterator(verdict->Findings.end()));
        log::Printf("[pipeline] LLM: blocked={} score={} | {}ms", gofmt::Bool(verdict->IsViolation),
                    gofmt::Fixed(verdict->Score, 2), elapsed());
        // The model's verdict stands alone, even against a rule score above the final threshold.
        result.IsBlocked = verdict->IsViolation;
        result.RiskScore = verdict->Score;
        return done();
      }
      log::Printf("[pipeline] LLM hata: {}", verdict.error().message());
    } else {
      log::Line("[pipeline] LLM hazır değil, kural skoru kullanılıyor.");
    }
  }

  const double score = highestConfidence(result.Findings);
  result.IsBlocked = score >= kFinalBlockThreshold;
  result.RiskScore = score;
  log::Printf("[pipeline] {} (kural skoru={}) | {}ms", result.IsBlocked ? "ENGELLE" : "TEMİZ",
              gofmt::Fixed(score, 2), elapsed());
  return done();
}

}  // namespace corvane::analyzer
