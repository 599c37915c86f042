// A server on 127.0.0.1 (port 0) that keeps the exact bytes it receives, for tests of what a
// proxy really writes on the wire (framing fields, chunk encoding, trailers): each connection's
// request is read until it parses whole or the peer closes, then answered with fixed raw bytes
// and closed. One connection at a time, on its own thread until destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvane::testsupport {

class RawUpstream {
 public:
  explicit RawUpstream(std::string reply);
  ~RawUpstream();
  RawUpstream(const RawUpstream&) = delete;
  RawUpstream& operator=(const RawUpstream&) = delete;

  uint16_t port() const;
  // The bytes received on each connection so far, in order of the connections.
  std::vector<std::string> received() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::testsupport
