#include "analyzer/turkish_text.h"

#include <utf8proc.h>

#include <array>

#include "analyzer/rules_detector.h"
#include "common/utf8.h"

namespace corvane::analyzer {
namespace {

// Invalid UTF-8 bytes are copied through unchanged, one at a time; a valid character is decoded
// whole. A byte that cannot start a character never combines with its neighbours.
bool isInvalid(const utf8::Decoded& d) {
  return d.rune == utf8::kRuneError && d.width == 1;
}

// The ASCII form of the 12 Turkish letters of the folding table; 0 for any other character.
char foldedTurkishLetter(char32_t r) {
  switch (r) {
    case U'ç':
    case U'Ç':
      return 'c';
    case U'ğ':
    case U'Ğ':
      return 'g';
    case U'ı':
    case U'İ':
      return 'i';
    case U'ö':
    case U'Ö':
      return 'o';
    case U'ş':
    case U'Ş':
      return 's';
    case U'ü':
    case U'Ü':
      return 'u';
    default:
      return 0;
  }
}

char asciiLowerByte(unsigned char b) {
  return (b >= 'A' && b <= 'Z') ? static_cast<char>(b + ('a' - 'A')) : static_cast<char>(b);
}

}  // namespace

namespace detail {

char32_t turkishLowerRune(char32_t r) {
  if (r == U'I') return U'ı';
  if (r == U'İ') return U'i';
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

FoldedLower foldedTurkishLower(std::string_view text) {
  FoldedLower out;
  out.text.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // "I" lowers to "ı", which folds to "i": the same byte as the plain ASCII lower-casing.
      const char l = asciiLowerByte(b);
      out.lowerChanged |= l != static_cast<char>(b);
      out.text.push_back(l);
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::DecodeRune(text.substr(i));
    if (isInvalid(d)) {
      out.text.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const char32_t lower = turkishLowerRune(d.rune);
    out.lowerChanged |= lower != d.rune;
    if (const char folded = foldedTurkishLetter(lower)) {
      out.text.push_back(folded);
    } else if (lower == d.rune) {
      out.text.append(text.substr(i, d.width));
    } else {
      utf8::AppendRune(out.text, lower);
    }
    i += d.width;
  }
  return out;
}

}  // namespace detail

std::string turkishLower(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b == 'I') {
        out.append("ı");
      } else {
        out.push_back(asciiLowerByte(b));
      }
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::DecodeRune(text.substr(i));
    if (isInvalid(d)) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const char32_t lower = detail::turkishLowerRune(d.rune);
    if (lower == d.rune) {
      out.append(text.substr(i, d.width));
    } else {
      utf8::AppendRune(out, lower);
    }
    i += d.width;
  }
  return out;
}

std::string asciiFold(std::string_view text) {
  // Every pair of the table is a two-byte UTF-8 sequence whose first byte is 0xC3, 0xC4 or 0xC5;
  // such a byte always starts a character, so a byte-wise pass replaces exactly whole letters.
  static constexpr std::array<std::pair<std::string_view, char>, 12> kPairs = {{
      {"ç", 'c'},
      {"Ç", 'c'},
      {"ğ", 'g'},
      {"Ğ", 'g'},
      {"ı", 'i'},
      {"İ", 'i'},
      {"ö", 'o'},
      {"Ö", 'o'},
      {"ş", 's'},
      {"Ş", 's'},
      {"ü", 'u'},
      {"Ü", 'u'},
  }};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0xC3 && b <= 0xC5 && i + 1 < text.size()) {
      const std::string_view two = text.substr(i, 2);
      char replacement = 0;
      for (const auto& [from, to] : kPairs) {
        if (two == from) {
          replacement = to;
          break;
        }
      }
      if (replacement) {
        out.push_back(replacement);
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<char>(b));
    ++i;
  }
  return out;
}

}  // namespace corvane::analyzer
