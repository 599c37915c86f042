// The record's JSON form and the envelope: member order and omissions, strict member types,
// unknown keys ignored, and the state member's bytes kept exactly as they stand.
#include <gtest/gtest.h>

#include "store/envelope.h"
#include "store/state.h"

namespace corvane::store {
namespace {

State sample() {
  State s;
  s.InstallID = "a1b2c3d4e5f60718";
  s.InstalledAt = 1765000000;
  s.AdminHash = std::string(64, 'a');
  s.AdminSalt = std::string(32, 'b');
  s.ProtectionEnabled = true;
  s.Settings = DefaultSettings();
  return s;
}

TEST(MarshalState, CompactInOrderWithOmissions) {
  State s = sample();
  const std::string head =
      R"({"install_id":"a1b2c3d4e5f60718","installed_at":1765000000,"admin_hash":")" +
      std::string(64, 'a') + R"(","admin_salt":")" + std::string(32, 'b') +
      R"(","protection_enabled":true,"settings":{"llm_enabled":true,"llm_model":"gemma3:4b",)"
      R"("llm_base_url":"http://127.0.0.1:11434","llm_timeout":20})";
  EXPECT_EQ(MarshalState(s), head + "}");
  s.DeviceToken = "tok\"en";
  s.PanelProtection = 2;
  EXPECT_EQ(MarshalState(s), head + R"(,"device_token":"tok\"en","panel_protection":2})");
  s.DeviceToken.clear();
  EXPECT_EQ(MarshalState(s), head + R"(,"panel_protection":2})");
}

TEST(ParseState, RoundTripAndZeroValues) {
  State s = sample();
  s.DeviceToken = "ş\n\x01";
  s.PanelProtection = 1;
  EXPECT_EQ(ParseState(MarshalState(s)), s);
  EXPECT_EQ(ParseState(MarshalState(sample()))->DeviceToken, "");
  EXPECT_EQ(ParseState(MarshalState(sample()))->PanelProtection, 0);

  // Missing keys and nulls leave zero values; unknown keys are ignored.
  auto partial = ParseState(R"({"install_id":"x","extra":[1,{"a":2}],"settings":null,)"
                            R"("installed_at":null,"settings2":{"llm_timeout":"y"}})");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->InstallID, "x");
  EXPECT_EQ(partial->InstalledAt, 0);
  EXPECT_EQ(partial->Settings, Settings{});
  EXPECT_FALSE(partial->ProtectionEnabled);

  // Invalid UTF-8 is saved as U+FFFD, so what is saved can be read back.
  State bad = sample();
  bad.DeviceToken = "a\xff";
  EXPECT_EQ(ParseState(MarshalState(bad))->DeviceToken, "a\xEF\xBF\xBD");
}

TEST(ParseState, WrongMemberTypesMakeItUnreadable) {
  const char* cases[] = {
      R"({"installed_at":"1765000000"})",
      R"({"installed_at":1.5})",
      R"({"installed_at":1e3})",
      R"({"installed_at":18446744073709551615})",
      R"({"install_id":5})",
      R"({"protection_enabled":"true"})",
      R"({"protection_enabled":1})",
      R"({"settings":[]})",
      R"({"settings":{"llm_timeout":20.5}})",
      R"({"settings":{"llm_enabled":"yes"}})",
      R"({"panel_protection":true})",
      R"({"device_token":{}})",
      R"([])",
      R"("state")",
      R"(null)",
      R"({"install_id":"x")",
      R"({"install_id":"x"} x)",
      "",
  };
  for (const char* c : cases) EXPECT_FALSE(ParseState(c)) << c;
}

TEST(ParseEnvelope, KeepsStateBytesExactly) {
  struct Case {
    std::string content;
    std::optional<std::string> state;
    std::string sig;
  } cases[] = {
      {R"({"state":{"a":1},"sig":"ab"})", R"({"a":1})", "ab"},
      {"{ \"state\" :\t{\"a\":1}\n,\r\n \"sig\" : \"ab\" }\n", R"({"a":1})", "ab"},
      {R"({"state":{ "a" : [1, "}]\"" ] },"sig":"ab"})", R"({ "a" : [1, "}]\"" ] })", "ab"},
      {R"({"sig":"AB","state":{}})", "{}", "AB"},
      {R"({"state":{"a":1},"state":{"a":2},"sig":"ab"})", R"({"a":2})", "ab"},
      {R"({"st\u0061te":{"a":3}})", R"({"a":3})", ""},
      {R"({"state":null,"sig":null})", "null", ""},
      {R"({"state":12,"x":{"state":{}}})", "12", ""},
      {R"({"sig":"ab"})", std::nullopt, "ab"},
  };
  for (const Case& c : cases) {
    auto env = ParseEnvelope(c.content);
    ASSERT_TRUE(env) << c.content;
    EXPECT_EQ(env->State, c.state) << c.content;
    EXPECT_EQ(env->Sig, c.sig) << c.content;
  }
}

TEST(ParseEnvelope, RefusesWhatIsNoEnvelope) {
  const char* cases[] = {"",
                         "not json",
                         "[]",
                         "\"x\"",
                         R"({"state":{},"sig":5})",
                         R"({"state":{},"sig":["a"]})",
                         R"({"state":{}})"
                         "x",
                         "{\"state\":{\"a\":\xff}}"};
  for (const char* c : cases) EXPECT_FALSE(ParseEnvelope(c)) << c;
}

TEST(MarshalEnvelope, StateBytesUnchanged) {
  EXPECT_EQ(MarshalEnvelope(R"({"a": 1})", "0f"), R"({"state":{"a": 1},"sig":"0f"})");
}

}  // namespace
}  // namespace corvane::store
