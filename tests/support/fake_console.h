// A stand-in for the management console: a real HTTPS server on 127.0.0.1 (port 0) with a
// certificate from a test root. It records every call it reads (exact body, parsed JSON,
// Authorization header) in order, and answers from a script: scripted replies are used once each,
// first in first out, then the default reply ({"protection":true} unless changed).
//
//   FakeConsole console(identity, pki.rootPem);
//   console.Script({.status = 401, .body = R"({"error":"invalid_token"})"});
//   cloud::Client client(console.baseURL(), {.trust = {.caPem = console.caPem()}});
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "support/test_http_server.h"

namespace corvane::testsupport {

struct ConsoleCall {
  std::string method{};
  std::string target{};  // e.g. "/api/v1/heartbeat"
  std::string authorization{};
  std::string contentType{};
  std::string accept{};
  std::string body{};         // as received, byte for byte
  bool validJSON = false;     // whether `body` parsed
  boost::json::value json{};  // the parsed body (null when it did not parse)
};

struct ConsoleReply {
  int status = 200;
  std::string body = R"({"protection":true})";
  std::chrono::milliseconds delay{0};  // waited before answering (or closing)
  bool close = false;                  // close the connection without any answer
};

class FakeConsole {
 public:
  // `tls` must be signed by the root whose PEM is `caPem` and name 127.0.0.1.
  FakeConsole(TlsIdentity tls, std::string caPem);
  ~FakeConsole();
  FakeConsole(const FakeConsole&) = delete;
  FakeConsole& operator=(const FakeConsole&) = delete;

  // "https://127.0.0.1:<port>/api/v1".
  std::string baseURL() const;
  // The root certificate a client must trust to reach this console.
  const std::string& caPem() const { return caPem_; }
  uint16_t port() const { return server_.port(); }

  // Queues a reply for a coming call.
  void Script(ConsoleReply reply);
  // The reply for calls when the script is used up.
  void SetDefault(ConsoleReply reply);

  std::vector<ConsoleCall> calls() const;
  size_t connectionsAccepted() const { return server_.connectionsAccepted(); }
  // Waits until at least `n` calls have been read; false when `timeout` passed first.
  bool WaitForCalls(size_t n, std::chrono::milliseconds timeout) const;
  // The console goes away: connections are closed and new ones refused.
  void Stop() { server_.Stop(); }

 private:
  Reply answer(const ReceivedRequest& req);

  const std::string caPem_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::deque<ConsoleReply> script_;
  ConsoleReply fallback_;
  std::vector<ConsoleCall> calls_;
  TestHttpServer server_;  // last: its thread calls answer()
};

}  // namespace corvane::testsupport
