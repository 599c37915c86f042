#include "proxy/addon.h"

#include <string>

#include "capture/domains.h"
#include "common/gofmt.h"
#include "common/log.h"
#include "common/utf8.h"
#include "proxy/block_response.h"
#include "proxy/extract.h"
#include "proxy/gostrings.h"

namespace corvane::proxy {
namespace {

bool inspectedMethod(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

bool wantsJSON(const mitm::Headers& headers) {
  return headers.Get("Accept").find("application/json") != std::string_view::npos ||
         headers.Get("Content-Type").find("application/json") != std::string_view::npos;
}

}  // namespace

void CorvaneAddon::Request(mitm::Exchange& flow) {
  if (active && !active()) return;
  const mitm::Request& req = flow.request;
  const std::string host = req.url.Hostname();

  if (!capture::IsAIDomain(host)) {
    if (req.method == "POST") {
      log::Printf("[debug-ext] POST {}{} | CT={} | body={} bayt", host, req.url.path,
                  req.headers.Get("Content-Type"), req.body.size());
    }
    return;
  }
  if (!inspectedMethod(req.method)) return;

  const std::string text = extractText(flow);
  const size_t chars = utf8::RuneCount(text);
  if (chars < kMinPromptChars) return;
  log::Printf("[addon] Analiz: {} | {} {} | {} karakter", host, req.method, req.url.path, chars);

  std::shared_ptr<const analyzer::Pipeline> p = pipelineFn ? pipelineFn() : pipeline;
  if (!p) {
    // The engine builds its pipeline before the proxy starts, so this is a wiring fault; the
    // system fails open rather than breaking the user's traffic.
    log::Printf("[addon] UYARI: analiz hattı yok, istek denetlenmeden geçti | {}", host);
    return;
  }
  const analyzer::AnalysisResult result = p->Analyze(text);

  if (!result.IsBlocked) {
    log::Printf("[addon] GECTI | {} | {} | {}ms", host, join(result.Layers, "→"),
                gofmt::Fixed(result.AnalysisMS, 0));
    return;
  }

  const std::vector<std::string> labels = uniqueDescriptions(result.Findings);
  const std::string reason = join(labels, kReasonSeparator);
  log::Printf("[addon] ENGELLENDI | {} | {} | risk={}% | {}ms", host, reason,
              gofmt::Fixed(result.RiskScore * 100, 0), gofmt::Fixed(result.AnalysisMS, 0));

  mitm::Response response;
  response.statusCode = kBlockStatus;
  if (wantsJSON(req.headers)) {
    response.headers.Add("Content-Type", std::string(kJSONContentType));
    response.body = buildBlockedJSON(reason);
  } else {
    response.headers.Add("Content-Type", std::string(kHTMLContentType));
    response.body = buildBlockedHTML(host, labels);
  }
  flow.response = std::move(response);

  if (onBlock) onBlock(host, result);
}

}  // namespace corvane::proxy
