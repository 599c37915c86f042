#include "app/commands.h"

#include <gtest/gtest.h>

#include <sstream>

namespace corvane::app {
namespace {

struct Outcome {
  int code;
  std::string out, err;
};

Outcome run(std::vector<std::string> args) {
  std::istringstream in;
  std::ostringstream out, err;
  int code = Dispatch(args, {in, out, err});
  return {code, out.str(), err.str()};
}

TEST(Commands, VersionWordsPrintTheVersion) {
  for (const char* word : {"-v", "version", "--version"}) {
    Outcome r = run({word});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Corvane v2.2\n");
    EXPECT_TRUE(WantsConsole(word));
  }
}

TEST(Commands, HelpWordsListTheCommands) {
  for (const char* word : {"help", "-h", "--help"}) {
    Outcome r = run({word});
    EXPECT_EQ(r.code, 0) << word;
    EXPECT_NE(r.out.find("install-service"), std::string::npos) << word;
    EXPECT_EQ(r.err, "") << word;
    EXPECT_TRUE(WantsConsole(word));
  }
}

TEST(Commands, WordsOutsideTheTableFallToTheDefaultRole) {
#ifndef _WIN32
  // Command words are case-sensitive; anything else (or nothing) is the service or tray role. The
  // tray needs Windows' notification area: elsewhere a clear error, exit code 1, nothing on
  // standard output. (On Windows the tray would run here until the session ends; the tray's own
  // tests drive it.)
  for (std::vector<std::string> args :
       {std::vector<std::string>{"Version"}, {"VERSION"}, {}, {"tray"}, {"bilinmeyen"}}) {
    Outcome r = run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "HATA: tepsi uygulaması yalnızca windows'ta var\n");
  }
#endif
  EXPECT_FALSE(WantsConsole("tray"));
  EXPECT_FALSE(WantsConsole("service"));
  EXPECT_FALSE(WantsConsole("confirm-uninstall"));
  EXPECT_FALSE(WantsConsole(""));
}

#ifndef _WIN32
// No desktop and no PowerShell host here: the password prompt cannot show, which counts as
// cancelled, silently.
TEST(Commands, ConfirmUninstallWithoutADesktopRefusesSilently) {
  Outcome r = run({"confirm-uninstall"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}
#endif

#ifndef _WIN32
// Services exist only on Windows: the service words say so, whoever runs them, before anything
// is touched.
TEST(Commands, ServiceWordsAnswerThatServicesAreWindowsOnly) {
  for (const char* word : {"install-service", "uninstall-service", "service"}) {
    Outcome r = run({word});
    EXPECT_EQ(r.code, 1) << word;
    EXPECT_EQ(r.out, "") << word;
    EXPECT_EQ(r.err, "HATA: windows servisleri yaln\xc4\xb1zca windows'ta var\n") << word;
  }
}
#endif

}  // namespace
}  // namespace corvane::app
