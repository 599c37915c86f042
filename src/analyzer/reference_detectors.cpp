#include "analyzer/reference_detectors.h"

#include <set>
#include <string>
#include <utility>

#include "analyzer/compiled_tables.h"
#include "analyzer/detector_tables.h"
#include "analyzer/entry_validators.h"
#include "analyzer/regex_detector.h"
#include "analyzer/rules_detector.h"
#include "common/utf8.h"

namespace corvane::analyzer::reference {
namespace {

struct Match {
  size_t start;
  size_t end;
};

// Go's FindAllStringIndex with no limit.
std::vector<Match> findAll(const RE2& re, std::string_view text) {
  std::vector<Match> matches;
  const re2::StringPiece whole(text.data(), text.size());
  size_t pos = 0;
  size_t prevEnd = std::string_view::npos;
  while (pos <= text.size()) {
    re2::StringPiece m;
    if (!re.Match(whole, pos, text.size(), RE2::UNANCHORED, &m, 1)) break;
    const size_t start = static_cast<size_t>(m.data() - text.data());
    const size_t end = start + m.size();
    bool accept = true;
    if (end == pos) {
      if (start == prevEnd) accept = false;
      const int width = pos < text.size() ? utf8::DecodeRune(text.substr(pos)).width : 0;
      pos = width > 0 ? pos + static_cast<size_t>(width) : text.size() + 1;
    } else {
      pos = end;
    }
    prevEnd = end;
    if (accept) matches.push_back({start, end});
  }
  return matches;
}

std::string digitsOf(std::string_view s) {
  std::string digits;
  for (char c : s) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits;
}

// Go's FindStringIndex: the leftmost match, as text.
bool findFirst(const RE2& re, std::string_view text, std::string_view& out) {
  re2::StringPiece m;
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, &m,
                1)) {
    return false;
  }
  out = std::string_view(m.data(), m.size());
  return true;
}

}  // namespace

std::vector<Finding> DetectPatterns(std::string_view text, tables::Profile profile) {
  const auto& compiled = detail::compiledTables(profile);
  const tables::Tables& source = tables::TablesFor(profile);
  std::vector<Finding> findings;
  std::set<std::pair<size_t, size_t>> seen;
  for (size_t i = 0; i < source.patterns.size(); ++i) {
    const tables::PatternEntry& entry = source.patterns[i];
    size_t found = 0;
    for (const Match& m : findAll(*compiled.patterns[i], text)) {
      if (found == kMaxFindingsPerEntry) break;
      if (seen.contains({m.start, m.end})) continue;
      const std::string_view matched = text.substr(m.start, m.end - m.start);
      if (entry.validator == tables::Validator::TC && !validateTC(digitsOf(matched))) continue;
      if (entry.validator == tables::Validator::Luhn && !validateLuhn(digitsOf(matched))) continue;
      if (entry.validator != tables::Validator::TC && entry.validator != tables::Validator::Luhn &&
          !AcceptsMatch(entry.validator, text, m.start, m.end)) {
        continue;
      }
      seen.insert({m.start, m.end});
      findings.push_back(Finding{std::string(entry.type), std::string(entry.description),
                                 maskValue(matched), entry.confidence, "regex"});
      ++found;
    }
  }
  return findings;
}

std::vector<Finding> DetectRules(std::string_view text, tables::Profile profile) {
  const auto& compiled = detail::compiledTables(profile);
  const tables::Tables& source = tables::TablesFor(profile);
  const std::string lower = turkishLower(text);
  std::string folded;
  bool haveFolded = false;
  std::vector<Finding> findings;
  for (size_t i = 0; i < source.rules.size(); ++i) {
    const RE2& re = *compiled.rules[i];
    std::string_view m;
    bool hit = findFirst(re, text, m) && !m.empty();
    if (!hit) hit = findFirst(re, lower, m) && !m.empty();
    if (!hit) {
      if (!haveFolded) {
        folded = asciiFold(lower);
        haveFolded = true;
      }
      hit = findFirst(detail::asciiPattern(profile, i), folded, m) && !m.empty();
    }
    if (!hit) continue;
    const tables::RuleEntry& rule = source.rules[i];
    findings.push_back(Finding{std::string(rule.findingType), std::string(rule.description),
                               maskValue(m), rule.confidence, "rules"});
  }
  return findings;
}

}  // namespace corvane::analyzer::reference
