// The fixed tables of the pattern layer (14 entries) and the rule layer (6 KVKK rules, then 11
// corporate rules), as source text. They are compiled once at start (compiled_tables.h) and never
// change; the order of each table is the order of the findings.
#pragma once

#include <array>
#include <string_view>

namespace corvane::analyzer::tables {

enum class Validator { None, TC, Luhn };

struct PatternEntry {
  std::string_view type;         // Finding.Type
  std::string_view description;  // Finding.Description
  std::string_view source;       // RE2 expression
  double confidence;
  Validator validator;
};

struct RuleEntry {
  std::string_view findingType;
  std::string_view description;
  std::string_view source;
  double confidence;
};

inline constexpr size_t kPatternCount = 14;
inline constexpr size_t kKvkkRuleCount = 6;
inline constexpr size_t kCorporateRuleCount = 11;
inline constexpr size_t kRuleCount = kKvkkRuleCount + kCorporateRuleCount;

extern const std::array<PatternEntry, kPatternCount> kPatterns;
extern const std::array<RuleEntry, kKvkkRuleCount> kKvkkRules;
extern const std::array<RuleEntry, kCorporateRuleCount> kCorporateRules;

// The 17 rules in evaluation order: KVKK first, corporate after.
const RuleEntry& rule(size_t index);

}  // namespace corvane::analyzer::tables
