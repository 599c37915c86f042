#include "analyzer/rules_detector.h"

#include <array>
#include <optional>

#include "analyzer/compiled_tables.h"
#include "analyzer/detector_tables.h"
#include "analyzer/regex_detector.h"
#include "analyzer/turkish_text.h"

namespace corvane::analyzer {
namespace {

using detail::RuleMask;

struct Tries {
  std::array<std::optional<Finding>, tables::kMaxRules> found;
  std::array<std::string, tables::kMaxRules> matched;  // only when asked for
  RuleMask pending;                                    // rules that may still match in a later try
};

// One try for every pending rule on one form of the text. With several rules pending, one pass of
// the set over this form first drops those that cannot match here.
template <typename ExpressionOf>
void runTry(const detail::CompiledTables& t, Tries& tries, std::string_view form,
            const RE2::Set& set, bool keepMatched, ExpressionOf expressionOf) {
  RuleMask candidates = tries.pending;
  if (candidates.count() > 1) candidates &= detail::matchSet<tables::kMaxRules>(set, form);
  for (size_t i = 0; i < t.rules.size(); ++i) {
    if (!candidates.test(i)) continue;
    detail::Span m;
    if (!detail::firstMatch(expressionOf(i), form, 0, m) || m.end == m.start) continue;
    const tables::RuleEntry& rule = t.source->rules[i];
    tries.found[i] =
        Finding{std::string(rule.findingType), std::string(rule.description),
                maskValue(form.substr(m.start, m.end - m.start)), rule.confidence, "rules"};
    if (keepMatched) tries.matched[i] = form.substr(m.start, m.end - m.start);
    tries.pending.reset(i);
  }
}

}  // namespace

RulesDetector::RulesDetector() : RulesDetector(tables::Profile::Standard) {}

RulesDetector::RulesDetector(tables::Profile profile) : tables_(&detail::compiledTables(profile)) {}

std::vector<Finding> RulesDetector::Detect(std::string_view text,
                                           std::vector<std::string>* matched) const {
  const detail::CompiledTables& t = *tables_;
  // The folded lowered text is needed by the gate and by the third try; the gate answers for all
  // three tries of every rule in one pass, so a clean text costs that pass and nothing more.
  const detail::FoldedLower folded = detail::foldedTurkishLower(text);
  Tries tries;
  tries.pending = detail::matchSet<tables::kMaxRules>(*t.ruleGate, folded.text);
  // A set that could not tell marks every bit; only the profile's own rules exist.
  for (size_t i = t.rules.size(); i < tables::kMaxRules; ++i) tries.pending.reset(i);
  if (tries.pending.none()) return {};

  auto rule = [&](size_t i) -> const RE2& { return *t.rules[i]; };
  const bool keep = matched != nullptr;
  runTry(t, tries, text, *t.ruleSet, keep, rule);
  // When lowering changes nothing, the second try repeats the first one exactly.
  if (tries.pending.any() && folded.lowerChanged) {
    const std::string lower = turkishLower(text);
    runTry(t, tries, lower, *t.ruleSet, keep, rule);
  }
  if (tries.pending.any()) {
    runTry(t, tries, folded.text, *t.foldedRuleSet, keep,
           [&](size_t i) -> const RE2& { return *t.foldedRules[i]; });
  }

  std::vector<Finding> findings;
  for (size_t i = 0; i < tries.found.size(); ++i) {
    if (!tries.found[i]) continue;
    findings.push_back(std::move(*tries.found[i]));
    if (matched) matched->push_back(std::move(tries.matched[i]));
  }
  return findings;
}

}  // namespace corvane::analyzer
