// Text forms the rule layer matches on besides the text itself: the Turkish lower-casing and the
// ASCII folding (public in rules_detector.h), and the two combined in one pass, which is what the
// folded rule expressions run on.
#pragma once

#include <string>
#include <string_view>

namespace corvane::analyzer::detail {

// Turkish lower-casing of one character: "I" -> "ı", "İ" -> "i", otherwise the Unicode simple
// lower-case mapping.
char32_t turkishLowerRune(char32_t r);

struct FoldedLower {
  std::string text;           // asciiFold(turkishLower(input)), byte for byte
  bool lowerChanged = false;  // turkishLower(input) differs from input
};

// asciiFold(turkishLower(text)) without building the lowered text in between.
FoldedLower foldedTurkishLower(std::string_view text);

}  // namespace corvane::analyzer::detail
