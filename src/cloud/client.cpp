#include "cloud/client.h"

#include <boost/json.hpp>

#include <fmt/format.h>

#include "common/ascii.h"
#include "common/json_doc.h"
#include "net/http_client.h"
#include "net/url.h"

namespace corvane::cloud {
namespace {

namespace json = boost::json;

// A JSON member name as the console's decoder matches it to a field: letters without regard to
// case, where "ſ" (long s) and "K" (Kelvin sign) also count as "s" and "k".
bool memberNameIs(std::string_view key, std::string_view field) {
  std::string folded;
  folded.reserve(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    if (key.substr(i).starts_with("\xC5\xBF")) {
      folded += 's';
      i += 1;
    } else if (key.substr(i).starts_with("\xE2\x84\xAA")) {
      folded += 'k';
      i += 2;
    } else {
      folded += key[i];
    }
  }
  return EqualFold(folded, field);
}

void appendStringList(std::string& out, const std::vector<std::string>& list) {
  // The console reads an empty list as null: nothing was recorded.
  if (list.empty()) {
    out += "null";
    return;
  }
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    out += quoteJSON(list[i]);
  }
  out += ']';
}

void appendEvent(std::string& out, const Event& e) {
  out += fmt::format(R"({{"ts":{},"host":)", e.TS);
  out += quoteJSON(e.Host);
  out += R"(,"types":)";
  appendStringList(out, e.Types);
  out += R"(,"reasons":)";
  appendStringList(out, e.Reasons);
  out += R"(,"risk":)";
  // A score with no JSON form (the pipeline never makes one) is sent as 0, so that one such
  // event cannot fail every later heartbeat that carries the requeued queue.
  out += floatJSON(e.Risk).value_or("0");
  out += '}';
}

std::string heartbeatJSON(bool protection, std::string_view version, std::string_view hostname,
                          std::string_view username, const std::vector<Event>& events) {
  std::string out = R"({"protection":)";
  out += protection ? "true" : "false";
  out += R"(,"app_version":)";
  out += quoteJSON(version);
  out += R"(,"hostname":)";
  out += quoteJSON(hostname);
  out += R"(,"username":)";
  out += quoteJSON(username);
  out += R"(,"events":[)";
  for (size_t i = 0; i < events.size(); ++i) {
    if (i > 0) out += ',';
    appendEvent(out, events[i]);
  }
  out += "]}";
  return out;
}

// The reply record as the console's own decoder rules read it: `null` is the empty record,
// unknown members are ignored, a null member leaves the field as it was, and a member of another
// type fails the whole reply.
Result<HeartbeatResponse> readHeartbeatResponse(std::string_view body) {
  std::optional<JSONDoc> doc = JSONDoc::Parse(body);
  if (!doc) return fail(errText("yanıt geçerli json değil"));
  HeartbeatResponse reply;
  const json::value& root = doc->root();
  if (root.is_null()) return reply;
  if (!root.is_object()) return fail(errText("yanıt bir json nesnesi değil"));
  Error wrongType;
  for (const auto& member : root.get_object()) {
    if (!memberNameIs(member.key(), "protection") || member.value().is_null()) continue;
    if (member.value().is_bool()) {
      reply.Protection = member.value().get_bool();
    } else if (!wrongType) {
      wrongType = errText("yanıttaki protection bir mantıksal değer değil");
    }
  }
  if (wrongType) return fail(wrongType);
  return reply;
}

struct APIError {
  std::string error;
  std::string message;
};

// The error body of a failed call. Read as far as it goes: a body that is not JSON leaves both
// texts empty, and a member of another type leaves only its own text empty.
APIError readAPIError(std::string_view body) {
  APIError out;
  std::optional<JSONDoc> doc = JSONDoc::Parse(body);
  if (!doc || !doc->root().is_object()) return out;
  for (const auto& member : doc->root().get_object()) {
    if (!member.value().is_string()) continue;
    const json::string& text = member.value().get_string();
    if (memberNameIs(member.key(), "error")) out.error.assign(text.data(), text.size());
    if (memberNameIs(member.key(), "message")) out.message.assign(text.data(), text.size());
  }
  return out;
}

net::ClientOptions httpOptions(const ClientOptions& options) {
  net::ClientOptions http;
  http.trust = options.trust;
  http.maxBodyBytes = kMaxReplyBytes;
  http.truncateLongBodies = true;  // the first 2 MiB are what a reply says; the rest is not read
  http.handshakeTimeout = options.handshakeLimit;
  return http;
}

}  // namespace

const Error& ErrDeviceToken() {
  static const Error invalid = errText("cihaz kaydı geçersiz (panelden kaldırılmış olabilir)");
  return invalid;
}

Error CheckBaseURL(std::string_view base) {
  auto url = net::ParseUrl(base);
  if (!url) return url.error();
  if (!url->tls()) return errText(fmt::format("{}: HTTPS değil", base));
  const std::string_view path = std::string_view(url->target).substr(0, url->target.find('?'));
  if (!path.ends_with("/api/v1")) {
    return errText(fmt::format("{}: \"/api/v1\" ile bitmiyor", base));
  }
  return {};
}

Client::Client(std::string base, ClientOptions options)
    : base_(std::move(base)),
      options_(std::move(options)),
      http_(std::make_unique<net::Client>(httpOptions(options_))) {}

Client::~Client() = default;

Error Client::post(std::string_view path, std::string_view token, std::string body,
                   const ReplyReader& reply, std::stop_token stop) {
  net::Request request{.method = "POST", .url = base_ + std::string(path), .body = std::move(body)};
  request.headers.Add("Content-Type", "application/json");
  request.headers.Add("Accept", "application/json");
  if (!token.empty()) request.headers.Add("Authorization", "Bearer " + std::string(token));

  auto res = http_->Do(request, options_.limit, stop);
  if (!res) return wrapErr("panele bağlanılamadı", res.error());

  if (res->status == 200) {
    if (reply) {
      if (Error e = reply(res->body)) return wrapErr("panel yanıtı okunamadı", e);
    }
    return Error();
  }
  APIError apiErr = readAPIError(res->body);
  if (apiErr.error == "invalid_token") return ErrDeviceToken();
  if (!apiErr.message.empty()) return errText(std::move(apiErr.message));
  return errText(fmt::format("panel hatası (HTTP {})", res->status));
}

Result<HeartbeatResponse> Client::Heartbeat(std::string_view deviceToken, bool protection,
                                            std::string_view version, std::string_view hostname,
                                            std::string_view username,
                                            const std::vector<Event>& events,
                                            std::stop_token stop) {
  HeartbeatResponse reply;
  Error err = post(
      "/heartbeat", deviceToken, heartbeatJSON(protection, version, hostname, username, events),
      [&](std::string_view body) -> Error {
        auto read = readHeartbeatResponse(body);
        if (!read) return read.error();
        reply = *read;
        return Error();
      },
      stop);
  if (err) return fail(err);
  return reply;
}

}  // namespace corvane::cloud
