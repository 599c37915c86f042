// Every match of a pattern entry must start with a match of the entry's lead expression no
// longer than the lead window allows, and be no longer than the entry's length bound for the
// text: the pattern layer skips the blocks of a long text where no lead occurs and searches the
// others only as far as a match can reach.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <memory>
#include <string>
#include <vector>

#include "analyzer/compiled_tables.h"
#include "analyzer/detector_tables.h"
#include "analyzer/pattern_locator.h"
#include "text_generator.h"

namespace corvane::analyzer {
namespace {

TEST(PatternLeads, EveryMatchStartsWithItsLeadAndStaysWithinItsBound) {
  RE2::Options longest = detail::expressionOptions();
  longest.set_longest_match(true);
  std::vector<std::unique_ptr<RE2>> leads, longestMatch;
  for (size_t e = 0; e < tables::kPatternCount; ++e) {
    const std::string_view source = detail::patternLeadSource(e);
    leads.push_back(source.empty()
                        ? nullptr
                        : std::make_unique<RE2>(re2::StringPiece(source.data(), source.size()),
                                                detail::expressionOptions()));
    longestMatch.push_back(std::make_unique<RE2>(
        re2::StringPiece(tables::kPatterns[e].source.data(), tables::kPatterns[e].source.size()),
        longest));
    ASSERT_TRUE(!leads.back() || leads.back()->ok()) << e;
  }
  testgen::TextGenerator gen(0x1EAD);
  size_t checked = 0;
  for (int n = 0; n < 3000; ++n) {
    const std::string text = gen.next();
    const re2::StringPiece whole(text);
    for (size_t e = 0; e < tables::kPatternCount; ++e) {
      const size_t bound = detail::PatternLocator::maxMatchLength(e, text);
      // Every position where a match of the entry starts, not only those of one scan.
      for (size_t start = 0; start < text.size(); ++start) {
        re2::StringPiece m;
        if (!longestMatch[e]->Match(whole, start, text.size(), RE2::ANCHOR_START, &m, 1)) continue;
        ASSERT_LE(m.size(), bound) << "entry " << e + 1 << " in " << testing::PrintToString(text);
        ++checked;
        if (!leads[e]) continue;  // e-mail: located by its "@"
        re2::StringPiece l;
        ASSERT_TRUE(leads[e]->Match(whole, start, text.size(), RE2::ANCHOR_START, &l, 1))
            << "entry " << e + 1 << " at " << start << " in " << testing::PrintToString(text);
        ASSERT_LE(l.size(), detail::kMaxPatternLeadBytes);
      }
    }
  }
  EXPECT_GT(checked, 1000u);
}

}  // namespace
}  // namespace corvane::analyzer
