// The service's control handler: starts the engine, reports the service states the manager sees,
// and stops the engine on a stop or shutdown request. The state machine is portable, so that it
// is tested everywhere with requests from the test instead of the manager.
//
//   state          accepted controls
//   start pending  none
//   running        stop, shutdown
//   stop pending   none
//   stopped        none
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/service_process.h"

namespace corvane::winsvc {

// What the service runs: the product's engine, or a stand-in in tests.
class Body {
 public:
  virtual ~Body() = default;
  virtual Error Start() = 0;
  // Returns once everything the body started has ended.
  virtual void Stop() = 0;
};

using BodyFactory = std::function<std::unique_ptr<Body>()>;

// engine::Engine with its default options: the product's ports and data folder.
std::unique_ptr<Body> ProductEngine();

class handler {
 public:
  explicit handler(BodyFactory makeBody = ProductEngine) : makeBody_(std::move(makeBody)) {}

  // Drives one run of the service: start pending, the engine started, running; then requests one
  // at a time until a stop or shutdown (stop pending, the engine stopped, stopped) or the end of
  // the requests (the engine is stopped too). An engine that cannot start ends the run with
  // exit code 1 and a log line; nothing else is reported then, the dispatcher reports "stopped".
  platform::ServiceExit Execute(const std::vector<std::string>& args,
                                platform::ServiceRequests& requests,
                                const platform::StatusReporter& report) const;

 private:
  BodyFactory makeBody_;
};

// Runs the dispatcher for "CorvaneService" with the handler; returns when the service has stopped,
// or at once with an error when the process cannot act as a service.
Error Run(BodyFactory makeBody = ProductEngine);

}  // namespace corvane::winsvc
