// The fast detectors against the plain algorithm on many generated texts full of near-misses:
// Turkish capitals with "İ" and "I", keywords of every rule in every case form and next to
// Turkish letters, digit runs that pass or fail their check digits, items split by spaces and
// hyphens, and random bytes. Any difference in findings, order, spans or masks fails.
//
// The number of texts is 100000 (CORVANE_DIFF_TEXTS overrides it); the seed is fixed. Long texts
// (where the set prefilters and the gate see much at once) are compared separately.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "analyzer/detector_tables.h"
#include "analyzer/reference_detectors.h"
#include "analyzer/regex_detector.h"
#include "analyzer/rules_detector.h"
#include "text_generator.h"

namespace corvane::analyzer {
namespace {

using testgen::TextGenerator;

size_t textCount() {
  if (const char* env = std::getenv("CORVANE_DIFF_TEXTS")) return std::strtoul(env, nullptr, 10);
  return 100000;
}

TEST(DetectorDifferential, FastEqualsReference) {
  const size_t count = textCount();
  TextGenerator gen(0xC0FFEE);
  const auto start = std::chrono::steady_clock::now();
  size_t withPatternFindings = 0, withRuleFindings = 0, bytes = 0;
  for (size_t n = 0; n < count; ++n) {
    const std::string text = gen.next();
    bytes += text.size();
    const std::vector<Finding> patterns = RegexDetector{}.Detect(text);
    ASSERT_EQ(patterns, reference::DetectPatterns(text))
        << "text #" << n << ": " << testing::PrintToString(text);
    const std::vector<Finding> rules = RulesDetector{}.Detect(text);
    ASSERT_EQ(rules, reference::DetectRules(text))
        << "text #" << n << ": " << testing::PrintToString(text);
    withPatternFindings += !patterns.empty();
    withRuleFindings += !rules.empty();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "[ differential ] %zu texts, %zu bytes, %zu with pattern findings, %zu with rule "
      "findings, %.1f s\n",
      count, bytes, withPatternFindings, withRuleFindings, seconds);
  // A generator that stopped producing hits would make the comparison meaningless.
  EXPECT_GT(withPatternFindings, count / 10);
  EXPECT_GT(withRuleFindings, count / 10);
}

// Texts of 40 to 200 KiB made of generated pieces with long stretches of plain prose between
// them, and some long runs without whitespace.
TEST(DetectorDifferential, LongTextsFastEqualsReference) {
  TextGenerator gen(0x5EED);
  const std::string prose =
      "Merhaba, yarın sabah İstanbul ofisinde toplantı var. I think the build is fine now. ";
  uint64_t state = 1;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<size_t>(state >> 33);
  };
  for (int n = 0; n < 60; ++n) {
    std::string text;
    const size_t size = 40000 + next() % 160000;
    while (text.size() < size) {
      if (n % 10 == 9 && next() % 8 == 0) {
        // A long run without whitespace: one long key match.
        text += "sk-";
        for (size_t i = 0; i < 12000; ++i) text.push_back("abcXYZ0189_-/+="[next() % 15]);
      } else if (next() % 4 == 0) {
        text += gen.next();
      } else {
        const size_t repeat = 1 + next() % 80;
        for (size_t i = 0; i < repeat; ++i) text += prose;
      }
    }
    ASSERT_EQ(RegexDetector{}.Detect(text), reference::DetectPatterns(text)) << "long text #" << n;
    ASSERT_EQ(RulesDetector{}.Detect(text), reference::DetectRules(text)) << "long text #" << n;
  }
}

}  // namespace
}  // namespace corvane::analyzer
