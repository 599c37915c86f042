// The pattern layer: fixed regular expressions for structured personal data and credentials (14 in
// the standard profile, two of them backed by check-digit validators; the enhanced profile checks
// more of its matches, entry_validators.h). Matches are masked with maskValue, which the rule layer
// shares.
//
// Thread safety: Detect only reads program-wide tables compiled once at start.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analyzer/detector_tables.h"
#include "analyzer/finding.h"

namespace corvane::analyzer {

namespace detail {
struct CompiledTables;
}

class RegexDetector {
 public:
  // The standard profile's tables.
  RegexDetector();
  explicit RegexDetector(tables::Profile profile);

  // At most kMaxFindingsPerEntry findings per table entry: the first ones, in text order. When
  // `matched` is given, each finding's raw matched text is appended to it (for masking what a
  // model repeats; findings themselves never carry it).
  std::vector<Finding> Detect(std::string_view text,
                              std::vector<std::string>* matched = nullptr) const;

 private:
  const detail::CompiledTables* tables_;
};

// Bounds on what one text can cost. A prompt that names a hundred identity numbers is blocked by
// the first; further findings only grow the block event (1 MB of "12345678950-" would otherwise
// make 166,665 findings). Ordinary texts never come near either bound.
inline constexpr size_t kMaxFindingsPerEntry = 100;
// Longest masked value: a longer cleaned value shows its first two bytes, 60 "*" and its last two
// bytes, so its true length is hidden too.
inline constexpr size_t kMaxMaskedBytes = 64;

// Turkish identity number (TC Kimlik No) check digits.
bool validateTC(std::string_view digits);
// ISO/IEC 7812 Luhn check digit; true for the empty string.
bool validateLuhn(std::string_view digits);
// Spaces and hyphens removed; longer than 4 bytes: 2 bytes, "*" per middle byte (at most
// kMaxMaskedBytes - 4 of them), 2 bytes; otherwise "****".
std::string maskValue(std::string_view value);

}  // namespace corvane::analyzer
