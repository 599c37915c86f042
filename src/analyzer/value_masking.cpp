#include "analyzer/value_masking.h"

#include <algorithm>
#include <cstdint>

#include <utf8proc.h>

#include "analyzer/regex_detector.h"  // kMaxMaskedBytes
#include "analyzer/rules_detector.h"
#include "analyzer/turkish_text.h"
#include "common/utf8.h"

namespace corvane::analyzer {
namespace {

bool letterOrDigit(char32_t r) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// Left out of the comparison, as maskValue leaves them out of a value.
bool ignored(char32_t r) {
  return r == '-' || utf8::IsSpace(r);
}

struct Rune {
  size_t start = 0, end = 0;
  bool word = false;  // a letter or a digit
};

// A text in the compared form, each byte of which remembers the character it came from.
struct Folded {
  std::vector<Rune> runes;
  std::string text;
  std::vector<size_t> runeOf;  // per byte of `text`: index into `runes`
};

Folded fold(std::string_view s) {
  Folded f;
  size_t at = 0;
  while (at < s.size()) {
    const utf8::Decoded d = utf8::DecodeRune(s.substr(at));
    const size_t width = static_cast<size_t>(d.width);
    f.runes.push_back({.start = at, .end = at + width, .word = letterOrDigit(d.rune)});
    if (!ignored(d.rune)) {
      std::string lower;
      utf8::AppendRune(lower, detail::turkishLowerRune(d.rune));
      const std::string folded = asciiFold(lower);
      f.text += folded;
      f.runeOf.insert(f.runeOf.end(), folded.size(), f.runes.size() - 1);
    }
    at += width;
  }
  return f;
}

std::string_view capped(std::string_view s) {
  if (s.size() <= kMaxSoughtBytes) return s;
  size_t end = 0;
  while (end < s.size()) {
    const size_t width = static_cast<size_t>(utf8::DecodeRune(s.substr(end)).width);
    if (end + width > kMaxSoughtBytes) break;
    end += width;
  }
  return s.substr(0, end);
}

std::string_view trimmed(std::string_view s) {
  return utf8::TrimSpace(s);
}

// maskValue's shape counted in characters, so that a Turkish letter at either end is kept whole
// and the model's text stays valid UTF-8: spaces and hyphens left out, the first two and the last
// two characters kept, one "*" per character between (at most kMaxMaskedBytes - 4), "****" for
// four characters or fewer.
std::string maskChars(std::string_view value) {
  std::vector<std::string_view> chars;
  while (!value.empty()) {
    const utf8::Decoded d = utf8::DecodeRune(value);
    const size_t width = static_cast<size_t>(d.width);
    if (!ignored(d.rune)) chars.push_back(value.substr(0, width));
    value.remove_prefix(width);
  }
  if (chars.size() <= 4) return "****";
  std::string masked;
  masked.append(chars[0]).append(chars[1]);
  masked.append(std::min(chars.size(), kMaxMaskedBytes) - 4, '*');
  masked.append(chars[chars.size() - 2]).append(chars.back());
  return masked;
}

}  // namespace

std::vector<std::string> SoughtForms(std::span<const std::string> values) {
  std::vector<std::string> forms;
  auto add = [&forms](std::string_view form, size_t minChars) {
    form = trimmed(form);
    if (form.empty() || utf8::RuneCount(form) < minChars) return;
    const std::string_view cut = capped(form);
    if (std::find(forms.begin(), forms.end(), cut) == forms.end()) forms.emplace_back(cut);
  };
  for (const std::string& value : values) {
    add(value, 1);
    const size_t label = value.find_first_of(":=");
    if (label == std::string::npos) continue;
    std::string_view rest = std::string_view(value).substr(label + 1);
    while (!rest.empty()) {
      const size_t stop = rest.find_first_of(" \t\r\n:=;");
      add(rest.substr(0, stop), kMinSoughtPartChars);
      if (stop == std::string_view::npos) break;
      rest.remove_prefix(stop + 1);
    }
  }
  return forms;
}

std::vector<std::pair<size_t, size_t>> FindValueSpans(std::string_view text,
                                                      std::span<const std::string> forms) {
  std::vector<std::pair<size_t, size_t>> spans;
  if (forms.empty() || text.empty()) return spans;
  const Folded hay = fold(text);
  for (const std::string& form : forms) {
    const Folded needle = fold(form);
    if (needle.text.empty()) continue;
    // Whether the form's first and last compared characters are letters or digits.
    const bool wordStart = needle.runes[needle.runeOf.front()].word;
    const bool wordEnd = needle.runes[needle.runeOf.back()].word;
    for (size_t pos = hay.text.find(needle.text); pos != std::string::npos;
         pos = hay.text.find(needle.text, pos + 1)) {
      const size_t last = pos + needle.text.size() - 1;
      const size_t first = hay.runeOf[pos];
      const size_t final = hay.runeOf[last];
      // Whole characters only: a match may not begin or end inside one character's folded form.
      if (pos > 0 && hay.runeOf[pos - 1] == first) continue;
      if (last + 1 < hay.text.size() && hay.runeOf[last + 1] == final) continue;
      if (wordStart && first > 0 && hay.runes[first - 1].word) continue;
      if (wordEnd && final + 1 < hay.runes.size() && hay.runes[final + 1].word) continue;
      spans.emplace_back(hay.runes[first].start, hay.runes[final].end);
    }
  }
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<size_t, size_t>> merged;
  for (const auto& span : spans) {
    if (!merged.empty() && span.first < merged.back().second) {
      merged.back().second = std::max(merged.back().second, span.second);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

std::string MaskedForm(std::string_view value) {
  return maskChars(value);
}

std::string MaskFindingValues(std::string_view text, std::span<const std::string> values) {
  const std::vector<std::string> forms = SoughtForms(values);
  std::string out;
  size_t at = 0;
  for (const auto& [start, end] : FindValueSpans(text, forms)) {
    out.append(text.substr(at, start - at));
    out += MaskedForm(text.substr(start, end - start));
    at = end;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace corvane::analyzer
