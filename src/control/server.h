// The control API's HTTP server on 127.0.0.1:8879: the only door through which other processes
// (the tray, an administrator's curl) drive the service. It reads requests, refuses the ones a web
// page could have sent, hands the rest to the routes and writes their answers.
//
// Only our own client calls this API, yet every page the user opens can send requests to
// 127.0.0.1: so a request whose Host is not "127.0.0.1:<port>" or "localhost:<port>" (a DNS
// rebinding page) or that carries an Origin header (browsers add it to cross-site requests; our
// client never does) is refused with 403 before any route runs.
//
// Block events are shown to the user at the other end of the connection only (the administrator's
// session sees all), so a connection asking for them is asked who it is, once.
//
// Threads: one I/O thread runs every connection as a coroutine; routes run on a small pool, and
// logins and recovery checks (password derivations, ~90 ms of CPU each) on a separate pool of
// their own, so that a burst of wrong passwords cannot hold up /status. Before a check is queued
// there, a third small pool asks who is calling (the user at the other end of the connection: a
// read of the system's connection table, slow under Wine) and whether the throttle lets that
// user's check through; a refused attempt is answered from there, never behind a derivation.
//
// Listening never fails Start: when the port is taken the server logs it once and tries again
// every 10 seconds, and the service runs on without its API meanwhile. On Windows the port is
// bound exclusively, so no other program can bind it beside us and take our clients.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "control/routes.h"
#include "platform/caller_identity.h"

namespace corvane::control {

inline constexpr int kPort = 8879;

struct ServerOptions {
  int port = kPort;  // 0: any free port (tests)
  std::chrono::milliseconds headerTimeout{5000};
  // How long a kept-alive connection may wait for its next request, and a started body for its
  // next bytes; neither bounds a request that is moving.
  std::chrono::milliseconds idleTimeout{120000};
  std::chrono::milliseconds bindRetry{10000};
  size_t maxBodyBytes = size_t{1} << 20;  // a longer body is not read; it does not decode
  unsigned routeThreads = 4;
  unsigned passwordThreads = 0;  // 0: one per two cores, at least one
  unsigned callerThreads = 1;    // who calls, and the throttle's answer
  // Who is at the other end of a connection, asked once per password check, and once per
  // connection that asks for the block events.
  std::function<platform::CallerIdentity(const platform::TcpConnection&)> identifyCaller =
      platform::IdentifyPeer;
};

class Server {
 public:
  Server(std::unique_ptr<Routes> routes, ServerOptions options = {});
  // Closes the listener and every connection and waits for the threads.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Starts listening in the background and returns at once. Once.
  void Start();
  // Waits (at most `timeout`) until the listener is open or the next attempt to open it failed:
  // the bound port, or the latest error.
  Result<uint16_t> WaitListening(
      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::control
