#include "app/console_preview.h"

#include <istream>
#include <ostream>
#include <string>

#include "analyzer/pipeline.h"
#include "common/gofmt.h"

namespace corvane::app {

int RunConsolePreview(std::istream& in, std::ostream& out) {
  out << "Corvane konsol modunda calisiyor. Durdurmak icin Ctrl+C.\n"
      << "Not: bu surumde vekil sunucu henuz yok; her satir bir istem olarak analiz edilir.\n";
  out.flush();
  auto pipeline = analyzer::NewPipeline(true, true, false, "", "", 0);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    analyzer::AnalysisResult result = pipeline->Analyze(line);
    out << (result.IsBlocked ? "ENGELLENDI" : "GECTI")
        << " risk=" << gofmt::Fixed(result.RiskScore, 2);
    for (const auto& f : result.Findings) {
      out << "\n  - " << f.Description << " [" << f.Source << "] " << f.MaskedValue << " ("
          << gofmt::Fixed(f.Confidence, 2) << ")";
    }
    out << "\n";
    out.flush();
  }
  return 0;
}

}  // namespace corvane::app
