// The fast detectors against the plain algorithm on many generated texts full of near-misses:
// Turkish capitals with "İ" and "I", keywords of every rule in every case form and next to
// Turkish letters, digit runs that pass or fail their check digits, items split by spaces and
// hyphens, and random bytes. Any difference in findings, order, spans or masks fails.
//
// The number of texts is 100000 (CORVANE_DIFF_TEXTS overrides it); the seed is fixed. Long texts
// (where the set prefilters and the gate see much at once) are compared separately.
#include <gtest/gtest.h>

#include <algorithm>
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

// The enhanced profile on the same texts, with pieces its own rows look at spliced in: named
// people next to special-category words, keys, tokens, phone numbers in and out of digit runs,
// role and personal addresses, placeholders and real values.
TEST(DetectorDifferential, EnhancedFastEqualsReference) {
  const std::vector<std::string> pieces = {
      "Ayşe Demir",
      "MEHMET KOÇ",
      "Işık Kaya'nın",
      " diyabet tanısı",
      " gözaltına alındı",
      " Petrol-İş üyesi",
      " Kürt kökenli",
      " came out as gay",
      " BRCA1 heterozigot",
      " alevi ve oruç tutuyor",
      " komünist görüşlü",
      "Hasta: ",
      "patient: ",
      "-----BEGIN OPENSSH PRIVATE KEY-----",
      "LS0tLS1CRUdJTiBQUklWQVRFIEtFWS0tLS0t",
      "AKIAZ7QWERTY12345XYZ",
      "AKIAIOSFODNN7EXAMPLE",
      "ghp_pLIix6MEOLeMa61EqJomTEI1JEzO3joOj37H",
      "xoxb-2048-4096-AbCdEfGhIjKl",
      "sk_live_4eC39HqLyjWDarjtT1zdp7dc",
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N",
      "apiToken: 7f3kQ9zL2mX8vR4tW1",
      "password: ${DB_PASSWORD}",
      "şifre: Lale1905#",
      "sifre=changeme",
      "amqp://orders:Lale1905#@rabbit:5672/",
      "postgresql://app:${PW}@db/app",
      "0532 418 27 93",
      "0212 555 10 00",
      "1200532418279311",
      "+90 212 417 02 00",
      "+49 151 23456789",
      "kvkk@firma.com.tr",
      "ayse.kaya@firma.com.tr",
      "info2@example.com",
      "9792 1122 3344 5564",
      "3741 112223 33448",
      "4242 4242 4242 4242",
      "pasaport no: U12345678",
      "14.03.2017 doğumlu",
      "born on March 3, 1985",
      "DOB: 03/04/1979",
      "SECRET_KEY=<KEY>"};
  // A quarter of the texts: the reference runs each of the profile's 77 rows on every text, which
  // costs minutes in the Windows build under Wine; the spliced pieces make every text count.
  const size_t count = textCount() / 4;
  TextGenerator gen(0xE1A2);
  uint64_t state = 7;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<size_t>(state >> 33);
  };
  size_t withPatternFindings = 0, withRuleFindings = 0;
  for (size_t n = 0; n < count; ++n) {
    std::string text = gen.next();
    for (size_t k = next() % 3; k > 0; --k) {
      size_t at = text.empty() ? 0 : next() % (text.size() + 1);
      // Splice at a character boundary so that the text stays what a prompt would be.
      while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
      text.insert(at, pieces[next() % pieces.size()]);
    }
    const std::vector<Finding> patterns = RegexDetector(tables::Profile::Enhanced).Detect(text);
    ASSERT_EQ(patterns, reference::DetectPatterns(text, tables::Profile::Enhanced))
        << "text #" << n << ": " << testing::PrintToString(text);
    const std::vector<Finding> rules = RulesDetector(tables::Profile::Enhanced).Detect(text);
    ASSERT_EQ(rules, reference::DetectRules(text, tables::Profile::Enhanced))
        << "text #" << n << ": " << testing::PrintToString(text);
    withPatternFindings += !patterns.empty();
    withRuleFindings += !rules.empty();
  }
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
    const auto enhanced = tables::Profile::Enhanced;
    ASSERT_EQ(RegexDetector(enhanced).Detect(text), reference::DetectPatterns(text, enhanced))
        << "long text #" << n;
    ASSERT_EQ(RulesDetector(enhanced).Detect(text), reference::DetectRules(text, enhanced))
        << "long text #" << n;
  }
}

}  // namespace
}  // namespace corvane::analyzer
