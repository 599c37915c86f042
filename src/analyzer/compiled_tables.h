// The pattern and rule expressions compiled once at program start, with the rule layer's
// ASCII-folded variants (asciiPattern) and the RE2::Set prefilters that let a detector skip every
// expression that cannot match.
//
// Thread safety: everything here is read-only after start, so no lock is taken on the hot path.
// RE2 objects are safe for concurrent matching.
#pragma once

#include <re2/re2.h>
#include <re2/set.h>

#include <array>
#include <bitset>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/detector_tables.h"

namespace corvane::analyzer::detail {

using PatternMask = std::bitset<tables::kMaxPatterns>;
using RuleMask = std::bitset<tables::kMaxRules>;

struct CompiledTables {
  const tables::Tables* source = nullptr;  // the profile's tables, index for index
  std::vector<std::unique_ptr<const RE2>> patterns;
  std::vector<std::unique_ptr<const RE2>> rules;
  // rules[i] compiled from the ASCII folding of its source.
  std::vector<std::unique_ptr<const RE2>> foldedRules;

  // Which pattern entries match anywhere in a text: exact, except for a row with a need
  // (tables::enhanced::Need), which it names when its need matches.
  std::unique_ptr<RE2::Set> patternSet;
  // Which rules match anywhere in a text or in its lowered form: exact, except for a rule with a
  // need (tables::enhanced::Need), which it names when its need matches.
  std::unique_ptr<RE2::Set> ruleSet;
  // Which folded rules match anywhere in the folded lowered text (exact, with the same exception).
  std::unique_ptr<RE2::Set> foldedRuleSet;
  // Run on the folded lowered text: a rule outside the answer matches in none of its three tries
  // (sound, not exact; see ruleGateSource).
  std::unique_ptr<RE2::Set> ruleGate;
};

// Built on first use; a namespace-scope initialiser makes that first use happen at program start
// for the standard profile; the enhanced profile's tables are compiled when a detector for it is
// first made. A table expression that does not compile stops the program.
const CompiledTables& compiledTables(tables::Profile profile);
inline const CompiledTables& compiledTables() {
  return compiledTables(tables::Profile::Standard);
}

// The options of every table expression: UTF-8, leftmost-first, no logging of DFA fallbacks.
RE2::Options expressionOptions();

// The folded variant of rule `rule` (0-based): the expression compiled from asciiFold of its
// source, compiled at start with the other tables.
inline const RE2& asciiPattern(size_t rule) {
  return *compiledTables().foldedRules[rule];
}
inline const RE2& asciiPattern(tables::Profile profile, size_t rule) {
  return *compiledTables(profile).foldedRules[rule];
}

// The gate expression of a rule source: case-insensitive, folded, with its word boundaries
// relaxed so that any match of the rule on a text, on its Turkish lowering or (folded) on the
// folded lowering implies a match of the gate on the folded lowering.
std::string ruleGateSource(std::string_view ruleSource);

// Indices of the set's expressions that match somewhere in `text`; every index when the engine
// could not tell (its DFA ran out of memory), so the answer never hides a match.
template <size_t N>
std::bitset<N> matchSet(const RE2::Set& set, std::string_view text) {
  std::vector<int> hits;
  RE2::Set::ErrorInfo info{};
  std::bitset<N> mask;
  if (!set.Match(re2::StringPiece(text.data(), text.size()), &hits, &info)) {
    if (info.kind != RE2::Set::kNoError) mask.set();
    return mask;
  }
  for (int i : hits) mask.set(static_cast<size_t>(i));
  return mask;
}

// The leftmost match of `re` in `text` (byte span), if any.
struct Span {
  size_t start = 0;
  size_t end = 0;
};
bool firstMatch(const RE2& re, std::string_view text, size_t from, Span& out);
// The same within [from, to); the bytes around that range still count for word boundaries.
bool firstMatch(const RE2& re, std::string_view text, size_t from, size_t to, Span& out);

}  // namespace corvane::analyzer::detail
