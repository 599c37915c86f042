// What one analysis found, and the outcome of one analysis. Plain values passed from the pipeline
// to the inspection hook and, for blocks, on to the event hub.
#pragma once

#include <string>
#include <vector>

namespace corvane::analyzer {

struct Finding {
  std::string Type;         // machine key, e.g. "tc_kimlik_no"; "llm_<category>" for the model
  std::string Description;  // Turkish label shown to users
  std::string MaskedValue;  // masked matched text (maskValue); empty for model findings
  double Confidence = 0;    // 0..1
  std::string Source;       // "regex", "rules" or "llm"

  friend bool operator==(const Finding&, const Finding&) = default;
};

struct AnalysisResult {
  bool IsBlocked = false;
  double RiskScore = 0;
  std::vector<Finding> Findings;
  std::vector<std::string> Layers;  // subset of "regex", "rules", "llm", in that order
  double AnalysisMS = 0;            // whole microseconds / 1000

  friend bool operator==(const AnalysisResult&, const AnalysisResult&) = default;
};

}  // namespace corvane::analyzer
