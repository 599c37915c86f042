// libFuzzer target: the pattern and rule detectors of both detection profiles on arbitrary bytes
// must give exactly what the plain reference algorithm gives (the program aborts on the first
// difference), and the cheap pipelines must not fail on them. Inputs whose first byte is 0x01 are
// spread over a long text, so that long texts are exercised too.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/finding.h"
#include "analyzer/pipeline.h"
#include "analyzer/reference_detectors.h"
#include "analyzer/regex_detector.h"
#include "analyzer/rules_detector.h"
#include "common/log.h"

namespace {

using corvane::analyzer::Finding;

void requireEqual(const char* layer, const std::vector<Finding>& fast,
                  const std::vector<Finding>& reference, std::string_view text) {
  if (fast == reference) return;
  std::fprintf(stderr, "%s: fast %zu findings, reference %zu, text of %zu bytes\n", layer,
               fast.size(), reference.size(), text.size());
  for (size_t i = 0; i < fast.size() || i < reference.size(); ++i) {
    std::fprintf(stderr, "  %zu: %s %s | %s %s\n", i, i < fast.size() ? fast[i].Type.c_str() : "-",
                 i < fast.size() ? fast[i].MaskedValue.c_str() : "-",
                 i < reference.size() ? reference[i].Type.c_str() : "-",
                 i < reference.size() ? reference[i].MaskedValue.c_str() : "-");
  }
  std::abort();
}

std::string longText(std::string_view piece) {
  static constexpr std::string_view kProse =
      "Merhaba, yarın İstanbul ofisinde toplantı var. I think the build is fine now. ";
  std::string text;
  while (text.size() < 40000) {
    text += piece;
    for (int i = 0; i < 8; ++i) text += kProse;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using corvane::analyzer::tables::Profile;
  static const auto pipeline = corvane::analyzer::NewPipeline(true, true, false, "", "", 0);
  static const auto enhanced = corvane::analyzer::NewPipeline(
      corvane::analyzer::PipelineOptions{.profile = Profile::Enhanced});
  static corvane::log::LogCapture* quiet = new corvane::log::LogCapture;  // blocked texts log
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string text(input);
  if (!input.empty() && input[0] == '\x01') text = longText(input.substr(1));

  for (Profile profile : {Profile::Standard, Profile::Enhanced}) {
    requireEqual("patterns", corvane::analyzer::RegexDetector(profile).Detect(text),
                 corvane::analyzer::reference::DetectPatterns(text, profile), text);
    requireEqual("rules", corvane::analyzer::RulesDetector(profile).Detect(text),
                 corvane::analyzer::reference::DetectRules(text, profile), text);
  }
  if (pipeline->Analyze(text).Layers.empty()) std::abort();
  if (enhanced->Analyze(text).Layers.empty()) std::abort();
  quiet->Clear();
  return 0;
}
