#include "proxy/gostrings.h"

#include "common/utf8.h"

namespace corvane::proxy {

std::vector<std::string_view> splitAll(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> pieces;
  if (sep.empty()) {
    pieces.push_back(s);
    return pieces;
  }
  // Knuth-Morris-Pratt: fail[i] is the length of the longest proper border of sep[0..i].
  std::vector<size_t> fail(sep.size(), 0);
  for (size_t i = 1, k = 0; i < sep.size(); ++i) {
    while (k > 0 && sep[i] != sep[k]) k = fail[k - 1];
    if (sep[i] == sep[k]) ++k;
    fail[i] = k;
  }
  size_t start = 0, k = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    while (k > 0 && s[i] != sep[k]) k = fail[k - 1];
    if (s[i] == sep[k]) ++k;
    if (k == sep.size()) {
      size_t matchStart = i + 1 - sep.size();
      pieces.push_back(s.substr(start, matchStart - start));
      start = i + 1;
      k = 0;  // occurrences do not overlap
    }
  }
  pieces.push_back(s.substr(start));
  return pieces;
}

std::string join(const std::vector<std::string>& pieces, std::string_view sep) {
  size_t total = 0;
  for (const auto& p : pieces) total += p.size() + sep.size();
  std::string out;
  out.reserve(total);
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out.append(sep);
    out.append(pieces[i]);
  }
  return out;
}

}  // namespace corvane::proxy
