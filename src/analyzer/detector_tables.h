// The fixed tables of the pattern layer (14 entries) and the rule layer (6 KVKK rules, then 11
// corporate rules), as source text. They are compiled once at start (compiled_tables.h) and never
// change; the order of each table is the order of the findings.
//
// These are the tables of the standard detection profile. The enhanced profile (Profile) is the
// same tables with some rows made stricter and further rows appended (enhanced_tables.cpp).
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace corvane::analyzer::tables {

// What a match must also pass to become a finding (entry_validators.h). The standard profile uses
// only None, TC and Luhn.
enum class Validator {
  None,
  TC,
  Luhn,
  CardNotTest,       // Luhn, and not a documented public test card number
  MobilePhone,       // a Turkish mobile number, not inside a longer digit run, not a dummy value
  ForeignPhone,      // not a Turkish number, not inside a longer digit run
  PersonalEmail,     // not a role or functional mailbox, not a documentation or KEP domain
  SecretValue,       // the value after the label is not a placeholder, reference or redaction
  SecretAssignment,  // SecretValue, and the value is long and mixed like a generated secret
  Credentials,       // a connection string carrying a real password
  AwsKeyId,          // not one of the documented example key ids
  Iban,              // ISO 13616 mod-97 check digits
};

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

enum class Profile { Standard, Enhanced };

// "standard" / "enhanced"; nullopt for anything else.
std::optional<Profile> ParseProfile(std::string_view name);
std::string_view ProfileName(Profile profile);

// Upper bounds of every profile's tables (the detectors keep fixed-size masks).
inline constexpr size_t kMaxPatterns = 64;
inline constexpr size_t kMaxRules = 64;

// One profile's tables, in finding order: pattern entries, and rules (KVKK and corporate rules of
// the standard profile first, then the profile's own).
struct Tables {
  std::vector<PatternEntry> patterns;
  std::vector<RuleEntry> rules;
  // Index for index with patterns and rules: what every match of the row contains (see
  // enhanced::Need), or empty when the set passes use the row's own expression.
  std::vector<std::string_view> patternNeeds;
  std::vector<std::string_view> ruleNeeds;
};

// Built on first use and never changed.
const Tables& TablesFor(Profile profile);

}  // namespace corvane::analyzer::tables

namespace corvane::analyzer::tables::enhanced {

// The enhanced profile's changes to the standard tables (enhanced_tables.cpp).
struct PatternChange {
  size_t row;  // position in kPatterns
  PatternEntry entry;
};
struct RuleChange {
  size_t row;  // position in rule(i) order
  RuleEntry entry;
};
extern const std::span<const PatternChange> kPatternChanges;
extern const std::span<const PatternEntry> kPatternAdditions;
extern const std::span<const RuleChange> kRuleChanges;
extern const std::span<const RuleEntry> kRuleAdditions;

// A part that every match of a row contains, looked for by the set passes that choose which rows
// to try, while the row's own expression still decides. A row that ties two things together
// across a stretch of text makes a set automaton that follows every such stretch of every row at
// once; on real text that automaton keeps outgrowing its memory and the passes crawl. The need of
// such a row is one of its two ends.
struct Need {
  std::string_view type;    // the row's finding type, which no other row of its table has
  std::string_view source;  // RE2 expression
};
extern const std::span<const Need> kPatternNeeds;
extern const std::span<const Need> kRuleNeeds;

}  // namespace corvane::analyzer::tables::enhanced
