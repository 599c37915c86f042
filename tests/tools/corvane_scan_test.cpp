// corvane-scan's line handling: results echo the id as given, errors name the problem and the
// scan goes on, and every output line is one valid JSON value in UTF-8.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "scan.h"

namespace corvane::scan {
namespace {

namespace json = boost::json;

const analyzer::Pipeline& cheapPipeline() {
  static const auto p = analyzer::NewPipeline(true, true, false, "", "", 0);
  return *p;
}

json::value parsed(const std::string& line) {
  boost::system::error_code ec;
  json::value v = json::parse(line, ec);
  EXPECT_FALSE(ec) << line;
  return v;
}

TEST(ScanLine, BlockedTextWithFindings) {
  log::LogCapture quiet;
  const std::string out =
      ScanLine(cheapPipeline(), R"({"id": 7, "text": "TC kimlik numaram 12345678950"})");
  EXPECT_EQ(
      out,
      R"({"id":7,"is_blocked":true,"risk_score":1,"layers":["regex"],"findings":[)"
      R"({"type":"tc_kimlik_no","description":"TC Kimlik Numarası","masked_value":"12*******50","confidence":1,"source":"regex"},)"
      R"({"type":"tc_kimlik_no","description":"TC Kimlik Numarası","masked_value":"TC**********************50","confidence":0.95,"source":"regex"}]})");
  EXPECT_TRUE(quiet.Contains("ENGELLE (regex)"));
}

TEST(ScanLine, CleanText) {
  EXPECT_EQ(
      ScanLine(cheapPipeline(), R"({"id":"a-1","text":"Merhaba, yarın görüşelim."})"),
      R"({"id":"a-1","is_blocked":false,"risk_score":0,"layers":["regex","rules"],"findings":[]})");
}

TEST(ScanLine, IdEchoedWhateverItIs) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("x\"y")", R"("x\"y")"},
      {"-12", "-12"},
      {"18446744073709551615", "18446744073709551615"},
      {"1.5", "1.5"},
      {"true", "true"},
      {"null", "null"},
      {R"({"k":[1,"ş"]})", R"({"k":[1,"ş"]})"},
  };
  for (const auto& [in, echoed] : cases) {
    const std::string out = ScanLine(cheapPipeline(), R"({"text":"merhaba","id":)" + in + "}");
    EXPECT_TRUE(out.starts_with(R"({"id":)" + echoed + ",")) << out;
    parsed(out);
  }
  EXPECT_TRUE(ScanLine(cheapPipeline(), R"({"text":"merhaba"})").starts_with(R"({"id":null,)"));
}

TEST(ScanLine, Errors) {
  struct Case {
    std::string line;
    std::string out;
  } cases[] = {
      {"not json", R"({"id":null,"error":"geçersiz json satırı"})"},
      {R"({"id":1,"text":"a")", R"({"id":null,"error":"geçersiz json satırı"})"},
      {R"(["text"])", R"({"id":null,"error":"geçersiz json satırı"})"},
      {"\"\xff\"", R"({"id":null,"error":"geçersiz json satırı"})"},
      {R"({"id":1})", R"({"id":1,"error":"\"text\" alanı eksik ya da metin değil"})"},
      {R"({"id":"x","text":5})", R"({"id":"x","error":"\"text\" alanı eksik ya da metin değil"})"},
      {R"({"text":null})", R"({"id":null,"error":"\"text\" alanı eksik ya da metin değil"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScanLine(cheapPipeline(), c.line), c.out) << c.line;
    parsed(ScanLine(cheapPipeline(), c.line));
  }
  EXPECT_EQ(ScanLine(cheapPipeline(), "  \t"), "");
}

TEST(ScanLine, CutCharactersInMasksBecomeReplacementCharacters) {
  log::LogCapture quiet;
  const std::string out = ScanLine(cheapPipeline(), R"({"id":1,"text":"MÜŞTERİ LİSTESİ ektedir"})");
  EXPECT_NE(out.find(R"("masked_value":"m�************si")"), std::string::npos) << out;
  const json::value v = parsed(out);
  EXPECT_EQ(v.at("findings").as_array().size(), 2u);
  EXPECT_DOUBLE_EQ(v.at("risk_score").as_double(), 0.88);
}

TEST(AppendJsonString, Escapes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\x01\x1f", R"("\n\r\t\u0001\u001f")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"şİ€😀", "\"şİ€😀\""},
      {"\xc3\x28\xff", "\"\xEF\xBF\xBD(\xEF\xBF\xBD\""},
      {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(RunScan, OneLinePerInputAndGoesOnAfterErrors) {
  log::LogCapture quiet;
  std::istringstream in(
      "{\"id\":1,\"text\":\"merhaba\"}\r\n"
      "bozuk\n"
      "\n"
      "{\"id\":3,\"text\":\"şifrem: gizli123\"}");
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(RunScan(cheapPipeline(), in, out), 0);
  std::rewind(out);
  std::vector<std::string> lines;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, out)) lines.emplace_back(buf);
  std::fclose(out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(parsed(lines[0]).at("is_blocked").as_bool(), false);
  EXPECT_EQ(parsed(lines[1]).at("error").as_string(), "geçersiz json satırı");
  EXPECT_EQ(parsed(lines[2]).at("id").as_int64(), 3);
  EXPECT_EQ(parsed(lines[2]).at("is_blocked").as_bool(), true);
}

}  // namespace
}  // namespace corvane::scan
