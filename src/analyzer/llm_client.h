// Client of a local Ollama server: the third, costliest analysis layer. It asks the configured
// model whether a text may be sent to an AI service and turns its JSON verdict into findings.
//
// Thread safety: one client serves many proxy tasks at once. Analyze keeps no state; the
// availability probe result is cached once for the client's lifetime.
#pragma once

#include <chrono>
#include <memory>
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
  // One chat exchange within the client's timeout. On error nothing else is returned.
  Result<LLMVerdict> Analyze(std::string_view text);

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

// Turns the model's answer text into a verdict; never fails.
LLMVerdict parseResponse(std::string_view content);

}  // namespace corvane::analyzer
