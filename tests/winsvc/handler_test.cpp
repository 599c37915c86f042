// The control handler's state machine, driven with requests from the test and a stand-in engine
// that records when it starts and stops, so that the order of reports and engine steps shows.
#include "winsvc/handler.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"

namespace corvane::winsvc {
namespace {

using platform::ServiceExit;
using platform::ServiceRequests;
using platform::ServiceStatus;

// One ordered record of what the engine did and what was reported.
class Journal {
 public:
  void Add(std::string entry) {
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> Entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> entries_;
};

std::string stateName(platform::ServiceState s) {
  switch (s) {
    case platform::ServiceState::StartPending:
      return "start-pending";
    case platform::ServiceState::Running:
      return "running";
    case platform::ServiceState::StopPending:
      return "stop-pending";
    case platform::ServiceState::Stopped:
      return "stopped";
    default:
      return "state " + std::to_string(static_cast<int>(s));
  }
}

// "running accepts=5": the state and the accepted controls (1 stop, 4 shutdown).
platform::StatusReporter reporterFor(Journal& j) {
  return [&j](const ServiceStatus& s) {
    EXPECT_EQ(s.Win32ExitCode, 0u);
    j.Add(stateName(s.State) + " accepts=" + std::to_string(s.ControlsAccepted));
  };
}

class FakeEngine final : public Body {
 public:
  FakeEngine(Journal& j, Error startError, std::shared_future<void> gate)
      : j_(j), startError_(std::move(startError)), gate_(std::move(gate)) {}
  Error Start() override {
    j_.Add("engine start");
    if (gate_.valid()) gate_.wait();
    return startError_;
  }
  void Stop() override { j_.Add("engine stop"); }

 private:
  Journal& j_;
  Error startError_;
  std::shared_future<void> gate_;
};

BodyFactory fakeEngine(Journal& j, Error startError = {}, std::shared_future<void> gate = {}) {
  return [&j, startError, gate] { return std::make_unique<FakeEngine>(j, startError, gate); };
}

TEST(Handler, ControlsMoveTheServiceThroughItsStates) {
  const std::vector<std::string> started = {"start-pending accepts=0", "engine start",
                                            "running accepts=5"};
  const std::vector<std::string> stopped = {"stop-pending accepts=0", "engine stop",
                                            "stopped accepts=0"};
  auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char* name;
    std::vector<std::uint32_t> controls;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"stop", {platform::kControlStop}, join({started, stopped})},
      {"shutdown", {platform::kControlShutdown}, join({started, stopped})},
      // Interrogate reports the running state again, unchanged.
      {"interrogate",
       {platform::kControlInterrogate, platform::kControlStop},
       join({started, {"running accepts=5"}, stopped})},
      // Pause, continue, parameter change and a user-defined control change nothing.
      {"ignored controls",
       {platform::kControlPause, platform::kControlContinue, 6, 200, platform::kControlStop},
       join({started, stopped})},
      // Nothing after the stop is taken: the run is over.
      {"after the stop",
       {platform::kControlStop, platform::kControlInterrogate},
       join({started, stopped})},
  };
  for (const Case& c : cases) {
    Journal j;
    ServiceRequests requests;
    // Queued before the run starts, as requests that arrive while the engine is starting are.
    for (std::uint32_t control : c.controls) requests.Push({control, 0});
    const ServiceExit exit =
        handler(fakeEngine(j)).Execute({"CorvaneService", "service"}, requests, reporterFor(j));
    EXPECT_EQ(exit, (ServiceExit{false, 0})) << c.name;
    EXPECT_EQ(j.Entries(), c.expected) << c.name;
  }
}

TEST(Handler, TheEndOfTheRequestsStopsTheEngine) {
  Journal j;
  ServiceRequests requests;
  requests.Push({platform::kControlInterrogate, 0});
  requests.Close();
  const ServiceExit exit = handler(fakeEngine(j)).Execute({}, requests, reporterFor(j));
  EXPECT_EQ(exit, (ServiceExit{false, 0}));
  EXPECT_EQ(j.Entries(),
            (std::vector<std::string>{"start-pending accepts=0", "engine start",
                                      "running accepts=5", "running accepts=5", "engine stop"}));
}

TEST(Handler, AStopWhileTheEngineStartsStopsItOnceStarted) {
  Journal j;
  ServiceRequests requests;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::thread run([&] {
    EXPECT_EQ(handler(fakeEngine(j, {}, gate)).Execute({}, requests, reporterFor(j)),
              (ServiceExit{false, 0}));
  });
  // The engine is inside Start; the stop arrives now and must not be lost.
  while (j.Entries().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  requests.Push({platform::kControlStop, 0});
  release.set_value();
  run.join();
  EXPECT_EQ(j.Entries(), (std::vector<std::string>{"start-pending accepts=0", "engine start",
                                                   "running accepts=5", "stop-pending accepts=0",
                                                   "engine stop", "stopped accepts=0"}));
}

TEST(Handler, AnEngineThatCannotStartEndsTheRunWithExitCodeOne) {
  log::LogCapture logs;
  Journal j;
  ServiceRequests requests;
  requests.Push({platform::kControlStop, 0});
  const ServiceExit exit = handler(fakeEngine(j, errText("bağlantı noktası dolu")))
                               .Execute({}, requests, reporterFor(j));
  EXPECT_EQ(exit, (ServiceExit{false, 1}));
  // No running state and no stop request taken; the dispatcher reports "stopped" with the code.
  EXPECT_EQ(j.Entries(), (std::vector<std::string>{"start-pending accepts=0", "engine start"}));
  EXPECT_EQ(logs.Lines(),
            (std::vector<std::string>{"[winsvc] Motor başlatılamadı: bağlantı noktası dolu"}));
}

}  // namespace
}  // namespace corvane::winsvc
