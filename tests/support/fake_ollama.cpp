#include "support/fake_ollama.h"

#include <boost/json.hpp>

namespace corvane::testsupport {
namespace json = boost::json;

FakeOllama::FakeOllama(FakeOllamaScript script)
    : script_(std::move(script)), server_([this](const ReceivedRequest& r) { return answer(r); }) {}

void FakeOllama::SetScript(FakeOllamaScript script) {
  std::lock_guard lock(mu_);
  script_ = std::move(script);
}

std::vector<ReceivedRequest> FakeOllama::ChatRequests() const {
  std::vector<ReceivedRequest> out;
  for (auto& r : server_.requests()) {
    if (r.target == "/api/chat") out.push_back(r);
  }
  return out;
}

size_t FakeOllama::TagsRequests() const {
  size_t n = 0;
  for (const auto& r : server_.requests()) n += r.target == "/api/tags";
  return n;
}

Reply FakeOllama::answer(const ReceivedRequest& req) {
  FakeOllamaScript s;
  {
    std::lock_guard lock(mu_);
    s = script_;
  }
  const Headers jsonType{{"Content-Type", "application/json; charset=utf-8"}};
  if (req.method == "GET" && req.target == "/api/tags") {
    if (s.tagsBody)
      return {
          .status = s.tagsStatus, .headers = jsonType, .body = *s.tagsBody, .delay = s.tagsDelay};
    json::array models;
    for (const auto& name : s.models) {
      models.push_back(json::object{{"name", name}, {"model", name}, {"size", 3338801804}});
    }
    return {.status = s.tagsStatus,
            .headers = jsonType,
            .body = json::serialize(json::object{{"models", std::move(models)}}),
            .delay = s.tagsDelay};
  }
  if (req.method == "POST" && req.target == "/api/chat") {
    if (s.chatBody)
      return {
          .status = s.chatStatus, .headers = jsonType, .body = *s.chatBody, .delay = s.chatDelay};
    std::string model;
    boost::system::error_code ec;
    json::value sent = json::parse(req.body, ec);
    if (!ec && sent.is_object() && sent.as_object().contains("model") &&
        sent.at("model").is_string()) {
      model = sent.at("model").as_string();
    }
    json::object answer{
        {"model", model},
        {"created_at", "2025-01-01T00:00:00Z"},
        {"message", json::object{{"role", "assistant"}, {"content", s.chatContent}}},
        {"done_reason", "stop"},
        {"done", true},
    };
    return {.status = s.chatStatus,
            .headers = jsonType,
            .body = json::serialize(answer),
            .delay = s.chatDelay};
  }
  return {.status = 404, .headers = {{"Content-Type", "text/plain"}}, .body = "404 page not found"};
}

}  // namespace corvane::testsupport
