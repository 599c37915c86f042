// A scriptable stand-in for a local Ollama server: a real HTTP server on 127.0.0.1 answering
// "/api/tags" with a model list and "/api/chat" with a chat answer whose content the test sets,
// with optional delays, status codes and raw bodies, and a record of what it received.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/test_http_server.h"

namespace corvane::testsupport {

struct FakeOllamaScript {
  std::vector<std::string> models{"gemma3:4b"};
  std::optional<std::string> tagsBody{};  // sent instead of the model list
  int tagsStatus = 200;
  std::chrono::milliseconds tagsDelay{0};

  // The model's answer text, wrapped into Ollama's chat answer.
  std::string chatContent =
      R"({"is_violation": false, "risk_score": 0.1, "categories": ["temiz"], "reason": "yok"})";
  std::optional<std::string> chatBody{};  // sent instead of the chat answer
  int chatStatus = 200;
  std::chrono::milliseconds chatDelay{0};
};

class FakeOllama {
 public:
  explicit FakeOllama(FakeOllamaScript script = {});

  // "http://127.0.0.1:<port>", without trailing slash.
  std::string baseURL() const { return server_.url(); }
  void SetScript(FakeOllamaScript script);

  std::vector<ReceivedRequest> Requests() const { return server_.requests(); }
  std::vector<ReceivedRequest> ChatRequests() const;
  size_t TagsRequests() const;
  size_t Connections() const { return server_.connectionsAccepted(); }
  // The server goes away: connections are closed and new ones refused.
  void Stop() { server_.Stop(); }

 private:
  Reply answer(const ReceivedRequest& req);

  mutable std::mutex mu_;
  FakeOllamaScript script_;
  TestHttpServer server_;  // last: its thread calls answer()
};

}  // namespace corvane::testsupport
