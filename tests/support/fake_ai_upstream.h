// A real HTTPS server on 127.0.0.1 (port 0) standing in for an AI service behind the proxy. It
// records every request it reads, answers JSON by default, and serves the shapes a proxy must
// relay live: server-sent events paced by the test (event k+1 leaves only after the test says
// the client has seen event k), a WebSocket echo, and an answer cut off in the middle.
//   GET/POST anything   200 {"ok":true} echoing the method and body size
//   /v1/sse             text/event-stream, kSSEEvents events "data: event <k>"
//   /ws                 WebSocket echo
//   /cut                Content-Length 1000, 10 bytes, then the connection closes
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/test_http_server.h"

namespace corvane::testsupport {

class FakeAIUpstream {
 public:
  static constexpr int kSSEEvents = 5;

  explicit FakeAIUpstream(TlsIdentity tls);
  ~FakeAIUpstream();
  FakeAIUpstream(const FakeAIUpstream&) = delete;
  FakeAIUpstream& operator=(const FakeAIUpstream&) = delete;

  uint16_t port() const;
  // "127.0.0.1:<port>", for the proxy's test resolver.
  std::string address() const;
  std::vector<ReceivedRequest> requests() const;
  size_t connectionsAccepted() const;
  // The client has received event k: the server may send event k + 1.
  void EventSeen(int k);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::testsupport
