// The two detectors exactly as their algorithms read, without any shortcut: every pattern entry
// scanned over the whole text, every rule tried on the text, its lowering and its folded
// lowering in turn, within the same bounds (kMaxFindingsPerEntry, maskValue's length). Slow on
// purpose; the fast detectors must give the very same findings, and the test suite, the fuzz
// target and the benchmark compare them.
#pragma once

#include <string_view>
#include <vector>

#include "analyzer/detector_tables.h"
#include "analyzer/finding.h"

namespace corvane::analyzer::reference {

std::vector<Finding> DetectPatterns(std::string_view text,
                                    tables::Profile profile = tables::Profile::Standard);
std::vector<Finding> DetectRules(std::string_view text,
                                 tables::Profile profile = tables::Profile::Standard);

}  // namespace corvane::analyzer::reference
