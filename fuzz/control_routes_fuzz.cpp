// The control API's routes on arbitrary requests: the first byte picks the method and route, the
// rest is split into query and body. Every answer must be one of the route's statuses with a body
// that is valid JSON where it says so, a decoded settings record must survive its own encoding,
// and the client's reply decoders must take any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json_doc.h"
#include "control/routes.h"
#include "control/wire.h"
#include "platform/memory_registry.h"

namespace {

using namespace corvane;

struct Fixture {
  std::unique_ptr<platform::Registry> registry = platform::NewMemoryRegistry();
  store::Settings applied;
  control::Routes routes{
      control::Handler{
          .StopProtection = [] { return Error(); },
          .StartProtection = [] { return errText("kayıt <yazılamadı> & \"x\""); },
          .Status =
              [] {
                control::StatusResponse s;
                s.running = true;
                s.version = "2.2";
                return s;
              },
          .ApplySettings =
              [this](const store::Settings& s) {
                applied = s;
                return Error();
              },
          .ResetAdminPassword = [](std::string_view) { return Error(); },
          .RecoveryChallenge = [] { return std::string("0f1e2d3c4b5a6978"); },
          .Events =
              [](std::int64_t after) {
                control::EventsResponse r{.Seq = after, .Events = {}};
                r.Events.push_back(
                    {.Seq = after, .TS = 1, .Host = "h\xff", .Reasons = {"\x01"}, .Popup = true});
                return r;
              },
      },
      // No state: a login stops before any password derivation, which would make runs slow.
      control::Credentials{.loadState = [] { return store::LoadResult{}; },
                           .registry = registry.get()}};
};

constexpr std::string_view kPaths[] = {"/status", "/auth",     "/protection", "/settings",
                                       "/events", "/recovery", "/status/",    "/x"};
constexpr std::string_view kMethods[] = {"GET", "POST", "PUT", "HEAD"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fx;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view method = kMethods[data[0] & 3];
  const std::string_view path = kPaths[(data[0] >> 2) & 7];
  const size_t cut = input.find('\n');
  const std::string_view query = input.substr(0, cut);
  const std::string_view body = cut == std::string_view::npos ? "" : input.substr(cut + 1);
  const std::string target = std::string(path) + "?" + std::string(query);

  control::RouteReply reply =
      fx.routes.Handle({.method = method, .target = target, .token = query, .body = body});
  if (reply.status != 200 && reply.status != 401 && reply.status != 404) std::abort();
  if (reply.status == 200 && !JSONDoc::Parse(reply.body)) std::abort();
  if (reply.body.empty() || reply.body.back() != '\n') std::abort();

  if (auto s = control::DecodeSettings(body)) {
    auto again = control::DecodeSettings(control::EncodeSettings(*s));
    if (!again || !(*again == *s)) std::abort();
  }
  static_cast<void>(control::DecodeStatus(body));
  static_cast<void>(control::DecodeEvents(body));
  static_cast<void>(control::DecodeAuthResponse(body));
  static_cast<void>(control::DecodeResult(body));
  static_cast<void>(control::DecodeChallenge(body));
  static_cast<void>(control::AfterParameter(target));
  return 0;
}
