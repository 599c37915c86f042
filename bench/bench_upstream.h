// The AI service the proxy benchmark talks to: HTTPS on 127.0.0.1 (port 0), keep-alive, on
// threads of its own, remembering nothing, so that it is never what the benchmark measures.
//   POST/GET anything   200 small JSON chat answer (after reading the whole body)
//   /v1/sse             text/event-stream, chunked; the first event leaves at once, three more
//                       follow 5 ms apart
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace corvane::bench {

class BenchUpstream {
 public:
  // certChainPem: leaf first; threads: io_context threads serving connections.
  BenchUpstream(const std::string& certChainPem, const std::string& keyPem, int threads);
  ~BenchUpstream();
  BenchUpstream(const BenchUpstream&) = delete;
  BenchUpstream& operator=(const BenchUpstream&) = delete;

  uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::bench
