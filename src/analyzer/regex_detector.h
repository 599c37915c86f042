// The pattern layer: 14 fixed regular expressions for structured personal data and credentials,
// two of them backed by check-digit validators. Matches are masked with maskValue, which the rule
// layer shares.
//
// Thread safety: Detect only reads program-wide tables compiled once at start.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analyzer/finding.h"

namespace corvane::analyzer {

class RegexDetector {
 public:
  std::vector<Finding> Detect(std::string_view text) const;
};

// Turkish identity number (TC Kimlik No) check digits.
bool validateTC(std::string_view digits);
// ISO/IEC 7812 Luhn check digit; true for the empty string.
bool validateLuhn(std::string_view digits);
// Spaces and hyphens removed; longer than 4 bytes: 2 bytes, "*" per middle byte, 2 bytes;
// otherwise "****".
std::string maskValue(std::string_view value);

}  // namespace corvane::analyzer
