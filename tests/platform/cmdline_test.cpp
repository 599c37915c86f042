// Command-line quoting: the exact text for the cases that matter, and on Windows the round trip
// through the system's own CommandLineToArgvW.
#include "platform/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include "platform/win32/wide.h"
#endif

namespace corvane::platform {
namespace {

struct QuoteCase {
  std::string arg;
  std::string quoted;
};

const QuoteCase kQuoteCases[] = {
    {"plain", "plain"},
    {"", R"("")"},
    {"two words", R"("two words")"},
    {"tab\there", "\"tab\there\""},
    {R"(say "hi")", R"("say \"hi\"")"},
    {R"(")", R"("\"")"},
    {R"(a\b)", R"(a\b)"},  // backslashes alone are literal
    {R"(\\server\share\)", R"(\\server\share\)"},
    {R"(a\"b)", R"("a\\\"b")"},  // a backslash before a quote is doubled
    {R"(a\\"b)", R"("a\\\\\"b")"},
    {R"(C:\Program Files\)",
     R"("C:\Program Files\\")"},  // trailing backslash before the closing quote
    {R"(dir with\\)", R"("dir with\\\\")"},
    {"İşçi ğüşö", "\"İşçi ğüşö\""},
};

TEST(CommandLine, QuotesEachArgumentByTheRuntimeRules) {
  for (const auto& c : kQuoteCases) {
    std::string out;
    AppendQuotedArg(out, c.arg);
    EXPECT_EQ(out, c.quoted) << "argument: " << c.arg;
  }
}

TEST(CommandLine, ProgramNameIsQuotedOnlyForWhiteSpace) {
  EXPECT_EQ(BuildCommandLine(R"(C:\Program Files\x.exe)", {"a", ""}),
            R"("C:\Program Files\x.exe" a "")");
  EXPECT_EQ(BuildCommandLine(R"(C:\bin\x.exe)", {}), R"(C:\bin\x.exe)");
}

#ifdef _WIN32
std::vector<std::string> splitBySystem(const std::string& line) {
  auto wide = win32::Widen(line);
  EXPECT_TRUE(wide.has_value());
  int n = 0;
  wchar_t** argv = ::CommandLineToArgvW(wide->c_str(), &n);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(win32::Narrow(argv[i]));
  ::LocalFree(argv);
  return out;
}

TEST(CommandLine, SystemSplitGivesBackTheList) {
  std::vector<std::string> args;
  for (const auto& c : kQuoteCases) args.push_back(c.arg);
  args.push_back(R"(\)");
  args.push_back(R"(\\)");
  args.push_back(R"(\"\")");
  args.push_back("  ");
  std::string program = R"(C:\Program Files\Corvane\corvane.exe)";
  auto split = splitBySystem(BuildCommandLine(program, args));
  ASSERT_EQ(split.size(), args.size() + 1);
  EXPECT_EQ(split[0], program);
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(split[i + 1], args[i]) << "argument " << i;
}
#endif

}  // namespace
}  // namespace corvane::platform
