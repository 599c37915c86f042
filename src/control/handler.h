// What the control API changes is done by the engine: it binds these operations before the
// server starts. Each must be safe to call from several request threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "control/records.h"
#include "store/state.h"

namespace corvane::control {

struct Handler {
  std::function<Error()> StopProtection;
  std::function<Error()> StartProtection;
  std::function<StatusResponse()> Status;
  std::function<Error(const store::Settings&)> ApplySettings;
  std::function<Error(std::string_view)> ResetAdminPassword;
  std::function<std::string()> RecoveryChallenge;
  // The events after a number that `viewer` may see.
  std::function<EventsResponse(std::int64_t, const EventsViewer&)> Events;
};

}  // namespace corvane::control
