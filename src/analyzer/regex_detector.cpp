#include "analyzer/regex_detector.h"

#include <algorithm>
#include <set>
#include <utility>

#include "analyzer/compiled_tables.h"
#include "analyzer/detector_tables.h"
#include "analyzer/entry_validators.h"
#include "common/utf8.h"

namespace corvane::analyzer {

bool validateTC(std::string_view digits) {
  if (digits.size() != 11 || digits[0] == '0') return false;
  int d[11];
  for (size_t i = 0; i < 11; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return false;
    d[i] = digits[i] - '0';
  }
  const int a = 7 * (d[0] + d[2] + d[4] + d[6] + d[8]) - (d[1] + d[3] + d[5] + d[7]);
  if (a % 10 != d[9]) return false;  // truncating remainder: negative for a negative a
  int sum = 0;
  for (size_t i = 0; i < 10; ++i) sum += d[i];
  return sum % 10 == d[10];
}

bool validateLuhn(std::string_view digits) {
  const size_t parity = digits.size() % 2;
  int sum = 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return false;
    int d = digits[i] - '0';
    if (i % 2 == parity) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  return sum % 10 == 0;
}

std::string maskValue(std::string_view value) {
  // Only the cleaned length and its first and last two bytes matter; no copy of a long value.
  size_t length = 0;
  char head[2] = {}, tail[2] = {};
  for (char c : value) {
    if (c == ' ' || c == '-') continue;
    if (length < 2) head[length] = c;
    tail[0] = tail[1];
    tail[1] = c;
    ++length;
  }
  if (length <= 4) return "****";
  std::string masked(head, 2);
  masked.append(std::min(length, kMaxMaskedBytes) - 4, '*');
  masked.append(tail, 2);
  return masked;
}

namespace {

using SpanSet = std::set<std::pair<size_t, size_t>>;

// All successive non-overlapping matches of one entry, left to right (after an empty match the
// search moves on by one character, and an empty match right after the previous match is
// ignored), up to kMaxFindingsPerEntry findings. A match the validator rejects still consumes its
// text.
void scanEntry(const detail::CompiledTables& t, size_t entry, std::string_view text, SpanSet& seen,
               std::vector<Finding>& out, std::vector<std::string>* matchedValues) {
  const tables::PatternEntry& e = t.source->patterns[entry];
  const RE2& re = *t.patterns[entry];
  size_t pos = 0;
  size_t prevEnd = std::string_view::npos;
  size_t found = 0;
  while (pos <= text.size() && found < kMaxFindingsPerEntry) {
    detail::Span m;
    if (!detail::firstMatch(re, text, pos, m)) break;
    bool accept = true;
    if (m.end == pos) {
      if (m.start == prevEnd) accept = false;
      pos += pos < text.size() ? static_cast<size_t>(utf8::DecodeRune(text.substr(pos)).width) : 1;
    } else {
      pos = m.end;
    }
    prevEnd = m.end;
    if (!accept) continue;
    if (seen.contains({m.start, m.end})) continue;
    const std::string_view matched = text.substr(m.start, m.end - m.start);
    if (!AcceptsMatch(e.validator, text, m.start, m.end)) continue;
    seen.insert({m.start, m.end});
    out.push_back(Finding{std::string(e.type), std::string(e.description), maskValue(matched),
                          e.confidence, "regex"});
    if (matchedValues) matchedValues->emplace_back(matched);
    ++found;
  }
}

}  // namespace

RegexDetector::RegexDetector() : RegexDetector(tables::Profile::Standard) {}

RegexDetector::RegexDetector(tables::Profile profile) : tables_(&detail::compiledTables(profile)) {}

std::vector<Finding> RegexDetector::Detect(std::string_view text,
                                           std::vector<std::string>* matched) const {
  // One pass of the set tells which entries match at all; most texts need no further scan.
  const detail::PatternMask candidates =
      detail::matchSet<tables::kMaxPatterns>(*tables_->patternSet, text);
  std::vector<Finding> findings;
  if (candidates.none()) return findings;
  SpanSet seen;
  for (size_t i = 0; i < tables_->patterns.size(); ++i) {
    if (candidates.test(i)) scanEntry(*tables_, i, text, seen, findings, matched);
  }
  return findings;
}

}  // namespace corvane::analyzer
