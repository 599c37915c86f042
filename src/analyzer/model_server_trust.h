// Whether the local model server may read a prompt. The texts it gets are the sensitive ones, and
// anyone on the machine can listen on a loopback port (on [::1] while the real server holds
// 127.0.0.1, or on 127.0.0.1 while it is down), so the owner of the server's end of each new
// connection is checked before a byte is sent: trusted with every user's text when it runs as the
// system account, an administrator or the installation's ModelServerUser, and with one user's text
// when it runs as that very user (the usual per-user server sees only its own user's prompts).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/caller_identity.h"
#include "platform/tcp_table.h"

namespace corvane::analyzer {

// How the model client checks its server. The default checks through the system's connection
// table; tests replace the lookup where the table names no owners (Wine).
struct ModelServerCheck {
  // The installation's ModelServerUser: the account whose server is trusted with every user's
  // text, as a SID ("S-1-5-21-...-1001"; "uid:<n>" on POSIX). Empty: none.
  std::string trustedUser{};
  // Who owns the other end of a connection just made. Unset: platform::IdentifyPeer.
  std::function<platform::CallerIdentity(const platform::TcpConnection&)> identifyServer{};
};

// What is known of one connection to the model server.
struct ModelServerFacts {
  // The server is on this machine: a loopback address, or our own end's address (a connection to
  // one of the machine's own addresses). Only then can a local user be the one listening.
  bool local = true;
  // The owner of the server's end; owner.user.key empty when it could not be found.
  platform::CallerIdentity owner{};
};

// Empty when the server may read a prompt of `promptUser` ("" when that user is unknown);
// otherwise why not, in Turkish. A remote server is the administrator's own choice and passes; a
// local one whose owner is unknown never does.
std::string WhyModelServerRefused(const ModelServerFacts& facts, std::string_view trustedUser,
                                  std::string_view promptUser);

// Whether an address is a loopback one (127.0.0.0/8, ::1).
bool IsLoopback(const platform::TcpEndpoint& endpoint);

// The facts of a connected socket (a SOCKET on Windows, a descriptor elsewhere), then the
// decision: an error naming the reason when the server may not read the prompt, wrapping
// ErrModelServerRefused().
Error CheckModelServer(std::uintptr_t socket, const ModelServerCheck& check,
                       std::string_view promptUser);

// The error every refused server's failure wraps.
const Error& ErrModelServerRefused();

// Whether an installation's ModelServerUser value has the form of a user key (a SID, or "uid:<n>"
// on POSIX); one of another form (a "DOMAIN\name") can never match and is reported.
bool LooksLikeUserKey(std::string_view value);

}  // namespace corvane::analyzer
