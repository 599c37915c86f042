// The inspection hook: the system's point of decision on the wire. For POST, PUT and PATCH
// requests to AI hosts it extracts the prompt text, asks the pipeline in force and, on a block,
// answers the client itself with 403 (JSON for programmatic callers, the block page otherwise) so
// the request never reaches the service, then tells the engine. Everything else passes untouched.
//
// The object holds only its four bound operations and is never changed after construction; the
// proxy calls Request (and RequestInline) from many threads at once, so the operations must be safe
// for concurrent calls.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "analyzer/analyzer.h"
#include "analyzer/finding.h"
#include "mitm/hooks.h"
#include "platform/tcp_table.h"

namespace corvane::proxy {

// Told about every block: the host without port, the whole analysis result and the user whose
// program sent the request (platform/caller_identity.h's key; "" when it could not be found).
using BlockCallback = std::function<void(std::string_view host, const analyzer::AnalysisResult&,
                                         std::string_view user)>;

// Who is at the other end of a client connection, as a user key ("" when unknown). May block (it
// reads the system's connection table); never called on a network thread.
using ClientUserFn = std::function<std::string(const platform::TcpConnection&)>;

// Inspected bodies up to this size are decided on the network thread when the pipeline in force
// never waits (no model): the cheap layers take about 0.1 ms for it, less than the hop to the
// worker pool and back costs. Larger ones and compressed ones are decided on the proxy's compute
// threads, and those a model may look at on its worker pool.
inline constexpr size_t kInlineBodyLimit = 16 * 1024;

// Prompts shorter than this (in characters) are not analysed.
inline constexpr size_t kMinPromptChars = 20;

// The path the engine's liveness probe asks for on the proxy's own address.
inline constexpr std::string_view kProbePath = "/corvane-probe";

class CorvaneAddon : public mitm::Hooks {
 public:
  // Used when pipelineFn is absent.
  std::shared_ptr<const analyzer::Analyzer> pipeline;
  // Optional.
  BlockCallback onBlock;
  // Whether protection is on; absent means always on.
  std::function<bool()> active;
  // The pipeline in force, asked anew for each inspected request; wins over `pipeline`.
  std::function<std::shared_ptr<const analyzer::Analyzer>()> pipelineFn;
  // Whose request it is, asked only when the model server's check or a block needs it. Unset:
  // the system's connection table (platform::IdentifyPeer).
  ClientUserFn clientUser;

  // When set, a GET of kProbePath addressed to the proxy itself is answered with this text. The
  // engine makes a token per run and asks for it, so that only its own proxy counts as up (a
  // foreign program on the port, or a proxy too hung to serve, does not).
  std::string probeToken;

  // The 403 answer when the request must not reach the service; nothing when it passes. `stop`
  // reaches the analysis, so a proxy shutting down cuts a model call short.
  std::optional<mitm::Response> Request(const mitm::Exchange& flow, std::stop_token stop) override;
  // The same decision as Request, made at once or handed to the compute threads when it cannot
  // wait (see kInlineBodyLimit).
  std::optional<mitm::InlineVerdict> RequestInline(const mitm::Exchange& flow) override;
  std::optional<mitm::Response> AccessProxyServer(const mitm::Exchange& flow,
                                                  std::stop_token stop) override;

 private:
  // A decision, and the block to report when it is one.
  struct Decision {
    std::optional<mitm::Response> answer;
    std::optional<analyzer::AnalysisResult> blocked;
    std::string host;
    std::optional<std::string> user;  // when the analysis already looked it up
  };
  std::shared_ptr<const analyzer::Analyzer> pipelineInForce() const;
  Decision decide(const mitm::Exchange& flow, const std::shared_ptr<const analyzer::Analyzer>& p,
                  std::stop_token stop) const;
  // Tells onBlock, naming the request's user first (a read of the connection table).
  std::optional<mitm::Response> report(const mitm::Exchange& flow, Decision decision) const;
  std::string userOf(const mitm::Exchange& flow) const;
};

}  // namespace corvane::proxy
