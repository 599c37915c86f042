// libFuzzer target: the whole extraction path as the hook drives it, with the content type and
// the host fuzzed alongside the body.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "proxy/extract.h"

namespace {

// Content types that reach each shape; a fuzzed suffix keeps parameters (boundary=...) in play.
constexpr const char* kTypes[] = {
    "application/json",
    "text/plain",
    "multipart/form-data; boundary=",
    "application/x-www-form-urlencoded",
    "",
    "application/octet-stream",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  corvane::mitm::Exchange flow;
  flow.request.method = "POST";
  std::string ct;
  if (in.ConsumeBool()) {
    ct = kTypes[in.ConsumeIntegralInRange<size_t>(0, std::size(kTypes) - 1)];
    ct += in.ConsumeRandomLengthString(64);
  } else {
    ct = in.ConsumeRandomLengthString(256);
  }
  if (!ct.empty()) flow.request.headers.Add("Content-Type", ct);
  flow.request.url.scheme = "https";
  flow.request.url.host = in.ConsumeRandomLengthString(128);
  flow.request.body = in.ConsumeRemainingBytesAsString();

  std::string text = corvane::proxy::extractText(flow);
  if (flow.request.body.empty() && !text.empty()) std::abort();
  return 0;
}
