// corvane-support end to end: the built tool runs as a child process, and what it prints is fed
// to the service's own verifiers (VerifyRecovery, VerifySuper).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/process.h"
#include "platform/test_paths.h"
#include "secure/install_settings.h"
#include "secure/password.h"
#include "secure/recovery.h"

namespace corvane::support {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempDir;
using platform::testing::U8;

std::string toolPath() {
  return U8((platform::testing::SelfDir() / CORVANE_SUPPORT_REL).lexically_normal());
}

struct Outcome {
  int exit = -1;
  std::vector<std::string> lines;
};

Outcome runTool(std::vector<std::string> args,
                std::vector<std::pair<std::string, std::string>> env = {}) {
  platform::Command c;
  c.Program = toolPath();
  c.Args = std::move(args);
  c.Env = std::move(env);
  c.CaptureOutput = true;
  auto r = platform::RunProcess(c);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  if (!r) return {};
  Outcome o{r->ExitCode, {}};
  std::istringstream in(r->Output);
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with('\r')) line.pop_back();
    o.lines.push_back(line);
  }
  return o;
}

std::string valueOf(const std::string& line, std::string_view name) {
  EXPECT_TRUE(line.starts_with(std::string(name) + "=")) << line;
  return line.substr(name.size() + 1);
}

TEST(SupportTool, RecoveryKeyAndResponseCodeVerifyInTheService) {
  TempDir tmp;
  const std::string keyFile = U8(tmp.path() / "support-key.pem");
  Outcome gen = runTool({"keygen", keyFile});
  ASSERT_EQ(gen.exit, 0);
  ASSERT_EQ(gen.lines.size(), 1u);
  secure::InstallSettings settings;
  settings.RecoveryPublicKey = valueOf(gen.lines[0], "RecoveryPublicKey");
  EXPECT_EQ(settings.RecoveryPublicKey.size(), 64u);
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  // An existing key file is never replaced.
  std::ifstream before(keyFile);
  const std::string pem((std::istreambuf_iterator<char>(before)), {});
  EXPECT_EQ(runTool({"keygen", keyFile}).exit, 1);
  std::ifstream after(keyFile);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), pem);

  const std::string challenge = "9a0b1c2d3e4f5061";
  // The support types the challenge as the user read it out: any case, with separators.
  for (const std::string& typed : {challenge, std::string("9A0B-1C2D 3E4F-5061")}) {
    Outcome signedOut = runTool({"sign-challenge", "--key", keyFile, typed});
    ASSERT_EQ(signedOut.exit, 0);
    ASSERT_EQ(signedOut.lines.size(), 1u);
    const std::string code = signedOut.lines[0];
    EXPECT_EQ(code.size(), 103u);
    EXPECT_TRUE(secure::VerifyRecovery(settings, challenge, code));
    EXPECT_FALSE(secure::VerifyRecovery(settings, "9a0b1c2d3e4f5062", code));
  }
  // A key pair of its own does not open this installation.
  const std::string otherKey = U8(tmp.path() / "other.pem");
  ASSERT_EQ(runTool({"keygen", otherKey}).exit, 0);
  Outcome foreign = runTool({"sign-challenge", "--key=" + otherKey, challenge});
  ASSERT_EQ(foreign.exit, 0);
  EXPECT_FALSE(secure::VerifyRecovery(settings, challenge, foreign.lines[0]));
}

TEST(SupportTool, SuperVerifierFromTheEnvironment) {
  const std::string password = "Süper Parola 2026!";
  Outcome o = runTool({"super-verifier"}, {{"CVN_SUPER_PW", password}});
  ASSERT_EQ(o.exit, 0);
  ASSERT_EQ(o.lines.size(), 2u);
  secure::InstallSettings settings;
  settings.SuperHash = valueOf(o.lines[0], "SuperHash");
  settings.SuperSalt = valueOf(o.lines[1], "SuperSalt");
  EXPECT_EQ(settings.SuperHash.size(), 64u);
  ASSERT_EQ(settings.SuperSalt.size(), 15u);
  for (char c : settings.SuperSalt) EXPECT_TRUE(c > 0x20 && c < 0x7f) << c;
  EXPECT_TRUE(secure::VerifySuper(settings, password));
  EXPECT_FALSE(secure::VerifySuper(settings, password + " "));

  Outcome again = runTool({"super-verifier"}, {{"CVN_SUPER_PW", password}});
  ASSERT_EQ(again.exit, 0);
  EXPECT_NE(valueOf(again.lines[1], "SuperSalt"), settings.SuperSalt);
}

TEST(SupportTool, BadUseFails) {
  TempDir tmp;
  struct Case {
    std::vector<std::string> args;
    int exit;
  } cases[] = {
      {{}, 2},
      {{"unknown"}, 2},
      {{"keygen"}, 2},
      {{"sign-challenge", "ABCD"}, 2},
      {{"sign-challenge", "--key", U8(tmp.path() / "missing.pem"), "ABCD"}, 1},
      {{"super-verifier", "--password", "secret"}, 2},  // never from the command line
      {{"super-verifier"}, 2},                          // no password at all (stdin is empty)
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runTool(c.args).exit, c.exit) << (c.args.empty() ? "" : c.args[0]);
  }
  std::ofstream(tmp.path() / "not-a-key.pem") << "-----BEGIN NOTHING-----\n";
  EXPECT_EQ(runTool({"sign-challenge", "--key", U8(tmp.path() / "not-a-key.pem"), "AB"}).exit, 1);
}

}  // namespace
}  // namespace corvane::support
