// Client of a local Ollama server: the third, costliest analysis layer. It asks the configured
// model whether a text may be sent to an AI service and turns its JSON verdict into findings.
// Before a prompt goes out on a new connection, the server's owner is checked
// (model_server_trust.h); a server that may not read it fails the call.
//
// Thread safety: one client serves many proxy tasks at once. Analyze keeps no state; the
// availability probe result is cached once for the client's lifetime.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/finding.h"
#include "analyzer/model_server_trust.h"
#include "common/error.h"

namespace corvane::analyzer {

// What a chat call knows of its prompt besides the text.
struct ModelQuery {
  // Whose prompt it is (platform::ProcessUser's key), "" when unknown: a server run by a plain
  // user may read only that user's prompts.
  std::string_view promptUser{};
  // The values the cheap layers matched in the text, raw: never shown again in the verdict's
  // texts, however the model repeats them (MaskFindingValues).
  std::span<const std::string> findingValues{};
};

struct LLMVerdict {
  bool IsViolation = false;
  std::vector<Finding> Findings;
  double Score = 0;
};

class LLMClient {
 public:
  LLMClient(std::string model, std::string baseURL, std::chrono::seconds timeout,
            ModelServerCheck check = {});
  ~LLMClient();
  LLMClient(const LLMClient&) = delete;
  LLMClient& operator=(const LLMClient&) = delete;

  // True when the server answers the 3-second probe and lists a model matching `model`; the first
  // answer is cached for the client's lifetime. The probe carries no prompt, so its server is not
  // checked.
  bool IsAvailable();
  // One chat exchange within the client's timeout; raising `stop` ends it at once with an error
  // that wraps net::ErrCanceled(), and a server that may not read the prompt ends it before
  // anything is sent, with an error that wraps ErrModelServerRefused(). On error nothing else is
  // returned.
  Result<LLMVerdict> Analyze(std::string_view text, std::stop_token stop = {},
                             const ModelQuery& query = {});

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
// `findingValues` as in ModelQuery.
LLMVerdict parseResponse(std::string_view content, std::span<const std::string> findingValues = {});

inline constexpr size_t kMaxCategories = 16;
inline constexpr size_t kMaxCategoryChars = 40;
inline constexpr size_t kMaxReasonChars = 200;
inline constexpr size_t kMinMaskedDigits = 6;

// Model-written text made fit for block events, pop-ups and log lines: control characters (C0,
// DEL, C1, U+2028, U+2029) become spaces, invalid UTF-8 becomes U+FFFD, every finding value of
// `findingValues` is masked where it appears (MaskFindingValues), every run of at least
// kMinMaskedDigits ASCII digits (single spaces, hyphens, dots or slashes between them allowed)
// keeps its first two and last two digits and shows "*" for the others (so an identity number the
// model repeats is masked as the pattern layer masks it), and text longer than `maxChars`
// characters is cut between characters and ends in "…".
std::string CleanModelText(std::string_view text, size_t maxChars,
                           std::span<const std::string> findingValues = {});

}  // namespace corvane::analyzer
