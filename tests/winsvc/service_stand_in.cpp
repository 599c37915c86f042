// A stand-in service for the tests under Wine's service manager: the real dispatcher and control
// handler around a body that starts slowly ("slow", three seconds) or not at all ("fail"). Its
// start arguments after the service name are the mode and a journal file, to which it appends
// what the body does, one word a line.
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/service_process.h"
#include "winsvc/handler.h"
#include "winsvc/service.h"

namespace {

using namespace corvane;

class StandIn final : public winsvc::Body {
 public:
  StandIn(std::string mode, std::string journal)
      : mode_(std::move(mode)), journal_(std::move(journal)) {}

  Error Start() override {
    note("start");
    if (mode_ == "slow") std::this_thread::sleep_for(std::chrono::seconds(3));
    if (mode_ == "fail") return errText("bağlantı noktası dolu");
    note("running");
    return {};
  }
  void Stop() override { note("stop"); }

 private:
  void note(const char* word) {
    if (journal_.empty()) return;
    std::ofstream(std::filesystem::u8path(journal_), std::ios::app) << word << "\n";
  }

  std::string mode_, journal_;
};

}  // namespace

int main() {
  const Error err = platform::RunServiceDispatcher(
      winsvc::kServiceName,
      [](const std::vector<std::string>& args, platform::ServiceRequests& requests,
         const platform::StatusReporter& report) {
        const std::string mode = args.size() > 1 ? args[1] : "";
        const std::string journal = args.size() > 2 ? args[2] : "";
        const winsvc::handler h([&] { return std::make_unique<StandIn>(mode, journal); });
        return h.Execute(args, requests, report);
      });
  return err ? 1 : 0;
}
