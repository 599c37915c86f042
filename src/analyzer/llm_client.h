// Client of a local Ollama server: the third, costliest analysis layer. It asks the configured
// model whether a text may be sent to an AI service and turns its JSON verdict into findings.
//
// Thread safety: one client serves many proxy tasks at once. Analyze keeps no state; the
// availability probe result is cached once for the client's lifetime.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/finding.h"
#include "common/error.h"

namespace corvane::analyzer {

struct LLMVerdict {
  bool IsViolation = false;
  std::vector<Finding> Findings;
  double Score = 0;
};

class LLMClient {
 public:
  LLMClient(std::string model, std::string baseURL, std::chrono::seconds timeout);
  ~LLMClient();
  LLMClient(const LLMClient&) = delete;
  LLMClient& operator=(const LLMClient&) = delete;

  // True when the server answers the 3-second probe and lists a model matching `model`; the first
  // answer is cached for the client's lifetime.
  bool IsAvailable();
  // One chat exchange within the client's timeout; raising `stop` ends it at once with an error
  // that wraps net::ErrCanceled(). On error nothing else is returned.
  Result<LLMVerdict> Analyze(std::string_view text, std::stop_token stop = {});

  const std::string& model() const { return model_; }
  const std::string& baseURL() const { return baseURL_; }
  std::chrono::seconds timeout() const { return timeout_; }

 private:
  struct Impl;
  std::string model_;
  std::string baseURL_;
  std::chrono::seconds timeout_;
  std::unique_ptr<Impl> impl_;
};

// Turns the model's answer text into a verdict; never fails. The model's words are not trusted:
// the score is pulled into [0, 1], categories are de-duplicated and at most kMaxCategories become
// findings (a strict category anywhere in the list still makes the verdict a violation), and
// categories and reason pass through CleanModelText.
LLMVerdict parseResponse(std::string_view content);

inline constexpr size_t kMaxCategories = 16;
inline constexpr size_t kMaxCategoryChars = 40;
inline constexpr size_t kMaxReasonChars = 200;
inline constexpr size_t kMinMaskedDigits = 6;

// Model-written text made fit for block events, pop-ups and log lines: control characters (C0,
// DEL, C1, U+2028, U+2029) become spaces, invalid UTF-8 becomes U+FFFD, every run of at least
// kMinMaskedDigits ASCII digits (single spaces, hyphens, dots or slashes between them allowed)
// keeps its first two and last two digits and shows "*" for the others (so an identity number the
// model repeats is masked as the pattern layer masks it), and text longer than `maxChars`
// characters is cut between characters and ends in "…".
std::string CleanModelText(std::string_view text, size_t maxChars);

}  // namespace corvane::analyzer
