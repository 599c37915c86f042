// The facts the fast rule layer relies on to skip work soundly, checked against the case tables
// of the linked libraries for every code point, plus the expression semantics the detectors take
// from RE2 (ASCII word boundaries, Unicode simple case folding without the Turkish pairs, invalid
// UTF-8 bytes that no atom matches).
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "analyzer/compiled_tables.h"
#include "analyzer/detector_tables.h"
#include "analyzer/rules_detector.h"
#include "analyzer/turkish_text.h"
#include "common/utf8.h"

namespace corvane::analyzer {
namespace {

std::string encode(char32_t r) {
  std::string s;
  utf8::AppendRune(s, r);
  return s;
}

bool asciiWord(std::string_view s) {
  if (s.size() != 1) return false;
  const char c = s[0];
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Every Unicode scalar value from U+0080 up, encoded one after another.
const std::string& allNonAscii() {
  static const std::string all = [] {
    std::string s;
    for (char32_t r = 0x80; r <= 0x10FFFF; ++r) {
      if (r < 0xD800 || r > 0xDFFF) utf8::AppendRune(s, r);
    }
    return s;
  }();
  return all;
}

// The characters of allNonAscii() (plus ASCII) that `re` matches as a whole.
std::vector<std::string> charactersMatching(const RE2& re) {
  std::vector<std::string> out;
  for (char32_t r = 0; r < 0x80; ++r) {
    if (RE2::FullMatch(encode(r), re)) out.push_back(encode(r));
  }
  const std::string& all = allNonAscii();
  re2::StringPiece input(all);
  re2::StringPiece m;
  size_t pos = 0;
  while (re.Match(input, pos, all.size(), RE2::UNANCHORED, &m, 1) && !m.empty()) {
    out.emplace_back(m.data(), m.size());
    pos = static_cast<size_t>(m.data() - all.data()) + m.size();
  }
  return out;
}

std::string folded(std::string_view c) {
  return detail::foldedTurkishLower(c).text;
}

TEST(RuleGateFacts, LoweringStaysInTheCaseFoldingClassExceptTurkishI) {
  for (char32_t r = 0; r <= 0x10FFFF; ++r) {
    if (r >= 0xD800 && r <= 0xDFFF) continue;
    const char32_t lower = detail::turkishLowerRune(r);
    ASSERT_EQ(detail::turkishLowerRune(lower), lower) << std::hex << static_cast<uint32_t>(r);
    if (lower == r || r == U'I' || r == U'İ') continue;
    const RE2 same("(?i)" + RE2::QuoteMeta(encode(r)));
    ASSERT_TRUE(RE2::FullMatch(encode(lower), same)) << std::hex << static_cast<uint32_t>(r);
  }
}

TEST(RuleGateFacts, OnlyFoldTargetsBecomeWordCharacters) {
  for (char32_t r = 0; r <= 0x10FFFF; ++r) {
    if (r >= 0xD800 && r <= 0xDFFF) continue;
    const std::string c = encode(r);
    const std::string lower = turkishLower(c);
    const std::string k = folded(c);
    if (r < 0x80) {
      ASSERT_EQ(k.size(), 1u);
      ASSERT_EQ(asciiWord(k), asciiWord(c));
      if (asciiWord(lower) != asciiWord(c)) {
        ASSERT_EQ(k, "i");  // "I" -> "ı" -> "i"
      }
      continue;
    }
    // A non-ASCII character never turns into ASCII punctuation, space or digit, and when it turns
    // into an ASCII letter, that letter is one of the fold targets.
    if (k.size() == 1) {
      ASSERT_NE(std::string_view("cgiosuk").find(k[0]), std::string_view::npos)
          << std::hex << static_cast<uint32_t>(r);
    }
    ASSERT_FALSE(asciiWord(c));
    if (!asciiWord(k)) {
      ASSERT_FALSE(asciiWord(lower));
    }
  }
}

TEST(RuleGateFacts, FoldedAtomsAcceptTheFoldedLoweringOfWhatTheOriginalAccepts) {
  std::vector<std::string> atoms;
  for (char c = 'a'; c <= 'z'; ++c) atoms.emplace_back(1, c);
  for (const char* t : {"ç", "ğ", "ı", "İ", "ö", "ş", "ü", "Ç", "Ğ", "Ö", "Ş", "Ü"}) {
    atoms.emplace_back(t);
  }
  atoms.emplace_back("\\w");
  for (const std::string& atom : atoms) {
    const RE2 original("(?i)" + atom);
    const RE2 foldedAtom("(?i)" + asciiFold(atom));
    for (const std::string& c : charactersMatching(original)) {
      EXPECT_TRUE(RE2::FullMatch(folded(c), foldedAtom)) << atom << " " << c;
    }
  }
}

TEST(RuleGateFacts, BoundaryKeepingLettersPairOnlyWithAscii) {
  const RE2 letters("(?i)[abdefhjlmnpqrtvwxyz0-9]");
  for (const std::string& c : charactersMatching(letters)) EXPECT_EQ(c.size(), 1u) << c;
}

TEST(RuleGate, Sources) {
  EXPECT_EQ(detail::ruleGateSource(tables::rule(16).source),
            "(?i)(?:is\\s+plani|(?:\\b|[cgiosuk])pazar\\s+stratejisi|"
            "(?:\\b|[cgiosuk])rekabet\\s+analizi|(?:\\b|[cgiosuk])roadmap(?:\\b|[cgiosuk])|"
            "(?:\\b|[cgiosuk])M&A(?:\\b|[cgiosuk])|satin\\s+alma(?:\\b|[cgiosuk])|"
            "(?:\\b|[cgiosuk])birlesme(?:\\b|[cgiosuk])|"
            "(?:\\b|[cgiosuk])devralma(?:\\b|[cgiosuk]))");
  EXPECT_EQ(detail::ruleGateSource(tables::rule(9).source),
            "(?i)(SECRET_KEY|DATABASE_URL|AWS_ACCESS|AWS_SECRET|PRIVATE_KEY|CLIENT_SECRET|"
            "AUTH_TOKEN|JWT_SECRET|STRIPE_|SENDGRID_)\\s*=\\s*\\S+");
  const std::string records = detail::ruleGateSource(tables::rule(13).source);
  EXPECT_TRUE(records.starts_with("(?is)(ad\\s*soyad|adi\\s*soyadi|isim|"));
  EXPECT_NE(records.find("|tel|"), std::string::npos);
  for (size_t i = 0; i < tables::kRuleCount; ++i) {
    EXPECT_TRUE(RE2(detail::ruleGateSource(tables::rule(i).source)).ok()) << i;
  }
}

// What the detectors take from RE2, including the places where it differs from what one might
// expect of a Unicode-aware engine.
TEST(ExpressionSemantics, Table) {
  struct Case {
    std::string pattern;
    std::string text;
    bool matches;
  } cases[] = {
      {"(?i)i", "I", true},
      {"(?i)i", "İ", false},  // dotted capital I folds only to itself
      {"(?i)i", "ı", false},  // and so does the dotless small i
      {"(?i)ı", "I", false},
      {"(?i)ş", "Ş", true},
      {"(?i)s", "ſ", true},             // long s is in the case-folding class of s
      {"(?i)k", "\u212A", true},        // and the Kelvin sign in that of k
      {"(?i)\\w", "ſ", true},           // \w folds too under (?i)
      {"\\w", "ş", false},              // \w is ASCII
      {"\\btanı\\b", "tanı x", false},  // "ı" is no word character: no boundary before the space
      {"\\btanı\\b", "tanıa", true},
      {"x\\b", "x\xff", true},
      {"a.b",
       "a\xff"
       "b",
       false},  // an invalid byte is matched by nothing ...
      {"a\\Sb",
       "a\xff"
       "b",
       false},
      {"a[^0-9\\n]b",
       "a\xff"
       "b",
       false},
      {"(?s)a.b",
       "a\xc0\x80"
       "b",
       false},
      {"a.b",
       "a\xed\xa0\x80"
       "b",
       true},  // ... but RE2 takes an encoded surrogate as one character
      {"a.b", std::string("a\0b", 3), true},
      {"\\s", "\v", false},
      {"\\s", "\f", true},
  };
  for (const Case& c : cases) {
    const RE2 re(c.pattern, detail::expressionOptions());
    ASSERT_TRUE(re.ok()) << c.pattern;
    EXPECT_EQ(RE2::PartialMatch(c.text, re), c.matches)
        << c.pattern << " on " << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace corvane::analyzer
