// The control API's bodies: byte-exact replies as Go's encoder writes them, and requests read the
// way Go's decoder reads them (first value only, names in any ASCII case, null as zero, a wrong
// member type as a failure).
#include "control/wire.h"

#include <gtest/gtest.h>

namespace corvane::control {
namespace {

TEST(ControlWire, RepliesAreByteExact) {
  StatusResponse status{.running = true,
                        .protection = false,
                        .settings = {.LLMEnabled = true,
                                     .LLMModel = "gemma3:4b",
                                     .LLMBaseURL = "http://127.0.0.1:11434",
                                     .LLMTimeout = 20},
                        .version = "2.2"};
  EXPECT_EQ(EncodeStatus(status),
            R"({"running":true,"protection":false,"settings":{"llm_enabled":true,)"
            R"("llm_model":"gemma3:4b","llm_base_url":"http://127.0.0.1:11434","llm_timeout":20},)"
            R"("version":"2.2"})"
            "\n");

  EXPECT_EQ(EncodeEvents({.Seq = 0, .Events = {}}), "{\"seq\":0,\"events\":null}\n");
  EventsResponse events{
      .Seq = 7,
      .Events = {{.Seq = 6, .TS = 1700000000, .Host = "chatgpt.com", .Reasons = {}, .Popup = true},
                 {.Seq = 7,
                  .TS = 1700000001,
                  .Host = "a<b>&c",
                  .Reasons = {"TC Kimlik No", "IBAN \"TR\""},
                  .Popup = false}}};
  EXPECT_EQ(EncodeEvents(events),
            R"({"seq":7,"events":[{"seq":6,"ts":1700000000,"host":"chatgpt.com","reasons":null,)"
            R"("popup":true},{"seq":7,"ts":1700000001,"host":"a\u003cb\u003e\u0026c",)"
            R"("reasons":["TC Kimlik No","IBAN \"TR\""],"popup":false}]})"
            "\n");

  AuthResponse empty;
  EXPECT_EQ(EncodeAuthResponse(empty), "{}\n");
  AuthResponse granted;
  granted.token = "ab";
  granted.super = true;
  EXPECT_EQ(EncodeAuthResponse(granted), "{\"token\":\"ab\",\"super\":true}\n");
  AuthResponse refused;
  refused.error = "şifre hatalı";
  EXPECT_EQ(EncodeAuthResponse(refused), "{\"error\":\"şifre hatalı\"}\n");

  EXPECT_EQ(EncodeResult({}), "{\"ok\":true}\n");
  EXPECT_EQ(EncodeResult(errText("geçersiz işlem")),
            "{\"error\":\"geçersiz işlem\",\"ok\":false}\n");
  EXPECT_EQ(EncodeChallenge("0123456789abcdef"), "{\"challenge\":\"0123456789abcdef\"}\n");
  EXPECT_EQ(kUnauthorizedBody.size(), 21u);  // the 20 characters of the object and a line feed
}

TEST(ControlWire, RequestsDecodeAsGoDoes) {
  struct Case {
    std::string_view body;
    std::optional<std::string> password;  // none: the body does not decode
  };
  const Case cases[] = {
      {R"({"password":"gizli"})", "gizli"},
      {R"({"Password":"gizli"})", "gizli"},  // names match in any ASCII case
      {R"({"password":"a","PASSWORD":"b"})", "b"},
      {R"({"password":"gizli"} {"password":"sonraki"})", "gizli"},  // one value is read
      {R"({"password":"gizli"}garbage)", "gizli"},
      {R"({"other":1})", ""},
      {"null", ""},
      {R"({"password":null})", ""},
      {R"({"password":5})", std::nullopt},
      {R"(["password"])", std::nullopt},
      {R"("password")", std::nullopt},
      {"", std::nullopt},
      {"{", std::nullopt},
      {"parola", std::nullopt},
  };
  for (const Case& c : cases) {
    auto decoded = DecodeAuthRequest(c.body);
    ASSERT_EQ(decoded.has_value(), c.password.has_value()) << c.body;
    if (decoded) {
      EXPECT_EQ(decoded->password, *c.password) << c.body;
    }
  }
}

TEST(ControlWire, SettingsDecodeWithZeroValuesAndStrictTypes) {
  auto empty = DecodeSettings("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, store::Settings{});

  auto full = DecodeSettings(
      R"({"llm_enabled":true,"llm_model":"m","llm_base_url":"http://h","llm_timeout":30,"x":[1]})");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full,
            (store::Settings{
                .LLMEnabled = true, .LLMModel = "m", .LLMBaseURL = "http://h", .LLMTimeout = 30}));

  for (std::string_view bad : {R"({"llm_timeout":1.5})", R"({"llm_timeout":1e2})",
                               R"({"llm_timeout":"30"})", R"({"llm_timeout":9223372036854775808})",
                               R"({"llm_enabled":"true"})", R"({"llm_model":1})", "[]", "42"}) {
    EXPECT_FALSE(DecodeSettings(bad)) << bad;
  }
  auto roundTrip = DecodeSettings(EncodeSettings(*full));
  ASSERT_TRUE(roundTrip);
  EXPECT_EQ(*roundTrip, *full);
}

TEST(ControlWire, RepliesDecodeOnTheClient) {
  // A result object fails only with `ok` not true and a non-empty `error`.
  EXPECT_FALSE(DecodeResult(R"({"ok":true})"));
  EXPECT_FALSE(DecodeResult(R"({"ok":false,"error":""})"));
  EXPECT_FALSE(DecodeResult(R"({})"));
  EXPECT_FALSE(DecodeResult(R"({"ok":true,"error":"yok sayılır"})"));
  EXPECT_EQ(DecodeResult(R"({"error":"eksik bilgi","ok":false})").message(), "eksik bilgi");
  EXPECT_EQ(DecodeResult(R"({"error":"x"})").message(), "x");
  EXPECT_TRUE(DecodeResult("<html>"));

  auto events = DecodeEvents("{\"seq\":3,\"events\":null}\n");
  ASSERT_TRUE(events);
  EXPECT_EQ(events->Seq, 3);
  EXPECT_TRUE(events->Events.empty());
  EXPECT_FALSE(DecodeEvents(R"({"seq":"3"})"));

  EXPECT_EQ(DecodeChallenge(R"({"challenge":"abc"})"), "abc");
  EXPECT_EQ(DecodeChallenge("not json"), "");
  EXPECT_EQ(DecodeChallenge(R"({"challenge":"abc","n":1})"), "");  // a map of texts only
}

TEST(ControlWire, AfterParameterReadsLikeParseInt) {
  struct Case {
    std::string_view target;
    std::int64_t want;
  };
  const Case cases[] = {
      {"/events", 0},
      {"/events?after=", 0},
      {"/events?after=12", 12},
      {"/events?after=+12", 0},  // "+" is a space in a query
      {"/events?after=%2B12", 12},
      {"/events?after=-3", -3},
      {"/events?after=1_000", 0},
      {"/events?after=12abc", 0},
      {"/events?after=%31%32", 12},
      {"/events?x=1&after=5&after=6", 5},
      {"/events?after=9223372036854775807", INT64_MAX},
      {"/events?after=9223372036854775808", INT64_MAX},
      {"/events?after=99999999999999999999999", INT64_MAX},
      {"/events?after=-9223372036854775808", INT64_MIN},
      {"/events?after=-9223372036854775809", INT64_MIN},
      {"/events?after=1;x=2", 0},  // Go skips a pair holding ";"
      {"/events?after=%zz", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(AfterParameter(c.target), c.want) << c.target;
}

}  // namespace
}  // namespace corvane::control
