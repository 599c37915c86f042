// Whether the model server may read a prompt: the decision over its owner, then the model client
// and the pipeline with a fake model server over real loopback connections, the owner named
// through the lookup seam and, on Linux, by the system's own connection table with a server run
// as another user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "analyzer/model_server_trust.h"
#include "analyzer/pipeline.h"
#include "common/log.h"
#include "support/fake_ollama.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace corvane::analyzer {
namespace {

using namespace std::chrono_literals;
using platform::CallerIdentity;
using platform::ProcessUser;

constexpr std::string_view kAlice = "S-1-5-21-1-2-3-1001";
constexpr std::string_view kBob = "S-1-5-21-1-2-3-1002";

CallerIdentity owner(std::string_view key, bool system = false, bool admin = false) {
  return {.pid = 1234, .user = {.key = std::string(key), .system = system, .admin = admin}};
}

TEST(ModelServerTrust, WhoMayReadWhosePrompt) {
  struct Case {
    const char* name;
    ModelServerFacts facts;
    std::string_view trusted;
    std::string_view prompt;
    bool passes;
  };
  const Case cases[] = {
      {"system account", {.local = true, .owner = owner("S-1-5-18", true, true)}, "", kAlice, true},
      {"elevated administrator",
       {.local = true, .owner = owner(kBob, false, true)},
       "",
       kAlice,
       true},
      {"the installation's account", {.local = true, .owner = owner(kBob)}, kBob, kAlice, true},
      {"the account, in other case",
       {.local = true, .owner = owner("S-1-5-21-1-2-3-1002")},
       "s-1-5-21-1-2-3-1002",
       kAlice,
       true},
      {"the prompt's own user", {.local = true, .owner = owner(kAlice)}, "", kAlice, true},
      {"another plain user", {.local = true, .owner = owner(kBob)}, "", kAlice, false},
      {"a plain user, prompt's user unknown", {.local = true, .owner = owner(kBob)}, "", "", false},
      {"a plain user, another account trusted",
       {.local = true, .owner = owner(kBob)},
       kAlice,
       "",
       false},
      {"owner unknown (Wine: process 0)", {.local = true, .owner = {}}, kAlice, kAlice, false},
      {"owner unknown, nothing trusted", {.local = true, .owner = {}}, "", "", false},
      {"a remote server: the administrator's choice", {.local = false, .owner = {}}, "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WhyModelServerRefused(c.facts, c.trusted, c.prompt).empty(), c.passes)
        << WhyModelServerRefused(c.facts, c.trusted, c.prompt);
  }
}

TEST(ModelServerTrust, LoopbackAndUserKeyForms) {
  EXPECT_TRUE(IsLoopback(*platform::ParseTcpEndpoint("127.0.0.1:11434")));
  EXPECT_TRUE(IsLoopback(*platform::ParseTcpEndpoint("127.3.0.9:1")));
  EXPECT_TRUE(IsLoopback(*platform::ParseTcpEndpoint("[::1]:11434")));
  EXPECT_FALSE(IsLoopback(*platform::ParseTcpEndpoint("10.0.0.5:11434")));
  EXPECT_FALSE(IsLoopback(*platform::ParseTcpEndpoint("[::2]:11434")));
  for (std::string_view ok : {"S-1-5-18", "S-1-5-21-1-2-3-1001", "uid:1000"}) {
    EXPECT_TRUE(LooksLikeUserKey(ok)) << ok;
  }
  for (std::string_view bad : {"", "DOMAIN\\ali", "S-1-", "S-1-5-", "S-1-5-x", "uid:", "uid:a"}) {
    EXPECT_FALSE(LooksLikeUserKey(bad)) << bad;
  }
}

// A text the cheap layers leave to the model (one phone finding, 0.85), and a model that clears
// it: whether the model was read shows in the verdict.
constexpr std::string_view kUndecided = "Beni +44 20 7946 0958 numarasından arayabilirsiniz.";

std::shared_ptr<const Pipeline> pipelineFor(const std::string& url, ModelServerCheck check) {
  return NewPipeline({.llmEnabled = true,
                      .llmModel = "gemma3:4b",
                      .llmBaseURL = url,
                      .llmTimeoutSeconds = 5,
                      .llmServerCheck = std::move(check)});
}

ModelServerCheck ownedBy(CallerIdentity who, std::string trusted = "") {
  return {.trustedUser = std::move(trusted),
          .identifyServer = [who](const platform::TcpConnection&) { return who; }};
}

size_t linesWith(const log::LogCapture& logs, std::string_view needle) {
  size_t n = 0;
  for (const std::string& line : logs.Lines()) n += line.find(needle) != std::string::npos;
  return n;
}

// Through the lookup seam, on every platform: the server's owner decides per prompt, and a
// pooled connection one user's prompt went out on never carries another user's.
TEST(ModelServerTrust, AServerOfAnotherUserNeverSeesThePrompt) {
  testsupport::FakeOllama server;
  log::LogCapture logs;
  auto p = pipelineFor(server.baseURL(), ownedBy(owner(kAlice)));

  PromptUser bob([] { return std::string(kBob); });
  AnalysisResult skipped = p->AnalyzeFor(kUndecided, bob, {});
  EXPECT_TRUE(skipped.IsBlocked) << "the rule score decides";
  EXPECT_DOUBLE_EQ(skipped.RiskScore, 0.85);
  EXPECT_THAT(skipped.Layers, testing::ElementsAre("regex", "rules", "llm"));
  EXPECT_TRUE(server.ChatRequests().empty());
  EXPECT_EQ(linesWith(logs, "[pipeline] LLM hata: "), 1u);
  EXPECT_EQ(linesWith(logs, "model sunucusuna güvenilmedi"), 1u);
  EXPECT_EQ(linesWith(logs, std::string(kAlice)), 1u) << "the log names the server's user";

  PromptUser alice([] { return std::string(kAlice); });
  AnalysisResult read = p->AnalyzeFor(kUndecided, alice, {});
  EXPECT_FALSE(read.IsBlocked) << "the model cleared it";
  EXPECT_EQ(server.ChatRequests().size(), 1u);

  // Bob again, after Alice's connection went back to a pool: still not sent.
  EXPECT_TRUE(p->AnalyzeFor(kUndecided, bob, {}).IsBlocked);
  EXPECT_TRUE(p->Analyze(kUndecided).IsBlocked) << "an unknown user is nobody's";
  EXPECT_EQ(server.ChatRequests().size(), 1u);

  // The installation's account is trusted with everyone's text.
  auto trusted = pipelineFor(server.baseURL(), ownedBy(owner(kAlice), std::string(kAlice)));
  EXPECT_FALSE(trusted->AnalyzeFor(kUndecided, bob, {}).IsBlocked);
  EXPECT_FALSE(trusted->Analyze(kUndecided).IsBlocked);
  EXPECT_EQ(server.ChatRequests().size(), 3u);
}

TEST(ModelServerTrust, AnOwnerThatCannotBeFoundIsNotTrusted) {
  testsupport::FakeOllama server;
  log::LogCapture logs;
  auto p = pipelineFor(server.baseURL(), ownedBy(CallerIdentity{}, std::string(kAlice)));
  PromptUser alice([] { return std::string(kAlice); });
  EXPECT_TRUE(p->AnalyzeFor(kUndecided, alice, {}).IsBlocked);
  EXPECT_TRUE(server.ChatRequests().empty());
}

TEST(ModelServerTrust, ThePromptsUserIsLookedUpOnlyForTheModel) {
  testsupport::FakeOllama server;
  auto p = pipelineFor(server.baseURL(), ownedBy(owner("S-1-5-18", true, true)));
  int lookups = 0;
  PromptUser clean([&] {
    ++lookups;
    return std::string(kAlice);
  });
  p->AnalyzeFor("Bana kısa bir şiir yazar mısın lütfen?", clean, {});
  EXPECT_EQ(lookups, 0) << "a clean text never reaches the model";
  PromptUser undecided([&] {
    ++lookups;
    return std::string(kAlice);
  });
  p->AnalyzeFor(kUndecided, undecided, {});
  EXPECT_EQ(lookups, 1);
}

#ifndef _WIN32
// A minimal model server run by another account: a child process that drops to `uid`, answers
// every request on its socket with a clean verdict and reports, through a pipe, how many bytes it
// received before the client went away.
class ServerOfUser {
 public:
  explicit ServerOfUser(uid_t uid) {
    // Made before the fork: the child of a threaded process only makes system calls.
    const std::string body =
        R"({"message":{"content":"{\"is_violation\": false, \"risk_score\": 0.1, )"
        R"(\"categories\": [], \"reason\": \"yok\"}"}})";
    answer_ = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
        body.size(), body);
    int ready[2], counted[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(counted), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(counted[0]);
      if (setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
      serve(ready[1], counted[1], answer_);
      _exit(0);
    }
    close(ready[1]);
    close(counted[1]);
    counted_ = counted[0];
    std::uint16_t port = 0;
    EXPECT_EQ(read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    close(ready[0]);
    port_ = port;
  }
  ~ServerOfUser() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(counted_);
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }
  // Bytes the child received on its connections so far (each reported when one closes).
  size_t Received() {
    size_t total = 0, n = 0;
    while (true) {
      pollfd pfd{.fd = counted_, .events = POLLIN, .revents = 0};
      if (poll(&pfd, 1, 200) <= 0) break;
      if (read(counted_, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) break;
      total += n;
    }
    return total;
  }

 private:
  static void serve(int ready, int counted, const std::string& answer) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
    listen(listener, 8);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::uint16_t port = ntohs(addr.sin_port);
    if (write(ready, &port, sizeof port) != sizeof port) _exit(4);
    for (;;) {
      const int conn = accept(listener, nullptr, nullptr);
      if (conn < 0) continue;
      size_t total = 0;
      char buf[4096];
      for (ssize_t n; (n = read(conn, buf, sizeof buf)) > 0;) {
        total += static_cast<size_t>(n);
        if (write(conn, answer.data(), answer.size()) < 0) break;
      }
      close(conn);
      if (write(counted, &total, sizeof total) != sizeof total) _exit(5);
    }
  }

  std::string answer_;
  pid_t pid_ = -1;
  int counted_ = -1;
  std::uint16_t port_ = 0;
};

// With the system's own connection table: a server of another account gets nothing; the same
// server passes for its own user's prompt and when the installation names its account.
TEST(ModelServerTrustLinux, TheConnectionTableNamesTheServersUser) {
  if (geteuid() != 0) GTEST_SKIP() << "running a server as another user needs root";
  constexpr uid_t kNobody = 65534;
  const std::string nobody = fmt::format("uid:{}", kNobody);
  ServerOfUser other(kNobody);
  log::LogCapture logs;

  {
    LLMClient client("gemma3:4b", other.url(), 5s);
    Result<LLMVerdict> refused = client.Analyze(kUndecided, {}, {.promptUser = "uid:0"});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(ErrModelServerRefused())) << refused.error().message();
    EXPECT_THAT(refused.error().message(), testing::HasSubstr(nobody));
    EXPECT_FALSE(client.Analyze(kUndecided));
    EXPECT_EQ(other.Received(), 0u) << "not a byte of the prompt went out";

    Result<LLMVerdict> own = client.Analyze(kUndecided, {}, {.promptUser = nobody});
    ASSERT_TRUE(own) << own.error().message();
    EXPECT_FALSE(own->IsViolation);
  }  // the child serves one connection at a time: the pooled one closes here
  {
    LLMClient named("gemma3:4b", other.url(), 5s, {.trustedUser = nobody, .identifyServer = {}});
    Result<LLMVerdict> trusted = named.Analyze(kUndecided, {}, {.promptUser = "uid:0"});
    EXPECT_TRUE(trusted) << trusted.error().message();
  }

  // The test runs as root, and root's server is trusted with everyone's text.
  testsupport::FakeOllama ours;
  LLMClient root("gemma3:4b", ours.baseURL(), 5s);
  EXPECT_TRUE(root.Analyze(kUndecided, {}, {.promptUser = nobody}));
}
#endif

}  // namespace
}  // namespace corvane::analyzer
