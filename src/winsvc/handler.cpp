#include "winsvc/handler.h"

#include "common/log.h"
#include "engine/engine.h"
#include "winsvc/service.h"

namespace corvane::winsvc {

using platform::ServiceState;
using platform::ServiceStatus;

namespace {

class EngineBody final : public Body {
 public:
  Error Start() override { return engine_.Start(); }
  void Stop() override { engine_.Stop(); }

 private:
  engine::Engine engine_;
};

}  // namespace

std::unique_ptr<Body> ProductEngine() {
  return std::make_unique<EngineBody>();
}

platform::ServiceExit handler::Execute(const std::vector<std::string>&,
                                       platform::ServiceRequests& requests,
                                       const platform::StatusReporter& report) const {
  report({.State = ServiceState::StartPending});
  std::unique_ptr<Body> body = makeBody_();
  if (Error err = body->Start()) {
    log::Line("[winsvc] Motor başlatılamadı: " + err.message());
    return {.ServiceSpecific = false, .Code = 1};
  }
  const ServiceStatus running{
      .State = ServiceState::Running,
      .ControlsAccepted = platform::kAcceptStop | platform::kAcceptShutdown};
  report(running);
  // A request that came while the engine was starting waits here in the queue.
  while (auto request = requests.Next()) {
    switch (request->Control) {
      case platform::kControlInterrogate:
        report(running);
        break;
      case platform::kControlStop:
      case platform::kControlShutdown:
        report({.State = ServiceState::StopPending});
        body->Stop();
        // Gone before "stopped" is said: the manager may start the next run at once, and its
        // engine needs the ports this one still holds until it is destroyed.
        body.reset();
        report({.State = ServiceState::Stopped});
        return {.ServiceSpecific = false, .Code = 0};
      default:
        break;
    }
  }
  // Nobody can ask for a stop any more: the engine must not outlive the service, or the browsers
  // would stay pointed at a proxy that goes with the process.
  body->Stop();
  return {.ServiceSpecific = false, .Code = 0};
}

Error Run(BodyFactory makeBody) {
  const handler h(std::move(makeBody));
  return platform::RunServiceDispatcher(
      kServiceName,
      [&h](const std::vector<std::string>& args, platform::ServiceRequests& requests,
           const platform::StatusReporter& report) { return h.Execute(args, requests, report); });
}

}  // namespace corvane::winsvc
