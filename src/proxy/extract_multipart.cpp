// The multipart/form-data shape: every part with a Content-Disposition, text fields and uploaded
// files alike, cut at the blank line that ends the part's headers.
#include <vector>

#include "common/utf8.h"
#include "proxy/extract.h"
#include "proxy/gostrings.h"

namespace corvane::proxy {
namespace {

std::string_view boundaryOf(std::string_view contentType) {
  constexpr std::string_view kPrefix = "boundary=";
  while (true) {
    size_t semi = contentType.find(';');
    std::string_view piece = utf8::TrimSpace(contentType.substr(0, semi));
    if (piece.starts_with(kPrefix)) {
      std::string_view b = piece.substr(kPrefix.size());
      while (!b.empty() && b.front() == '"') b.remove_prefix(1);
      while (!b.empty() && b.back() == '"') b.remove_suffix(1);
      return b;
    }
    if (semi == std::string_view::npos) return {};
    contentType.remove_prefix(semi + 1);
  }
}

}  // namespace

std::string extractFromMultipart(std::string_view body, std::string_view contentType) {
  std::string_view boundary = boundaryOf(contentType);
  if (boundary.empty()) return std::string(body);

  std::string delimiter = "--";
  delimiter.append(boundary);
  std::vector<std::string> pieces;
  for (std::string_view part : splitAll(body, delimiter)) {
    if (part.find("Content-Disposition") == std::string_view::npos) continue;
    size_t sep = part.find("\r\n\r\n");
    size_t skip = 4;
    if (sep == std::string_view::npos) {
      sep = part.find("\n\n");
      skip = 2;
    }
    if (sep == std::string_view::npos) continue;
    std::string_view content = utf8::TrimSpace(part.substr(sep + skip));
    if (content.empty() || content == "--") continue;
    pieces.emplace_back(content);
  }
  return join(pieces, "\n\n");
}

}  // namespace corvane::proxy
