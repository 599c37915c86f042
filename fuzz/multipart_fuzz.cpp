// libFuzzer target: the multipart shape, plus a cross-check of the linear boundary search against
// a plain repeated find.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "proxy/extract.h"
#include "proxy/gostrings.h"

namespace {

std::vector<std::string_view> naiveSplit(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t at; (at = s.find(sep, start)) != std::string_view::npos; start = at + sep.size()) {
    out.push_back(s.substr(start, at - start));
  }
  out.push_back(s.substr(start));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string ct = in.ConsumeBool() ? "multipart/form-data; boundary=" : "";
  ct += in.ConsumeRandomLengthString(128);
  std::string sep = in.ConsumeRandomLengthString(8);
  std::string body = in.ConsumeRemainingBytesAsString();

  std::string text = corvane::proxy::extractFromMultipart(body, ct);
  // Part contents are pieces of the body joined by blank lines.
  if (text.size() > 3 * body.size()) std::abort();

  if (!sep.empty() && body.size() <= 4096) {
    if (corvane::proxy::splitAll(body, sep) != naiveSplit(body, sep)) std::abort();
  }
  return 0;
}
