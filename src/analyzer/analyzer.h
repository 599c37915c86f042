// What the inspection hook and the engine need of an analysis: one text in, one verdict out. The
// pipeline is the product's implementation; tests put a scripted analyzer in its place (for
// example one that blocks until released) without a model server.
#pragma once

#include <stop_token>
#include <string_view>

#include "analyzer/finding.h"
#include "analyzer/prompt_user.h"

namespace corvane::analyzer {

class Analyzer {
 public:
  virtual ~Analyzer() = default;
  // Never fails. Safe for concurrent calls. Raising `stop` cuts a running model call short; the
  // analysis then ends as it does when the model fails (the cheap layers' verdict stands).
  virtual AnalysisResult Analyze(std::string_view text, std::stop_token stop) const = 0;
  // The same for a prompt whose user is known to the caller: steps that depend on whose text it
  // is (which model server may read it) ask `user`. The default ignores it.
  virtual AnalysisResult AnalyzeFor(std::string_view text, PromptUser& user,
                                    std::stop_token stop) const {
    return Analyze(text, std::move(stop));
  }
  // False when no analysis can wait on anything (no model call): every verdict then costs only
  // the cheap layers' time, and a caller may ask for it where it must not block.
  virtual bool MayWait() const { return true; }
};

}  // namespace corvane::analyzer
