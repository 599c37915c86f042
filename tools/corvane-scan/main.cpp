// corvane-scan: analyses prompt texts given as JSON lines on standard input and writes one JSON
// line per input with the decision and the findings. The pattern and rule layers are on, with the
// standard detection profile unless --profile enhanced; the model layer is on with --llm (and
// --llm-url, --llm-model).
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "analyzer/pipeline.h"
#include "scan.h"

namespace {

constexpr std::string_view kUsage =
    "Kullanim: corvane-scan [--profile standard|enhanced] [--llm] [--llm-url URL] [--llm-model AD]"
    " < girdi.jsonl\n"
    "Her satir {\"id\": ..., \"text\": \"...\"} biciminde bir JSON nesnesidir.\n";

int badUsage(std::string_view message) {
  std::fprintf(stderr, "HATA: %.*s\n%.*s", static_cast<int>(message.size()), message.data(),
               static_cast<int>(kUsage.size()), kUsage.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Lines are UTF-8 bytes both ways; no CR/LF translation.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  bool llm = false;
  std::string llmURL, llmModel, profileName = "standard";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string_view name, std::string& into) {
      if (arg.starts_with(std::string(name) + "=")) {
        into = std::string(arg.substr(name.size() + 1));
        return true;
      }
      if (arg == name && i + 1 < argc) {
        into = argv[++i];
        return true;
      }
      return false;
    };
    if (arg == "--llm") {
      llm = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    } else if (value("--llm-url", llmURL) || value("--llm-model", llmModel) ||
               value("--profile", profileName)) {
      continue;
    } else {
      return badUsage("bilinmeyen ya da eksik secenek: " + std::string(arg));
    }
  }
  const auto profile = corvane::analyzer::tables::ParseProfile(profileName);
  if (!profile) return badUsage("bilinmeyen profil: " + profileName);
  std::ios::sync_with_stdio(false);
  const auto pipeline = corvane::analyzer::NewPipeline(
      {.llmEnabled = llm, .llmModel = llmModel, .llmBaseURL = llmURL, .profile = *profile});
  return corvane::scan::RunScan(*pipeline, std::cin, stdout);
}
