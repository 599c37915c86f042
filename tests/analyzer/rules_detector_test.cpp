// Rule layer: Turkish lower-casing and ASCII folding, the three tries of every rule, the amended
// rules, and the folded variants.
#include "analyzer/rules_detector.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "analyzer/compiled_tables.h"
#include "analyzer/reference_detectors.h"
#include "analyzer/turkish_text.h"
#include "common/utf8.h"

namespace corvane::analyzer {
namespace {

TEST(TurkishLower, Table) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"ISTANBUL", "ıstanbul"},
      {"İSTANBUL", "istanbul"},
      {"IŞIK İÇİN", "ışık için"},
      {"ÇĞÖŞÜ çğöşü", "çğöşü çğöşü"},
      {"ÄÖÜ ẞ ΣΑΣ Ж", "äöü ß σασ ж"},
      {"\u212A", "k"},  // Kelvin sign lowers to ASCII k
      {"ı i", "ı i"},
      {"A\xff"
       "B\xc3"
       "C",
       "a\xff"
       "b\xc3"
       "c"},  // invalid bytes pass through
      {"\xed\xa0\x80"
       "X",
       "\xed\xa0\x80"
       "x"},  // encoded surrogate: three invalid bytes
      {std::string("N\0O", 3), std::string("n\0o", 3)},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(turkishLower(c.in), c.out) << c.in;
}

TEST(AsciiFold, Table) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"çÇğĞıİöÖşŞüÜ", "ccggiioossuu"},
      {"Müşteri Listesi", "Musteri Listesi"},
      {"âêî ñ", "âêî ñ"},
      {"\xc3", "\xc3"},
      {"\xc4\xc4\xb1", "\xc4i"},
      {"\xc3\xa7\xa7", "c\xa7"},
  };
  for (const Case& c : cases) EXPECT_EQ(asciiFold(c.in), c.out) << c.in;
}

// Turkish lowering one decoded character at a time, the plain way: what the block-wise fast path
// must reproduce. Invalid bytes pass one at a time.
std::string lowerPerCharacter(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const utf8::Decoded d = utf8::DecodeRune(text);
    if (d.rune == utf8::kRuneError && d.width == 1) {
      out.push_back(text[0]);
    } else {
      utf8::AppendRune(out, detail::turkishLowerRune(d.rune));
    }
    text.remove_prefix(d.width);
  }
  return out;
}

// Random texts from pieces that stop the block-wise path (Turkish letters, "I", longer
// characters, stray bytes) between ASCII runs long enough to fill whole blocks.
TEST(TurkishText, LoweringAndFusedFoldingAgreeWithThePerCharacterWay) {
  uint64_t state = 42;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 33);
  };
  const std::string pieces[] = {"İ",
                                "I",
                                "ı",
                                "Ç",
                                "ş",
                                "\u212A",
                                "Σ",
                                "\u023A",  // lowers to a three-byte character
                                "\xc3",
                                "\xc4",
                                "\xb1",
                                "\xa7",
                                "\xff",
                                "a",
                                "Z",
                                " ",
                                "\xf0\x9f\x98\x80",
                                "\xe2\x84",
                                "Merhaba ",
                                "BUGÜN TOPLANTI ",
                                "abcdefghijklmnop",
                                "QRSTUVWXYZ@[`{"};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int n = static_cast<int>(next() % 24);
    for (int i = 0; i < n; ++i) {
      if (next() % 4 == 0) {
        text.push_back(static_cast<char>(next() & 0xFF));
      } else {
        text += pieces[next() % std::size(pieces)];
      }
    }
    const std::string lower = lowerPerCharacter(text);
    ASSERT_EQ(turkishLower(text), lower) << testing::PrintToString(text);
    const detail::FoldedLower fused = detail::foldedTurkishLower(text);
    ASSERT_EQ(fused.text, asciiFold(lower)) << testing::PrintToString(text);
    ASSERT_EQ(fused.lowerChanged, lower != text) << testing::PrintToString(text);
  }
}

struct RuleHit {
  std::string type;
  std::string masked;
  double confidence;
  friend bool operator==(const RuleHit&, const RuleHit&) = default;
  friend void PrintTo(const RuleHit& h, std::ostream* os) {
    *os << "{" << h.type << ", " << testing::PrintToString(h.masked) << ", " << h.confidence << "}";
  }
};

std::vector<RuleHit> hits(const std::vector<Finding>& findings) {
  std::vector<RuleHit> out;
  for (const Finding& f : findings) out.push_back({f.Type, f.MaskedValue, f.Confidence});
  return out;
}

struct RuleCase {
  std::string name;
  std::string text;
  std::vector<RuleHit> findings;
};

class RuleDetect : public testing::TestWithParam<RuleCase> {};

TEST_P(RuleDetect, Findings) {
  const RuleCase& c = GetParam();
  const std::vector<Finding> findings = RulesDetector{}.Detect(c.text);
  EXPECT_EQ(hits(findings), c.findings);
  for (const Finding& f : findings) EXPECT_EQ(f.Source, "rules");
  EXPECT_EQ(findings, reference::DetectRules(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Tries, RuleDetect,
    testing::Values(
        // No boundary after "ı" on the first two tries; the folded "tani" has one.
        RuleCase{"ThirdTryFindsWordBeforeSpace", "tanı konuldu", {{"saglik_verisi", "****", 0.72}}},
        RuleCase{"WordsWithSuffixesAreNoHealthData", "Hastanın tedavisi", {}},
        // "İ" does not fold to "i": the second try (lowered) matches; masks come from it.
        RuleCase{"TurkishCapitalsOnSecondTry",
                 "MÜŞTERİ LİSTESİ ektedir",
                 {{"musteri_verisi", "m\xC3************si", 0.8},
                  {"kurum_kisi_listesi", "m\xC3************si", 0.88}}},
        // Lowering turns "I" into "ı": only the folded third try matches.
        RuleCase{"AsciiCapitalsOnThirdTry",
                 "MUSTERI LISTESI ektedir",
                 {{"musteri_verisi", "mu**********si", 0.8},
                  {"kurum_kisi_listesi", "mu**********si", 0.88}}},
        RuleCase{"DotlessCapitalOnSecondTry",
                 "YILLIK RAPOR hazır",
                 {{"finansal_rapor", "y\xC4*********or", 0.65}}},
        RuleCase{"FirstTryKeepsOriginalCase",
                 "Server=db1;Database=x",
                 {{"db_baglanti", "Se****************e=", 0.92}}},
        RuleCase{"EnvSecretOnlyInCapitals",
                 "SECRET_KEY=abc123",
                 {{"env_secret", "SE*************23", 0.95}}},
        RuleCase{"EnvSecretLowerCaseIsNotARuleHit", "database_url=postgres://x", {}},
        RuleCase{"OneFindingPerRule",
                 "diyabet, kanser ve hepatit",
                 {{"saglik_verisi", "di***et", 0.72}}},
        RuleCase{"WordBoundaryAfterDotlessI",
                 "tanıa",  // "ı" is no ASCII word character, "a" is: a boundary on the first try
                 {{"saglik_verisi", "ta*ı", 0.72}}},
        RuleCase{"SalaryFoldedWithCurrency",
                 "maaşım 45.000 TL",
                 {{"maas_bilgi", "ma**********tl", 0.8}}},
        RuleCase{"RuleOrderKvkkFirst",
                 "Müşteri listesi: hasta kayıtları, şifre: 12345678",
                 {{"saglik_verisi", "ha*ta", 0.72},
                  {"sifre_iletimi", "ş***********78", 0.92},
                  {"musteri_verisi", "M\xC3************si", 0.8},
                  {"kurum_kisi_listesi", "M\xC3************si", 0.88}}},
        RuleCase{"RecordTableAcrossLines",
                 "Ad Soyad\nAli Veli\nTelefon",
                 {{"kurum_kayit_tablosu", "Ad*******************on", 0.88}}},
        RuleCase{"DonationAmount",
                 "500 TL tutarında bağış",
                 {{"bagis_bilgisi", "50*******************ş", 0.85}}},
        RuleCase{"ConfidentialityLabel",
                 "HİZMETE ÖZEL belge",
                 {{"gizlilik_etiketi", "hi********el", 0.88}}},
        RuleCase{"Plain", "Merhaba, yarın görüşelim.", {}}),
    [](const testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

// The three amended rules: a birth date with a separator after the label; amounts that need a
// digit, so punctuation after "gelir" or "ücret..." is not an amount.
INSTANTIATE_TEST_SUITE_P(
    Amended, RuleDetect,
    testing::Values(
        RuleCase{"BirthDateWithColon",
                 "doğum tarihi: 12.03.1985",
                 {{"dogum_tarihi", "do*******************85", 0.75}}},
        RuleCase{"BirthDateTurkishCapitalsWithColon",
                 "DOĞUM TARİHİ: 12.03.1985",
                 {{"dogum_tarihi", "do*******************85", 0.75}}},
        RuleCase{"BirthDateAbbreviated", "D.T.= 1/2/90", {{"dogum_tarihi", "D.*******90", 0.75}}},
        RuleCase{"BirthDateWithoutSeparator", "dt:12-03-85", {{"dogum_tarihi", "dt*****85", 0.75}}},
        RuleCase{"IncomeWordWithComma", "Bu ayki gelir, geçen aydan iyi.", {}},
        RuleCase{"FreeOfCharge", "Etkinlik ücretsiz.", {}},
        RuleCase{
            "IncomeFigure", "gelir: 1.250.000 TL", {{"finansal_veri", "ge*************TL", 0.75}}},
        RuleCase{"IncomeFigureAfterComma", "Ciro: ,5 milyon", {{"finansal_veri", "Ci***,5", 0.75}}},
        RuleCase{"SalaryFigure",
                 "Ücretim 30.000₺",
                 {{"maas_bilgi", "\xC3\x9C*************\x82\xBA", 0.8}}}),
    [](const testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

TEST(RuleDetect, FoldedVariantsAreCompiledFromTheFoldedSources) {
  const auto& t = detail::compiledTables();
  for (size_t i = 0; i < t.rules.size(); ++i) {
    EXPECT_EQ(detail::asciiPattern(i).pattern(), asciiFold(t.rules[i]->pattern())) << i;
  }
  // The folded variant is what lets "tanı" meet a word boundary.
  const std::vector<Finding> found = RulesDetector{}.Detect("tanı konuldu");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Type, "saglik_verisi");
}

TEST(RuleDetect, HostileInputs) {
  const std::vector<std::string> texts = {
      std::string("hasta\0listesi", 13),
      "tan\xff"
      "ı konuldu \xc4\xb0\xc4",
      std::string(1 << 20, 'I'),
      std::string(1 << 20, '\xc4'),
      std::string(300000, '5') + " TL bağış",
      [] {
        std::string s;
        for (int i = 0; i < 20000; ++i) s += "isim ";
        return s + "telefon";
      }(),
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(RulesDetector{}.Detect(text), reference::DetectRules(text))
        << testing::PrintToString(text.substr(0, 40));
  }
}

}  // namespace
}  // namespace corvane::analyzer
