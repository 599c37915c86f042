// The AI service the proxy benchmark talks to: HTTPS on 127.0.0.1 (port 0), keep-alive, on
// threads of its own, remembering nothing, so that it is never what the benchmark measures.
//   POST/GET anything   200 small JSON chat answer (after reading the whole body)
//   /v1/sse             text/event-stream, chunked; the first event leaves at once, three more
//                       follow 5 ms apart
// With a received log (the browser check, scripts/browser-guard.sh) it plays a chat front-end
// instead, and remembers what reached it:
//   GET /chat?text=personal|harmless   a form holding a prompt (with a Turkish identity number, or
//                                      harmless) that posts itself to /backend-api/conversation
//                                      as soon as it loads
//   POST anything                      the body appended to the log as one line
//                                      "<target> <body>", answered "İstek ulaştı" (HTML)
//   anything else                      404
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace corvane::bench {

class BenchUpstream {
 public:
  // certChainPem: leaf first; threads: io_context threads serving connections; receivedLog:
  // empty for the benchmark's service, else the file the chat front-end appends POST bodies to.
  BenchUpstream(const std::string& certChainPem, const std::string& keyPem, int threads,
                std::string receivedLog = {});
  ~BenchUpstream();
  BenchUpstream(const BenchUpstream&) = delete;
  BenchUpstream& operator=(const BenchUpstream&) = delete;

  uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::bench
