// Pattern layer: check-digit validators, masking, and the detector's findings on the cases that
// show its rules (table order, shared seen spans, validator filtering, missing boundaries).
#include "analyzer/regex_detector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "analyzer/reference_detectors.h"

namespace corvane::analyzer {
namespace {

struct Expected {
  std::string type;
  std::string masked;
  double confidence;
};

std::vector<Expected> summary(const std::vector<Finding>& findings) {
  std::vector<Expected> out;
  for (const Finding& f : findings) out.push_back({f.Type, f.MaskedValue, f.Confidence});
  return out;
}

bool operator==(const Expected& a, const Expected& b) {
  return a.type == b.type && a.masked == b.masked && a.confidence == b.confidence;
}

void PrintTo(const Expected& e, std::ostream* os) {
  *os << "{" << e.type << ", " << e.masked << ", " << e.confidence << "}";
}

TEST(ValidateTC, CheckDigits) {
  struct Case {
    std::string digits;
    bool valid;
  } cases[] = {
      {"12345678950", true},
      {"10000000146", true},
      {"12345678901", false},   // both check digits wrong
      {"12345678960", false},   // tenth digit wrong
      {"12345678951", false},   // eleventh digit wrong
      {"02345678950", false},   // leading zero
      {"1234567895", false},    // 10 digits
      {"123456789500", false},  // 12 digits
      {"", false},
      {"1234567895a", false},
      // 7*(1+0+0+0+0) - (9+9+9+9) = -29: the remainder is -9, which no digit equals.
      {"19090909000", false},
  };
  for (const Case& c : cases) EXPECT_EQ(validateTC(c.digits), c.valid) << c.digits;
}

TEST(ValidateLuhn, CheckDigit) {
  struct Case {
    std::string digits;
    bool valid;
  } cases[] = {
      {"4111111111111111", true},
      {"4111111111111112", false},
      {"5500005555555559", true},
      {"378282246310005", true},
      {"378282246310006", false},
      {"6011000990139424", true},
      {"79927398713", true},
      {"79927398710", false},
      {"0", true},
      {"18", true},
      {"", true},
  };
  for (const Case& c : cases) EXPECT_EQ(validateLuhn(c.digits), c.valid) << c.digits;
}

TEST(MaskValue, KeepsTwoBytesAtEachEnd) {
  struct Case {
    std::string value;
    std::string masked;
  } cases[] = {
      {"12345678950", "12*******50"},
      {"4111 1111 1111 1111", "41************11"},
      {"0532-123-45-67", "05*******67"},
      {"abcde", "ab*de"},
      {"abcd", "****"},
      {"a b-c d", "****"},  // 4 bytes once cleaned
      {"", "****"},
      {"ab\tcd", "ab*cd"},  // only spaces and hyphens are removed
      // Byte counts: "ş" is two bytes and stays whole at the start; "ü" is cut in the middle.
      {"şifre", "ş**re"},
      {"müşteri", std::string("m\xC3") + "*****ri"},
      {"tanı", "ta*ı"},  // five bytes
      {"xyüz", std::string("xy*\xBCz")},
      // Longer than kMaxMaskedBytes once cleaned: the length is hidden too.
      {std::string(64, '7'), "77" + std::string(60, '*') + "77"},
      {"ab" + std::string(5000, 'x') + "yz", "ab" + std::string(60, '*') + "yz"},
      {"ab" + std::string(100, '-') + "cdefg", "ab***fg"},  // cleaned first
  };
  for (const Case& c : cases) EXPECT_EQ(maskValue(c.value), c.masked) << c.value;
}

struct DetectCase {
  std::string name;
  std::string text;
  std::vector<Expected> findings;
};

class PatternDetect : public testing::TestWithParam<DetectCase> {};

TEST_P(PatternDetect, Findings) {
  const DetectCase& c = GetParam();
  const std::vector<Finding> findings = RegexDetector{}.Detect(c.text);
  EXPECT_EQ(summary(findings), c.findings);
  for (const Finding& f : findings) EXPECT_EQ(f.Source, "regex");
  EXPECT_EQ(findings, reference::DetectPatterns(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatternDetect,
    testing::Values(
        DetectCase{"ValidIdentityNumber", "12345678950", {{"tc_kimlik_no", "12*******50", 1.0}}},
        DetectCase{"InvalidIdentityNumber", "12345678901", {}},
        DetectCase{"IdentityNumberAndKeywordPhrase",
                   "TC kimlik numaram 12345678950",
                   {{"tc_kimlik_no", "12*******50", 1.0},
                    {"tc_kimlik_no", "TC**********************50", 0.95}}},
        DetectCase{"KeywordWithFailingCheckDigits",
                   "TCKN 12345678901",
                   {{"tc_kimlik_no", "TC***********01", 0.95}}},
        DetectCase{"IdentityNumberInsideLongerDigitRun", "912345678950", {}},
        DetectCase{"IdentityNumberAfterLetter", "x12345678950", {}},
        DetectCase{"LuhnValidCardInGroups",
                   "kart: 4111 1111 1111 1111",
                   {{"kredi_karti", "41************11", 1.0}}},
        DetectCase{"LuhnInvalidCard", "kart: 4111 1111 1111 1112", {}},
        DetectCase{
            "CardWithHyphens", "5500-0055-5555-5559", {{"kredi_karti", "55************59", 1.0}}},
        DetectCase{"IbanInGroups",
                   "TR33 0006 1005 1978 6457 8413 26",
                   {{"iban", "TR**********************26", 1.0}}},
        // Entries 4 and 5 match the same span: only the first reports it. Entry 7 has no word
        // boundaries and finds a phone number inside the digits.
        DetectCase{"IbanUnspaced",
                   "TR330006100519786457841326",
                   {{"iban", "TR**********************26", 1.0}, {"telefon", "00*******97", 0.95}}},
        DetectCase{"ForeignIban",
                   "DE89370400440532013000",
                   {{"iban", "DE******************00", 0.9}, {"telefon", "04*******20", 0.95}}},
        DetectCase{"TurkishMobile", "ara 0532 123 45 67", {{"telefon", "05*******67", 0.95}}},
        // Entry 8 matches the very same span as entry 7 and is not reported again.
        DetectCase{"TurkishMobileInternational",
                   "+90 532 123 45 67",
                   {{"telefon", "+9*********67", 0.95}}},
        DetectCase{"GermanNumber", "+49 30 12345678", {{"telefon", "+4*********78", 0.85}}},
        DetectCase{
            "Email", "yaz: ali.veli@ornek.com.tr", {{"email", "al*****************tr", 0.95}}},
        DetectCase{"OpenAIKey",
                   "anahtar sk-abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH",
                   {{"api_key", "sk******************************************GH", 0.95}}},
        DetectCase{"BearerToken",
                   "Authorization: Bearer abcdefghijklmnop1234",
                   {{"api_key", "Be**********************34", 0.95}}},
        DetectCase{"ShortKeyIsNoKey", "sk-abc123", {}},
        DetectCase{
            "PasswordWithTurkishLetter", "şifrem: gizli123", {{"sifre", "ş************23", 0.9}}},
        DetectCase{"PasswordTooShort", "parolam: abc", {}},
        DetectCase{"ConnectionString",
                   "mongodb://user:pw@db:27017/x",
                   {{"db_baglanti", "mo************************/x", 0.95}}},
        DetectCase{"EnvSecretAnyCase",
                   "database_url=postgres://x",
                   {{"env_secret", "da*********************/x", 0.95}}},
        DetectCase{"BirthDateLowerCase",
                   "doğum tarihi: 12.03.1985",
                   {{"dogum_tarihi", "do*******************85", 0.9}}},
        DetectCase{"BirthDateAsciiCapitals",
                   "DOGUM TARIHI: 12.03.1985",
                   {{"dogum_tarihi", "DO******************85", 0.9}}},
        // "İ" does not case-fold to "i": the pattern layer misses it (the rule layer reports it).
        DetectCase{"BirthDateTurkishCapitals", "DOĞUM TARİHİ: 12.03.1985", {}},
        DetectCase{"PlainText", "Merhaba, bugün toplantı saat 14:30'da.", {}}),
    [](const testing::TestParamInfo<DetectCase>& info) { return info.param.name; });

TEST(PatternDetect, ValidatorRejectedMatchStillConsumesItsText) {
  // Entry 6 first matches "4111 4111 1111 1111" (Luhn fails); the search goes on after it, so the
  // valid number "4111 1111 1111 1111" that overlaps it is never tried.
  const std::string text = "4111 4111 1111 1111 1111";
  for (const Finding& f : RegexDetector{}.Detect(text)) EXPECT_NE(f.Type, "kredi_karti");
  EXPECT_EQ(RegexDetector{}.Detect(text), reference::DetectPatterns(text));
}

TEST(PatternDetect, FindingsByEntryThenPosition) {
  const std::string text = "a@b.co 12345678950 c@d.co 0532 123 45 67 10000000146";
  std::vector<Expected> expected = {
      {"tc_kimlik_no", "12*******50", 1.0},
      {"tc_kimlik_no", "10*******46", 1.0},
      {"telefon", "05*******67", 0.95},
      {"email", "a@**co", 0.95},
      {"email", "c@**co", 0.95},
  };
  EXPECT_EQ(summary(RegexDetector{}.Detect(text)), expected);
}

TEST(PatternDetect, FindingsPerEntryAndMaskedValuesAreBounded) {
  // 1 MB of identity numbers: the first kMaxFindingsPerEntry of each entry, nothing more.
  std::string numbers;
  while (numbers.size() < (1 << 20)) numbers += "12345678950-";
  const std::vector<Finding> many = RegexDetector{}.Detect(numbers);
  std::map<std::string, size_t> perType;
  for (const auto& f : many) ++perType[f.Type];
  EXPECT_EQ(perType["tc_kimlik_no"], kMaxFindingsPerEntry);
  EXPECT_LE(many.size(), kMaxFindingsPerEntry * 14);
  EXPECT_EQ(many, reference::DetectPatterns(numbers));

  // A password followed by 1 MB: one finding with a masked value of bounded length.
  const std::string password = "password:" + std::string(1 << 20, 'x');
  const std::vector<Finding> one = RegexDetector{}.Detect(password);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].Type, "sifre");
  EXPECT_EQ(one[0].MaskedValue, "pa" + std::string(kMaxMaskedBytes - 4, '*') + "xx");
  EXPECT_EQ(one, reference::DetectPatterns(password));

  // Below the bound nothing changes: every match is reported.
  std::string some;
  for (size_t i = 0; i < kMaxFindingsPerEntry; ++i) some += "12345678950, ";
  EXPECT_EQ(RegexDetector{}.Detect(some).size(), kMaxFindingsPerEntry);
}

TEST(PatternDetect, HostileInputs) {
  std::string nul("TCKN\0 12345678950\0", 19);
  std::string invalid =
      "\xff\xfe 12345678950 \xc3 \xed\xa0\x80 şifrem: ab\xff"
      "cdefg";
  const std::vector<std::string> texts = {
      nul,
      invalid,
      std::string(1 << 20, '0'),
      std::string(1 << 20, '1'),
      std::string(1 << 20, 'a'),
      std::string(1 << 20, '\xff'),
      std::string(200000, ' ') + "12345678950",
  };
  for (const std::string& text : texts) {
    const std::vector<Finding> findings = RegexDetector{}.Detect(text);
    EXPECT_EQ(findings, reference::DetectPatterns(text)) << text.substr(0, 40);
  }
  // The NUL byte is an ordinary non-word character: the number after it is still found.
  EXPECT_EQ(summary(RegexDetector{}.Detect(nul)).front(),
            (Expected{"tc_kimlik_no", "12*******50", 1.0}));
}

}  // namespace
}  // namespace corvane::analyzer
