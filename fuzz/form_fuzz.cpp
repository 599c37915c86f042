// libFuzzer target: Go-style form parsing and the form shape with its helpers ("f.req" strings,
// base64 "__data__" runs).
#include <cstdlib>
#include <string>
#include <string_view>

#include "proxy/extract.h"
#include "proxy/form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  corvane::proxy::ParsedForm form = corvane::proxy::parseForm(body);
  std::string text = corvane::proxy::extractFromFormEncoded(body);
  // A form that does not parse is inspected whole.
  if (form.err && text != body) std::abort();
  // Decoding never grows a value; escapes only shrink it.
  size_t total = 0;
  for (const auto& field : form.values.Fields()) {
    total += field.name.size();
    for (const auto& v : field.values) total += v.size();
  }
  if (total > body.size()) std::abort();

  corvane::proxy::decodeBase64Text(body, corvane::proxy::kMinStringLength);
  corvane::proxy::extractAllStrings(body, corvane::proxy::kMinStringLength);
  return 0;
}
