// The rule layer: 17 keyword rules (KVKK special categories, then corporate secrets), each tried on
// the text, on its Turkish lower-casing, and with its ASCII-folded variant on the folded lower
// text. At most one finding per rule, in rule order.
//
// Thread safety: Detect reads program-wide tables; the cache of folded expressions has its own
// lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analyzer/finding.h"

namespace corvane::analyzer {

class RulesDetector {
 public:
  std::vector<Finding> Detect(std::string_view text) const;
};

// Unicode simple lower-casing per character, except "I" -> "ı" and "İ" -> "i".
std::string turkishLower(std::string_view text);
// The 12 Turkish letters replaced by their ASCII forms, in one left-to-right pass.
std::string asciiFold(std::string_view text);

}  // namespace corvane::analyzer
