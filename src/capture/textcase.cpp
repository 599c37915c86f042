#include "capture/textcase.h"

#include <utf8proc.h>

#include "common/utf8.h"

namespace corvane::capture {

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool ascii = true;
  for (unsigned char c : s) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    for (char c : s) out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
    return out;
  }
  while (!s.empty()) {
    utf8::Decoded d = utf8::DecodeRune(s);
    char32_t r = d.rune;
    if (r != utf8::kRuneError) r = static_cast<char32_t>(utf8proc_tolower(static_cast<int32_t>(r)));
    utf8::AppendRune(out, r);
    s.remove_prefix(static_cast<size_t>(d.width));
  }
  return out;
}

}  // namespace corvane::capture
