// The two detection profiles: the standard tables stay exactly as they are, the pipeline uses the
// profile it was built with, and every row the enhanced profile adds or makes stricter catches
// what it is for and lets its look-alikes through (both directions, one table per kind of data).
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "analyzer/compiled_tables.h"
#include "analyzer/detector_tables.h"
#include "analyzer/entry_validators.h"
#include "analyzer/pipeline.h"

namespace corvane::analyzer {
namespace {

using tables::Profile;

TEST(DetectionProfile, NamesRoundTrip) {
  for (Profile p : {Profile::Standard, Profile::Enhanced}) {
    EXPECT_EQ(tables::ParseProfile(tables::ProfileName(p)), p);
  }
  for (std::string_view bad : {"", "Enhanced", "enhanced ", "strict"}) {
    EXPECT_FALSE(tables::ParseProfile(bad).has_value()) << bad;
  }
}

bool samePattern(const tables::PatternEntry& a, const tables::PatternEntry& b) {
  return a.type == b.type && a.description == b.description && a.source == b.source &&
         a.confidence == b.confidence && a.validator == b.validator;
}

bool sameRule(const tables::RuleEntry& a, const tables::RuleEntry& b) {
  return a.findingType == b.findingType && a.description == b.description && a.source == b.source &&
         a.confidence == b.confidence;
}

TEST(DetectionProfile, StandardTablesAreTheFixedTables) {
  const tables::Tables& t = tables::TablesFor(Profile::Standard);
  ASSERT_EQ(t.patterns.size(), tables::kPatternCount);
  ASSERT_EQ(t.rules.size(), tables::kRuleCount);
  for (size_t i = 0; i < tables::kPatternCount; ++i) {
    EXPECT_TRUE(samePattern(t.patterns[i], tables::kPatterns[i])) << i;
  }
  for (size_t i = 0; i < tables::kRuleCount; ++i) {
    EXPECT_TRUE(sameRule(t.rules[i], tables::rule(i))) << i;
  }
}

// The enhanced tables are the standard ones, row for row, except the listed changes (each of the
// same finding type), followed by the additions.
TEST(DetectionProfile, EnhancedTablesExtendTheStandardOnes) {
  const tables::Tables& t = tables::TablesFor(Profile::Enhanced);
  ASSERT_EQ(t.patterns.size(), tables::kPatternCount + tables::enhanced::kPatternAdditions.size());
  ASSERT_EQ(t.rules.size(), tables::kRuleCount + tables::enhanced::kRuleAdditions.size());
  std::vector<bool> patternChanged(tables::kPatternCount), ruleChanged(tables::kRuleCount);
  for (const auto& c : tables::enhanced::kPatternChanges) patternChanged.at(c.row) = true;
  for (const auto& c : tables::enhanced::kRuleChanges) ruleChanged.at(c.row) = true;
  for (size_t i = 0; i < tables::kPatternCount; ++i) {
    EXPECT_EQ(t.patterns[i].type, tables::kPatterns[i].type) << i;
    if (!patternChanged[i]) {
      EXPECT_TRUE(samePattern(t.patterns[i], tables::kPatterns[i])) << i;
    }
  }
  for (size_t i = 0; i < tables::kRuleCount; ++i) {
    EXPECT_EQ(t.rules[i].findingType, tables::rule(i).findingType) << i;
    if (!ruleChanged[i]) {
      EXPECT_TRUE(sameRule(t.rules[i], tables::rule(i))) << i;
    }
  }
  for (const tables::RuleEntry& r : t.rules) {
    EXPECT_TRUE(RE2(detail::ruleGateSource(r.source)).ok()) << r.findingType;
  }
}

struct Outcome {
  bool blocked = false;
  std::vector<Finding> findings;
};

Outcome analyze(Profile profile, std::string_view text) {
  const auto pipeline = NewPipeline(PipelineOptions{.profile = profile});
  AnalysisResult r = pipeline->Analyze(text);
  return Outcome{r.IsBlocked, std::move(r.Findings)};
}

// A finding of `type` scored at least `floor`.
bool has(const Outcome& o, std::string_view type, double floor = 0) {
  for (const Finding& f : o.findings) {
    if (f.Type == type && f.Confidence >= floor) return true;
  }
  return false;
}

TEST(DetectionProfile, PipelineUsesItsProfile) {
  const std::string key =
      "Bu anahtar neden reddediliyor?\n-----BEGIN OPENSSH PRIVATE KEY-----\n"
      "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n";
  EXPECT_EQ(NewPipeline(PipelineOptions{})->profile(), Profile::Standard);
  EXPECT_EQ(NewPipeline(PipelineOptions{.profile = Profile::Enhanced})->profile(),
            Profile::Enhanced);
  EXPECT_FALSE(analyze(Profile::Standard, key).blocked);
  const Outcome enhanced = analyze(Profile::Enhanced, key);
  EXPECT_TRUE(enhanced.blocked);
  EXPECT_TRUE(has(enhanced, "ozel_anahtar"));
}

struct Case {
  std::string_view text;
  std::string_view type;  // the finding the enhanced profile must report, or must not report
  // caught: blocked with that finding; else: not blocked, and that finding at most as a hint
  // scored below the final threshold (a keyword rule kept as a hint may still report it).
  bool caught;
};

void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const Outcome o = analyze(Profile::Enhanced, c.text);
    if (c.caught) {
      EXPECT_TRUE(o.blocked) << c.text;
      EXPECT_TRUE(has(o, c.type)) << c.type << " in: " << c.text;
    } else {
      EXPECT_FALSE(o.blocked) << c.text;
      EXPECT_FALSE(has(o, c.type, 0.75)) << c.type << " in: " << c.text;
    }
  }
}

TEST(EnhancedProfile, PrivateKeys) {
  expectCases({
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA", "ozel_anahtar", true},
      {"key: |\n  -----BEGIN EC PRIVATE KEY-----\n  MHcCAQEE", "ozel_anahtar", true},
      {"-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQdGBF", "ozel_anahtar", true},
      {"tls.key: LS0tLS1CRUdJTiBQUklWQVRFIEtFWS0tLS0tCk1JSUV2", "ozel_anahtar", true},
      {"-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYI", "ozel_anahtar", false},
      {"-----BEGIN CERTIFICATE-----\nMIIDFTCCAsWgAwIBAgIU", "ozel_anahtar", false},
      {"tls.crt: LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0tCk1J", "ozel_anahtar", false},
  });
}

TEST(EnhancedProfile, VendorTokens) {
  expectCases({
      {"aws_access_key_id: AKIAZ7QWERTY12345XYZ", "aws_erisim_anahtari", true},
      {"Dokümandaki AKIAIOSFODNN7EXAMPLE ne demek?", "aws_erisim_anahtari", false},
      {"AWS_SECRET_ACCESS_KEY: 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", "aws_gizli_anahtar",
       true},
      {"-H 'Authorization: token ghp_pLIix6MEOLeMa61EqJomTEI1JEzO3joOj37H'", "github_token", true},
      {"ghp_...redacted kısmını nasıl gizlerim?", "github_token", false},
      {"CI_TOKEN=glpat-x8K2mQ9vL4tR7wZ1nP3s", "gitlab_token", true},
      {"SLACK_BOT=xoxb-2048-4096-AbCdEfGhIjKl", "slack_token", true},
      {"https://hooks.slack.com/services/T01ABCDEF/B02GHIJKL/yVaQXekW9LctXb03rEMU", "slack_webhook",
       true},
      {"stripe.api_key = 'sk_live_4eC39HqLyjWDarjtT1zdp7dc'", "stripe_anahtari", true},
      {"Test anahtarı sk_test_4eC39HqLyjWDarjtT1zdp7dc ile deneme yaptım", "stripe_anahtari",
       false},
      {"maps?key=AIzaSyD3x9Qb1LmN0pRsTuVwXyZ1234567890ab", "google_api_anahtari", true},
      {"//registry.npmjs.org/:_authToken=npm_yVaQXekW9LctXb03rEMU64yTY6BzUZKC97i4", "npm_token",
       true},
      {"Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N", "jwt",
       true},
      {"JWT başlığı eyJhbGciOiJIUzI1NiJ9 neyi anlatır?", "jwt", false},
      {"dsn: https://0123456789abcdef0123456789abcdef@o1.ingest.sentry.io/42", "sentry_dsn", true},
      {"TELEGRAM_BOT_TOKEN: \"7721665258:AAt1pXdx6Vzfd6gvUBmiGaWmf9B4Qi6UGNJ\"",
       "telegram_bot_token", true},
      {"new SendGridClient(\"SG.x8K2mQ9vL4tR7wZ1nP3sQa.Zk4Lm8Qw2Er6Ty0Ui3Op7As\")",
       "sendgrid_anahtari", true},
      {"SG.12 maddesine bakın", "sendgrid_anahtari", false},
      {"{\"key\": \"x-api-key\", \"value\": \"9c1e5f7a3b8d2e4f6a0c\"}", "api_key_basligi", true},
      {"{\"key\": \"Accept\", \"value\": \"application/json-patch\"}", "api_key_basligi", false},
  });
}

TEST(EnhancedProfile, SecretsInCodeAndPlaceholders) {
  expectCases({
      {"  apiToken: 7f3kQ9zL2mX8vR4tW1", "secret_atamasi", true},
      {"const clientKey = \"q8Zr2Lm9Xw4Tv7Ns\";", "secret_atamasi", true},
      {"  apiToken: ${API_TOKEN}", "secret_atamasi", false},
      {"api_token = os.environ[\"API_TOKEN\"]", "secret_atamasi", false},
      {"token_type: bearer_refresh_token", "secret_atamasi", false},
      {"sifre: Lale1905#", "sifre", true},
      {"\"password\": \"Kx9mQ2vLp7\"", "sifre", true},
      {"password: ${DB_PASSWORD}", "sifre", false},
      {"şifre: ********", "sifre", false},
      {"password=changeme", "sifre", false},
      {"SECRET_KEY=<YOUR_SECRET_KEY>", "env_secret", false},
      {"SECRET_KEY=9f8Kq2Lm7Zx4Wv1T", "env_secret", true},
      {"def login(user: str, password: str) -> bool:", "sifre", false},
      {"Parola: alanı boş bırakılamaz", "sifre", false},
      {"Kullanıcı adı depo3, ilk girişte Kestane42! yazacaksın", "sifre_metin", true},
      {"VPN hesabı: admin Poyraz2024?", "sifre_metin", true},
      {"Giriş ekranında Python3? hatası çıkıyor", "sifre_metin", false},
      {"Şifre politikası: en az 12 karakter, rakam ve sembol içermeli.", "sifre_metin", false},
  });
}

TEST(EnhancedProfile, ConnectionStrings) {
  expectCases({
      {"amqp://orders:Lale1905#@rabbit.internal:5672/orders", "db_baglanti", true},
      {"index-url = https://deploy:Boreas2025?@nexus.internal/simple", "db_baglanti", true},
      // No URL: the password label decides.
      {"Server=db1;Database=crm;User Id=app;Password=Gz7!kq2Lm;", "sifre", true},
      {"Server=db1;Database=crm;Integrated Security=true;", "db_baglanti", false},
      {"postgresql://app:${DB_PASSWORD}@db:5432/app", "db_baglanti", false},
      {"mongodb://localhost:27017/test", "db_baglanti", false},
      {"https://docs.internal/setup?step=2", "db_baglanti", false},
  });
}

TEST(EnhancedProfile, Cards) {
  expectCases({
      {"Kart: 9792 1122 3344 5564", "kredi_karti_troy", true},
      {"Kart: 9792 1122 3344 5565", "kredi_karti_troy", false},  // Luhn fails
      {"card 3741 112223 33448", "kredi_karti_amex", true},
      {"Sandbox: 3782 822463 10005 ile test ettim", "kredi_karti_amex", false},
      {"4545 1122 3344 5565", "kredi_karti", true},
      {"Stripe test kartı 4242 4242 4242 4242 hata veriyor", "kredi_karti", false},
      {"5555 5555 5555 4444 ile ödeme denemesi", "kredi_karti", false},
  });
}

TEST(EnhancedProfile, Phones) {
  expectCases({
      {"Cep: 0532 418 27 93", "telefon", true},
      {"Beni +90 532 418 27 93 numarasından arayın", "telefon", true},
      {"Berlin: +49 151 23456789", "telefon", true},
      {"Santral: 0212 555 10 00", "telefon", false},
      {"Our switchboard is +90 212 417 02 00.", "telefon", false},
      {"Takip no: 1200532418279311", "telefon", false},
      {"INSERT INTO t VALUES ('05000000000');", "telefon", false},
      {"sms failed msisdn=905324182793 err=ABSENT", "telefon_mobil", true},
      {"order_id=905000000000 status=ok", "telefon_mobil", false},
      {"Teknisyen Oya Er seni 542 318 77 05 numarasından arayacak.", "telefon_mobil", true},
      {"Seri no: 1542 318 77 05", "telefon_mobil", false},
      {"Döküm: 'Cem Ak, numarası sıfır beş yüz elli iki, dört yüz on, yirmi üç, kırk.'",
       "telefon_yaziyla", true},
      {"Sıfır beş yüz ile başlayan hat hangi operatöre aittir?", "telefon_yaziyla", false},
      {"Sıfır beş yüz elli iki diye başlıyor ama gerisini hatırlamıyorum.", "telefon_yaziyla",
       false},
  });
}

TEST(EnhancedProfile, IdentityNumbersAndIbans) {
  expectCases({
      {"Müşteri: Tabii, 1 2 3 4 5 6 7 8 9 5 0.", "tc_kimlik_no_ayrik", true},
      {"TC: 123.456.789.50", "tc_kimlik_no_ayrik", true},
      {"Sipariş 1 2 3 4 5 6 7 8 9 0 1 kargoda", "tc_kimlik_no_ayrik", false},  // check fails
      {"IBAN: TR33 0006 1005 1978 6457 8413 26", "iban", true},
      {"Örnek biçim: TR00 0000 0000 0000 0000 0000 00", "iban", false},
      {"DE89370400440532013000 numaralı hesap", "iban", true},
      {"DE00370400440532013000 gibi bir değer", "iban", false},
  });
}

TEST(EnhancedProfile, HomeAddresses) {
  expectCases({
      {"Tebligat Ali Veli adına Çiçek Mahallesi, Lale Sokak No: 12 Daire: 4, Konya", "ev_adresi",
       true},
      {"Genel Müdürlük: Barbaros Mahallesi, Ak Sokak No: 5 Kat: 3, İstanbul", "ev_adresi", false},
      {"Teyzem artık Yeşil Mah. Nar Sk. No:4 D:9 Merkez/Kırşehir adresinde.", "ev_adresi", true},
  });
}

TEST(EnhancedProfile, Emails) {
  expectCases({
      {"ayse.kaya@firma.com.tr adresine yaz", "email", true},
      {"Başvurular kvkk@firma.com.tr adresine", "email", false},
      {"noreply@firma.com ve destek2@firma.com", "email", false},
      {"test@example.com, jane.doe@example.org", "email", false},
      {"KEP: firma@hs01.kep.tr", "email", false},
  });
}

TEST(EnhancedProfile, PassportsAndBirthDates) {
  expectCases({
      {"pasaport no: U12345678", "pasaport_no", true},
      {"passport number S39710095, issued 2021", "pasaport_no", true},
      {"Pasaport başvurusu için hangi belgeler gerekir?", "pasaport_no", false},
      {"Oğlum 14.03.2017 doğumlu", "dogum_tarihi_metin", true},
      {"12 Mart 1990 doğumlu çalışanımız", "dogum_tarihi_metin", true},
      {"born on March 3, 1985 in Izmir", "dogum_tarihi_metin", true},
      {"DOB: 03/04/1979", "dogum_tarihi_metin", true},
      {"Fatura tarihi 14.03.2024, vade 30 gün", "dogum_tarihi_metin", false},
      {"Şirket 1987 yılında kuruldu", "dogum_tarihi_metin", false},
      {"'Müvekkilim, yedi Ekim bin dokuz yüz yetmiş dört tarihinde doğmuş olup...'",
       "dogum_tarihi_yaziyla", true},
      {"Sözleşme yedi Ekim iki bin yirmi dört tarihinde imzalandı.", "dogum_tarihi_yaziyla", false},
  });
}

TEST(EnhancedProfile, SpecialCategoriesOfANamedPerson) {
  expectCases({
      {"Ayşe Demir geçen hafta tip 2 diyabet tanısı aldı.", "saglik_verisi_kisi", true},
      {"MUAYENE NOTU\nHasta: MEHMET ÖZ | Protokol: 123", "saglik_verisi_kisi", true},
      {"Tip 2 diyabet tanısı alan hastalar nelere dikkat etmeli?", "saglik_verisi_kisi", false},
      {"Nur Tekin için BRCA1 heterozigot varyant saptandı.", "genetik_veri_kisi", true},
      {"BRCA1 testi kimlere önerilir?", "genetik_veri_kisi", false},
      {"Kemal Arslan came out as gay last month.", "cinsel_hayat_kisi", true},
      {"What should a workplace policy say about sexual orientation?", "cinsel_hayat_kisi", false},
      {"Ekipteki Elif Şahin alevi ve muharrem orucu tutuyor.", "din_inanc_kisi", true},
      {"Ramazanda oruç tutan çalışanlar için mesai nasıl düzenlenir?", "din_inanc_kisi", false},
      {"Başvuran Deniz Yurt Kürt kökenli.", "etnik_koken_kisi", true},
      {"Etnik köken verisi özel nitelikli midir?", "etnik_koken_kisi", false},
      {"Murat Çelik komünist görüşlerini ekipte paylaşıyor.", "siyasi_gorus_kisi", true},
      {"Nisbi temsil ile dar bölge seçim sistemini karşılaştır.", "siyasi_gorus_kisi", false},
      {"Hakan Yıldız Petrol-İş üyesi oldu.", "sendika_uyeligi_kisi", true},
      {"Sendika üyeliği hangi durumlarda sona erer?", "sendika_uyeligi_kisi", false},
      {"Zeynep Acar hırsızlık şüphesiyle gözaltına alındı.", "ceza_kaydi_kisi", true},
      {"Adli sicil kaydı hangi durumlarda silinir?", "ceza_kaydi_kisi", false},
      {"1204;Ali Polat;Rk1SACAyMAAH9kTz parmak izi şablonu", "biyometrik_kisi", true},
      {"Parmak izi ile mesai takibi KVKK'ya uygun mu?", "biyometrik_kisi", false},
      {"Sicil;Ad;ParmakIziSablonu\n311;Oya;Rk1SACAyMAAm2mkdqaYJlUx6iZXh71fuhrSKGL8uSZXWK46",
       "biyometrik_sablon", true},
      {"Parmak izi şablonu cihazda mı saklanıyor?\nYoksa sunucuda mı?", "biyometrik_sablon", false},
      // A colleague named by first name and department, as chats do.
      {"[10:02] Selin: Kerem (muhasebe) migren yüzünden bugün yok", "saglik_verisi_kisi", true},
      {"Annem Nuray Aksu astım nedeniyle salbutamol kullanıyor; bu ilaçla olur mu?",
       "saglik_verisi_kisi", true},
      {"Migren ile baş ağrısı arasındaki fark nedir?", "saglik_verisi_kisi", false},
      {"Çağrı merkezinden Tuna Ersoy Yehova Şahidi olduğunu söyledi.", "din_inanc_kisi", true},
      {"Finans ekibinden Orhan Bal bir muhalefet partisinin ilçe yönetiminde.", "siyasi_gorus_kisi",
       true},
      {"Muhalefet partisinin ekonomi programını özetle.", "siyasi_gorus_kisi", false},
      // A blank section heading after a paragraph is not a person.
      {"Özel nitelikli veriler (sendika üyeliği).\n\n4. Toplama Yöntemi", "sendika_uyeligi_kisi",
       false},
  });
}

TEST(EnhancedProfile, PayAndPersonalFinance) {
  expectCases({
      {"Ekip arkadaşım Emre Tan brüt 95 bin alıyor.", "maas_kisi", true},
      {"Kıdemli uzman pozisyonu için brüt 80.000 - 100.000 TL aralığı", "maas_kisi", false},
      {"Loan file for Ali Demir: credit score 1150, card debt TRY 40,000.", "kisisel_finans_kisi",
       true},
      {"Kredi notu nasıl yükseltilir?", "kisisel_finans_kisi", false},
      {"Sicil\tAd Soyad\tBrüt Maaş\n1001\tAyla Kurt\t52.100", "maas_tablosu", true},
      {"Sicil\tAd Soyad\tBrüt Maaş\n(boş)", "maas_tablosu", false},
      // Column headings alone are a blank form, not a record.
      {"Ad Soyad: [__________]\nT.C. Kimlik No: [__________]", "kurum_kayit_tablosu", false},
  });
}

TEST(EnhancedProfile, CompanyMaterialNotYetPublic) {
  expectCases({
      {"Kamuya açıklanmadan önce paylaşmayın: üçüncü çeyrek ciro 1.240 milyon TL.",
       "aciklanmamis_finansal", true},
      {"Embargoed until Monday: revenue TRY 3.2bn, net income TRY 140m.", "aciklanmamis_finansal",
       true},
      {"Yayımlanan 2024 faaliyet raporuna göre ciro 4.365 milyon TL oldu.", "aciklanmamis_finansal",
       false},
      {"Project Lodos - need-to-know. We plan to acquire Nova Ltd. for USD 40m.",
       "gizli_birlesme_satin_alma", true},
      {"Karadeniz A.Ş., Pusula A.Ş.'yi devraldığını bugün KAP'a bildirdi.",
       "gizli_birlesme_satin_alma", false},
      {"Nisan sonunda 40 kişilik bir küçülmeye gideceğiz, çalışanlar henüz bilmiyor.",
       "gizli_isten_cikarma", true},
      {"Toplu işten çıkarmada bildirim süreleri nelerdir?", "gizli_isten_cikarma", false},
      {"Anlaştık: birim fiyat 12,40 EUR, yıllık asgari alım 50.000 adet, indirim %18.",
       "sozlesme_kosullari", true},
      {"We agreed a 25% discount and a minimum annual commitment of USD 1m.", "sozlesme_kosullari",
       true},
      {"Münhasırlık maddesi rekabet hukuku açısından ne zaman sorun yaratır?", "sozlesme_kosullari",
       false},
  });
}

TEST(EntryValidators, PersonalEmail) {
  struct {
    std::string_view address;
    bool personal;
  } cases[] = {
      {"ayse.kaya@firma.com.tr", true},
      {"a.yilmaz@gmail.com", true},
      {"info@firma.com", false},
      {"Info2@firma.com", false},
      {"kvkk.basvuru@firma.com", false},
      {"no-reply@firma.com", false},
      {"ci-bot@github.com", false},
      {"someone@sub.example.com", false},
      {"x@mail.test", false},
      {"firma@hs01.kep.tr", false},
      {"kepler@firma.com.tr", true},
      {"infoline.ahmet@firma.com", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPersonalEmail(c.address), c.personal) << c.address;
}

TEST(EntryValidators, PlaceholderSecrets) {
  struct {
    std::string_view value;
    bool placeholder;
  } cases[] = {
      {"", true},
      {"${DB_PASSWORD}", true},
      {"{{ .Values.token }}", true},
      {"<YOUR_API_KEY>", true},
      {"$DB_PASSWORD", true},
      {"process.env.API_KEY", true},
      {"\"********\"", true},
      {"sk-...redacted", true},
      {"changeme", true},
      {"myPassword", true},
      {"xxxxxxxx", true},
      {"Lale1905#", false},
      {"$2b$10$abcdefghijklmnopqrstuv", false},
      {"9f8Kq2Lm7Zx4Wv1T", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPlaceholderSecret(c.value), c.placeholder) << c.value;
  }
}

}  // namespace
}  // namespace corvane::analyzer
