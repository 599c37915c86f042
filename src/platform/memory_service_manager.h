// A service control manager held in memory, for tests of the code that drives one: the contract
// of service_manager.h, services whose state moves as the test scripts it, a log of the calls
// made, and a count of open handles, so that a test sees every handle closed on every path.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service_manager.h"

namespace corvane::platform {

class MemoryServiceManager {
 public:
  // How services behave; read at the moment of each call.
  struct Script {
    // Status queries that still see "start pending" after a start; "running" after them; -1:
    // it never gets there.
    int startPendingQueries = 0;
    // Status queries that still see "stop pending" after an accepted stop; -1: it never stops.
    int stopPendingQueries = 0;
    bool failConnect = false;
    bool failDescription = false;
    bool failRecovery = false;
    bool failDelete = false;
  };

  MemoryServiceManager();
  ~MemoryServiceManager();
  MemoryServiceManager(const MemoryServiceManager&) = delete;
  MemoryServiceManager& operator=(const MemoryServiceManager&) = delete;

  Script& script();

  // A new connection, as ConnectServiceManager gives one; it shares this manager's services.
  Result<ServiceManagerPtr> Connect(ServiceAccess access = ServiceAccess::Full);

  // The service's definition as the manager keeps it, while it is registered (marked for
  // deletion included).
  std::optional<ServiceDefinition> Find(std::string_view name) const;
  std::optional<ServiceStatus> StatusOf(std::string_view name) const;
  std::optional<RecoveryPolicy> RecoveryOf(std::string_view name) const;
  std::vector<std::string> StartArgsOf(std::string_view name) const;
  bool MarkedForDeletion(std::string_view name) const;
  // Sets a registered service's state as its process would report it; the state holds until a
  // control or another SetState moves it.
  void SetState(std::string_view name, ServiceState state, std::uint32_t accepted = 0);

  // Connections and service handles not yet closed.
  int OpenHandles() const;
  // Every call in order: "connect", "open <name>", "create <name>", "start <name>",
  // "query <name>", "control <name> <code>", "delete <name>", "recovery <name>", ...
  std::vector<std::string> Calls() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace corvane::platform
