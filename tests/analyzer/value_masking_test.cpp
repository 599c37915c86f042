// The values the detectors matched never come back through the model's words: masked where the
// model's reason or categories repeat them, however the model spells them, and through the whole
// pipeline into the findings a block event is made of.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analyzer/llm_client.h"
#include "analyzer/pipeline.h"
#include "analyzer/value_masking.h"
#include "support/fake_ollama.h"
#include "support/model_server_seam.h"

namespace corvane::analyzer {
namespace {

TEST(MaskFindingValues, EveryRepeatIsMaskedAndNothingElse) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> values;
    std::string masked;
  };
  const std::vector<Case> cases = {
      {"an e-mail address, in other case",
       "Metinde ALI.VELI@Ornek.com adresi var",
       {"ali.veli@ornek.com"},
       "Metinde AL**************om adresi var"},
      {"an IBAN written without its spaces",
       "IBAN TR330006100519786457841326 paylaşılmış",
       {"TR33 0006 1005 1978 6457 8413 26"},
       "IBAN TR**********************26 paylaşılmış"},
      {"a secret repeated without its label",
       "Şifre olarak hunter22 verilmiş",
       {"şifre: hunter22"},
       "Şifre olarak hu****22 verilmiş"},
      {"a salary figure",
       "Çalışanın maaşı 45.000 TL olarak görünüyor",
       {"maaş: 45.000 TL"},
       "Çalışanın maaşı 45**00 TL olarak görünüyor"},
      {"Turkish capitals", "KİMLİK bilgisi: AYŞE", {"ayşe"}, "KİMLİK bilgisi: ****"},
      {"a keyword is not cut out of a longer word",
       "hastane ve hasta kaydı",
       {"hasta"},
       "hastane ve ha*ta kaydı"},
      {"twice", "x@y.com ve yine x@y.com", {"x@y.com"}, "x@***om ve yine x@***om"},
      {"nothing to mask", "Genel bir açıklama", {"ali@ornek.com"}, "Genel bir açıklama"},
      {"no values", "ali@ornek.com", {}, "ali@ornek.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MaskFindingValues(c.text, c.values), c.masked);
  }
}

TEST(MaskFindingValues, AValueTheCutWouldSplitIsMaskedWhole) {
  const std::string value = "gizli-anahtar-degeri-" + std::string(40, 'x');
  const std::string reason = std::string(190, 'a') + " " + value + " son";
  const std::string cleaned = CleanModelText(reason, 200, std::vector<std::string>{value});
  EXPECT_EQ(cleaned.find("gizli"), std::string::npos) << cleaned;
  EXPECT_EQ(cleaned.find("anahtar"), std::string::npos) << cleaned;
  EXPECT_TRUE(cleaned.ends_with("…")) << cleaned;
}

TEST(ParseResponse, TheModelsReasonAndCategoriesNeverRepeatAValue) {
  const std::vector<std::string> values = {"maaş: 45.000 TL", "ayse.kaya@ornek.com"};
  const LLMVerdict v = parseResponse(
      R"({"is_violation": true, "risk_score": 0.8, "categories": ["kurumsal", "ayse.kaya@ornek.com"],)"
      R"( "reason": "Ayşe Kaya'nın maaşı 45.000 TL, adresi Ayse.Kaya@ornek.com"})",
      values);
  ASSERT_EQ(v.Findings.size(), 2u);
  for (const Finding& f : v.Findings) {
    EXPECT_EQ(f.Description.find("45.000"), std::string::npos) << f.Description;
    EXPECT_EQ(f.Description.find("Kaya@"), std::string::npos) << f.Description;
    EXPECT_EQ(f.Type.find("kaya@"), std::string::npos) << f.Type;
  }
  EXPECT_EQ(v.Findings[0].Description,
            "LLM: kurumsal — Ayşe Kaya'nın maaşı 45**00 TL, adresi Ay***************om");
}

// The whole road: the rule layer finds the salary, the model repeats it in its reason, and the
// finding the block event is built from shows it masked.
TEST(PipelineMasking, AModelReasonRepeatingAFindingValueIsMasked) {
  testsupport::FakeOllamaScript script;
  script.chatContent = R"({"is_violation": true, "risk_score": 0.9, "categories": ["kurumsal"],)"
                       R"( "reason": "Ahmet'in maaşı 45.000 TL olarak açıkça yazılmış"})";
  testsupport::FakeOllama model(script);
  auto p = NewPipeline({.llmEnabled = true,
                        .llmModel = "gemma3:4b",
                        .llmBaseURL = model.baseURL(),
                        .llmTimeoutSeconds = 5,
                        .llmServerCheck = testsupport::TestModelServerCheck()});
  const AnalysisResult r =
      p->Analyze("Ahmet'in maaş: 45.000 TL olarak belirlendi, lütfen kontrol et.");
  ASSERT_TRUE(r.IsBlocked);
  ASSERT_THAT(r.Layers, testing::ElementsAre("regex", "rules", "llm"));
  ASSERT_FALSE(r.Findings.empty());
  const Finding& fromModel = r.Findings.back();
  EXPECT_EQ(fromModel.Source, "llm");
  EXPECT_EQ(fromModel.Description,
            "LLM: kurumsal — Ahmet'in maaşı 45**00 TL olarak açıkça yazılmış");
}

}  // namespace
}  // namespace corvane::analyzer
