#include "proxy/addon.h"

#include <string>

#include "capture/domains.h"
#include "common/gofmt.h"
#include "common/log.h"
#include "common/utf8.h"
#include "net/url.h"
#include "platform/caller_identity.h"
#include "proxy/block_response.h"
#include "proxy/content_decoding.h"
#include "proxy/extract.h"
#include "proxy/gostrings.h"

namespace corvane::proxy {
namespace {

// How much of a caller's path (or content type) a per-request log line carries.
constexpr size_t kLoggedPathBytes = 256;

bool inspectedMethod(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// A compressed body may expand to the decoding limit; decoding and analysing it is pool work.
bool encoded(const mitm::Headers& headers) {
  const std::string_view encoding = headers.Get("Content-Encoding");
  return !encoding.empty() && encoding != "identity";
}

bool wantsJSON(const mitm::Headers& headers) {
  return headers.Get("Accept").find("application/json") != std::string_view::npos ||
         headers.Get("Content-Type").find("application/json") != std::string_view::npos;
}

}  // namespace

std::shared_ptr<const analyzer::Analyzer> CorvaneAddon::pipelineInForce() const {
  return pipelineFn ? pipelineFn() : pipeline;
}

std::optional<mitm::InlineVerdict> CorvaneAddon::RequestInline(const mitm::Exchange& flow) {
  const mitm::Request& req = flow.request;
  std::shared_ptr<const analyzer::Analyzer> p;
  if (capture::IsAIDomain(req.url.Hostname()) && inspectedMethod(req.method)) {
    p = pipelineInForce();
    if (p && p->MayWait()) return std::nullopt;
    // The pipeline fetched here is the one that decides, so a settings change in between cannot
    // bring a model call onto the network thread or the compute threads.
    if (req.body.size() > kInlineBodyLimit || encoded(req.headers)) {
      mitm::InlineVerdict later;
      later.compute = [this, p](const mitm::Exchange& ex, std::stop_token stop) {
        return report(ex, decide(ex, p, std::move(stop)));
      };
      return later;
    }
  }
  Decision decision = decide(flow, p, std::stop_token());
  mitm::InlineVerdict verdict;
  if (!decision.blocked) {
    verdict.answer = std::move(decision.answer);
    return verdict;
  }
  // Naming the blocked request's user reads the connection table: not on the network thread.
  auto decided = std::make_shared<Decision>(std::move(decision));
  verdict.compute = [this, decided](const mitm::Exchange& ex, std::stop_token) {
    return report(ex, *decided);
  };
  return verdict;
}

std::optional<mitm::Response> CorvaneAddon::Request(const mitm::Exchange& flow,
                                                    std::stop_token stop) {
  return report(flow, decide(flow, pipelineInForce(), stop));
}

std::string CorvaneAddon::userOf(const mitm::Exchange& flow) const {
  if (!flow.conn || !flow.conn->client.ends) return {};
  const platform::TcpConnection& ends = *flow.conn->client.ends;
  return clientUser ? clientUser(ends) : platform::IdentifyPeer(ends).user.key;
}

std::optional<mitm::Response> CorvaneAddon::report(const mitm::Exchange& flow,
                                                   Decision decision) const {
  if (decision.blocked && onBlock) {
    const std::string user = decision.user ? *decision.user : userOf(flow);
    onBlock(decision.host, *decision.blocked, user);
  }
  return std::move(decision.answer);
}

CorvaneAddon::Decision CorvaneAddon::decide(const mitm::Exchange& flow,
                                            const std::shared_ptr<const analyzer::Analyzer>& p,
                                            std::stop_token stop) const {
  if (active && !active()) return {};
  const mitm::Request& req = flow.request;
  // One spelling for the checks, the log lines, the block page and the event: "ChatGPT.com." is
  // the same host as "chatgpt.com" and must be judged and reported as it.
  const std::string host = net::NormalizeHost(req.url.Hostname());

  if (!capture::IsAIDomain(host)) {
    if (req.method == "POST") {
      // Path and type come from the caller, up to the head's size: logged capped, for every POST.
      log::Printf("[debug-ext] POST {}{} | CT={} | body={} bayt", host,
                  log::Capped(req.url.path, kLoggedPathBytes),
                  log::Capped(req.headers.Get("Content-Type"), kLoggedPathBytes), req.body.size());
    }
    return {};
  }
  if (!inspectedMethod(req.method)) return {};

  // A compressed body is inspected decoded; one that expands beyond the limit is treated like any
  // over-limit body (passes uninspected), and one that cannot be decoded is read as it came.
  std::string text;
  const DecodedBody decoded =
      DecodeContentEncoding(req.headers.Get("Content-Encoding"), req.body, kMaxDecodedBody);
  if (decoded.outcome == DecodedBody::Outcome::TooLarge) {
    log::Printf(
        "[addon] UYARI: açılmış gövde 1 MiB sınırını aşıyor, istek denetlenmeden geçti | {}", host);
    return {};
  }
  if (decoded.outcome == DecodedBody::Outcome::Decoded) {
    mitm::Exchange plain = flow;
    plain.request.body = decoded.body;
    text = extractText(plain);
  } else {
    text = extractText(flow);
  }
  const size_t chars = utf8::RuneCount(text);
  if (chars < kMinPromptChars) return {};
  log::Printf("[addon] Analiz: {} | {} {} | {} karakter", host, req.method,
              log::Capped(req.url.path, kLoggedPathBytes), chars);

  if (!p) {
    // The engine builds its pipeline before the proxy starts, so this is a wiring fault; the
    // system fails open rather than breaking the user's traffic.
    log::Printf("[addon] UYARI: analiz hattı yok, istek denetlenmeden geçti | {}", host);
    return {};
  }
  // Whose prompt it is matters only to a model server run by a plain user, and to a block.
  analyzer::PromptUser user([this, &flow] { return userOf(flow); });
  analyzer::AnalysisResult result = p->AnalyzeFor(text, user, stop);

  if (!result.IsBlocked) {
    log::Printf("[addon] GECTI | {} | {} | {}ms", host, join(result.Layers, "→"),
                gofmt::Fixed(result.AnalysisMS, 0));
    return {};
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
  Decision decision{.answer = std::move(response), .blocked = {}, .host = host, .user = {}};
  if (onBlock) {
    decision.blocked = std::move(result);
    if (user.Looked()) decision.user = user.Key();
  }
  return decision;
}

std::optional<mitm::Response> CorvaneAddon::AccessProxyServer(const mitm::Exchange& flow,
                                                              std::stop_token) {
  if (probeToken.empty() || flow.request.method != "GET" || flow.request.url.path != kProbePath) {
    return std::nullopt;
  }
  mitm::Response response;
  response.statusCode = 200;
  response.headers.Add("Content-Type", "text/plain; charset=utf-8");
  response.headers.Add("Cache-Control", "no-store");
  response.body = probeToken;
  return response;
}

}  // namespace corvane::proxy
