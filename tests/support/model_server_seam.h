// The model server check the tests with a fake model server use: the real one where the system's
// connection table names the owners of loopback listeners (Linux, where the tests run as root),
// and under Windows a lookup naming the system account, since Wine's table names process 0 for
// every row and the real check would then refuse every server.
#pragma once

#include "analyzer/model_server_trust.h"

namespace corvane::testsupport {

inline analyzer::ModelServerCheck TestModelServerCheck() {
#ifdef _WIN32
  return {.trustedUser = {}, .identifyServer = [](const platform::TcpConnection&) {
            return platform::CallerIdentity{
                .pid = 4, .user = {.key = "S-1-5-18", .system = true, .admin = true}};
          }};
#else
  return {};
#endif
}

}  // namespace corvane::testsupport
