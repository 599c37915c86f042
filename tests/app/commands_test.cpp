#include "app/commands.h"

#include <gtest/gtest.h>

#include <sstream>

namespace corvane::app {
namespace {

struct Outcome {
  int code;
  std::string out, err;
};

Outcome run(std::vector<std::string> args, std::string input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  int code = Dispatch(args, {in, out, err});
  return {code, out.str(), err.str()};
}

TEST(Commands, VersionWordsPrintTheVersion) {
  for (const char* word : {"-v", "version", "--version"}) {
    Outcome r = run({word});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Corvane v2.2\n");
  }
}

TEST(Commands, CommandWordsAreCaseSensitive) {
  Outcome r = run({"Version"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("HATA:"), std::string::npos);
}

TEST(Commands, ConsolePreviewJudgesEachLine) {
  Outcome r = run({"run"}, "merhaba dunya\r\nTC kimlik numaram 12345678950\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("GECTI risk=0.00\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ENGELLENDI risk=1.00"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("12*******50"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace corvane::app
