// The rule layer: keyword rules (17 in the standard profile: KVKK special categories, then
// corporate secrets; the enhanced profile adds its own after them), each tried on the text, on its
// Turkish lower-casing, and with its ASCII-folded variant on the folded lower text. At most one
// finding per rule, in rule order.
//
// Thread safety: Detect reads program-wide tables; the cache of folded expressions has its own
// lock.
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

class RulesDetector {
 public:
  // The standard profile's rules.
  RulesDetector();
  explicit RulesDetector(tables::Profile profile);

  // `matched` as for RegexDetector::Detect; a rule's matched text is taken from the form of the
  // text it matched on (lowered or folded).
  std::vector<Finding> Detect(std::string_view text,
                              std::vector<std::string>* matched = nullptr) const;

 private:
  const detail::CompiledTables* tables_;
};

// Unicode simple lower-casing per character, except "I" -> "ı" and "İ" -> "i".
std::string turkishLower(std::string_view text);
// The 12 Turkish letters replaced by their ASCII forms, in one left-to-right pass.
std::string asciiFold(std::string_view text);

}  // namespace corvane::analyzer
