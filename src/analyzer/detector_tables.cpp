#include "analyzer/detector_tables.h"

#include <cstdio>
#include <cstdlib>

namespace corvane::analyzer::tables {

// Expressions use RE2 semantics: ASCII \b \w \d \s, (?i) with Unicode simple case folding
// (under which "ı" and "İ" fold only to themselves), leftmost-first alternation.
const std::array<PatternEntry, kPatternCount> kPatterns = {{
    {"tc_kimlik_no", "TC Kimlik Numarası", R"re(\b([1-9][0-9]{10})\b)re", 1.0, Validator::TC},
    {"tc_kimlik_no", "TC Kimlik Numarası",
     R"re((?i)(?:\bt\.?\s?c\.?|kimlik|tckn|vatanda[sş]l[ıi]k)[^0-9\n]{0,25}[1-9][0-9]{10}\b)re",
     0.95, Validator::None},
    {"dogum_tarihi", "Doğum Tarihi",
     R"re((?i)do[gğ]\p{L}*\s*tarih\p{L}*\s*[:=]?\s*[0-3]?[0-9][./\-][01]?[0-9][./\-](?:19|20)?[0-9]{2})re",
     0.9, Validator::None},
    {"iban", "IBAN (TR)",
     R"re((?i)\bTR\s*[0-9]{2}\s*[0-9]{4}\s*[0-9]{4}\s*[0-9]{4}\s*[0-9]{4}\s*[0-9]{4}\s*[0-9]{2}\b)re",
     1.0, Validator::None},
    {"iban", "IBAN", R"re(\b[A-Z]{2}[0-9]{2}[A-Z0-9]{11,28}\b)re", 0.9, Validator::None},
    {"kredi_karti", "Kredi/Banka Kartı Numarası",
     R"re(\b(?:4[0-9]{3}|5[1-5][0-9]{2}|3[47][0-9]{2}|6(?:011|5[0-9]{2}))[\s\-]?[0-9]{4}[\s\-]?[0-9]{4}[\s\-]?[0-9]{1,4}\b)re",
     1.0, Validator::Luhn},
    {"telefon", "Telefon Numarası (TR)",
     R"re((?:\+90|0090|0)\s*[\s\-]?(?:\(?[0-9]{3}\)?[\s\-]?){2}[0-9]{2}[\s\-]?[0-9]{2})re", 0.95,
     Validator::None},
    {"telefon", "Telefon Numarası", R"re(\+[1-9][0-9]{1,3}[\s\-]?(?:[0-9][\s\-]?){6,14}[0-9])re",
     0.85, Validator::None},
    {"email", "E-posta Adresi", R"re(\b[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}\b)re", 0.95,
     Validator::None},
    // Lead-ins in this order: OpenAI-style secret key, public key, api key, bearer token.
    {"api_key", "API Anahtarı / Secret",
     R"re((?i)\b(?:sk-|pk-|api[_\-]?key[_\-]?|bearer\s+)[A-Za-z0-9_\-]{16,}\b)re", 0.95,
     Validator::None},
    {"api_key", "OpenAI API Anahtarı", R"re(\bsk-[A-Za-z0-9]{40,}\b)re", 1.0, Validator::None},
    {"sifre", "Şifre / PIN İletimi",
     R"re((?i)(?:şifre[msni]|parola[msni]|pin\s*kod|password)\s*[:=]\s*\S{4,})re", 0.9,
     Validator::None},
    {"db_baglanti", "Veritabanı Bağlantı Dizesi",
     R"re((?i)(mongodb|postgresql|mysql|mssql|jdbc):\/\/[^\s]+)re", 0.95, Validator::None},
    {"env_secret", "Ortam Değişkeni / Secret",
     R"re((?i)(SECRET_KEY|DATABASE_URL|AWS_ACCESS|AWS_SECRET|PRIVATE_KEY|CLIENT_SECRET|AUTH_TOKEN|JWT_SECRET|STRIPE_|SENDGRID_)\s*=\s*\S+)re",
     0.95, Validator::None},
}};

const std::array<RuleEntry, kKvkkRuleCount> kKvkkRules = {{
    {"saglik_verisi", "KVKK Mad.6 — Sağlık Verisi",
     R"re((?i)\b(diyabet|hipertansiyon|kanser|alzheimer|epilepsi|ast[ıi]m|tüberküloz|hiv|aids|hepatit|depresyon|şizofreni|bipolar|tanı|hasta|muayene|tedavi|ameliyat|reçete|ilaç\s+dozu|patoloji|biyopsi|kemoterapi|radyoterapi|diabetes|hypertension|cancer|diagnosis|patient|prescription)\b)re",
     0.72},
    {"din_inanc", "KVKK Mad.6 — Dini İnanç",
     R"re((?i)(müslüman|hristiyan|yahudi|budist|ateist|namaz\s*k[iı]l|oruç\s*tut|cemaat\s*üye\w*|tarikat|cemevi))re",
     0.75},
    {"siyasi_gorus", "KVKK Mad.6 — Siyasi Görüş",
     R"re((?i)\b(parti\s+üye|oy\s+verdim|siyasi\s+görüş|solcu|sağcı|milliyetçi|sosyalist|komünist|sendika\s+üye\w*)\b)re",
     0.72},
    {"biyometrik", "KVKK Mad.6 — Biyometrik Veri",
     R"re((?i)\b(parmak\s+izi|yüz\s+tanıma|retina\s+tara|biyometrik|fingerprint|face\s+recognition|biometric)\b)re",
     0.85},
    // The separator after the label is optional, so "doğum tarihi: 12.03.1985" is reported too.
    {"dogum_tarihi", "KVKK — Doğum Tarihi",
     R"re((?i)(doğum\s*tarihi|d\.t\.|dt:)\s*[:=]?\s*\d{1,2}[./\-]\d{1,2}[./\-]\d{2,4})re", 0.75},
    {"sifre_iletimi", "KVKK — Şifre/PIN İletimi",
     R"re((?i)(şifre[msni]?\s*[:=]|parola[msni]?\s*[:=]|pin\s*kod\s*[:=])\s*\S{4,})re", 0.92},
}};

// The amounts of the financial and salary rules need at least one digit, so that a comma or full
// stop after the keyword ("gelir, ...", "ücretsiz.") is not taken for a figure.
const std::array<RuleEntry, kCorporateRuleCount> kCorporateRules = {{
    {"finansal_veri", "Kurumsal — Finansal Veri",
     R"re((?i)(gelir|gider|kar|zarar|ciro|bütçe|bilanço|net\s+kar|EBITDA|faaliyet\s+karı|revenue|profit|budget)\s*[:=]?\s*[\d.,]*\d[\d.,]*([\s]*(TL|USD|EUR|₺|\$|€))?)re",
     0.75},
    {"finansal_rapor", "Kurumsal — Finansal Rapor",
     R"re((?i)\b(Q[1-4]|yıllık\s+rapor|mali\s+tablo|gelir\s+tablosu|bilanço|nakit\s+akış|çeyrek\s+sonuç|kar\s+zarar)\b)re",
     0.65},
    {"musteri_verisi", "Kurumsal — Müşteri Verisi",
     R"re((?i)(müşteri\s+(listesi|veritabanı|portföyü|kaydı)|client\s+(list|database)|CRM\s+(verisi|kaydı)))re",
     0.8},
    {"env_secret", "Kurumsal — Ortam Değişkeni/Secret",
     R"re((SECRET_KEY|DATABASE_URL|AWS_ACCESS|AWS_SECRET|PRIVATE_KEY|CLIENT_SECRET|AUTH_TOKEN|JWT_SECRET|STRIPE_|SENDGRID_)\s*=\s*\S+)re",
     0.95},
    {"db_baglanti", "Kurumsal — DB Bağlantı Dizesi",
     R"re((?i)(mongodb://|postgresql://|mysql://|mssql://|jdbc:|Server\s*=.*Database\s*=|host\s*=\s*\S+.*password))re",
     0.92},
    {"maas_bilgi", "Kurumsal — Maaş/Ücret Bilgisi",
     R"re((?i)(maaş\w*|ücret\w*|brüt\s+gelir|net\s+maaş|salary|payroll)\s*[:=]?\s*[\d.,]*\d[\d.,]*([\s]*(TL|USD|EUR|₺|\$|€))?)re",
     0.8},
    {"kurum_kisi_listesi", "Kurumsal — Abone/Bağışçı/Üye/Personel Listesi",
     R"re((?i)(abone|bağışçı|bağış\s+yapan|bağışçılar|donör|hayırsever|üye|personel|çalışan|öğrenci|mezun|hasta|tedarikçi|bayi|müşteri|subscriber|donor|member|employee|student|patient|customer)\w*\s+(listesi|listemiz|bilgileri|kayıtları|veritabanı|tablosu|dökümü|raporu|list|data|records|database))re",
     0.88},
    {"kurum_kayit_tablosu", "Kurumsal — Kişi Kayıt Tablosu (Ad Soyad + iletişim/kimlik sütunları)",
     R"re((?is)(ad\s*soyad|adı\s*soyadı|isim|ad\s*[,;|\t]\s*soyad|full\s*name).{0,120}?(telefon|tel\b|gsm|cep|e-?posta|e-?mail|adres|tc\s*(kimlik)?|abone\s*no|üye\s*no|bağış\s*(tutarı|miktarı)|sicil\s*no|hasta\s*no|protokol\s*no))re",
     0.88},
    {"bagis_bilgisi", "Kurumsal — Bağış/Aidat Tutarı",
     R"re((?i)((bağış\w*|aidat\w*|abonelik\s+ücreti|donation)\s*(tutarı|miktarı)?\s*[:=]?\s*[\d.,]+\s*(TL|USD|EUR|₺|\$|€)|[\d.,]+\s*(TL|USD|EUR|₺|\$|€)\s*(tutarında\s+|değerinde\s+)?(bağış|aidat|donation)))re",
     0.85},
    {"gizlilik_etiketi", "Kurumsal — Gizlilik Etiketli Belge",
     R"re((?i)(hizmete\s+özel|kurum\s*içi\s*(gizli|kullanım)|gizli\s*[-–:]\s*dağıtılmaz|ticari\s+sır|çok\s+gizli|confidential|internal\s+use\s+only|strictly\s+private))re",
     0.88},
    {"strateji_belge", "Kurumsal — Stratejik Belge",
     R"re((?i)\b(iş\s+planı|pazar\s+stratejisi|rekabet\s+analizi|roadmap|M&A|satın\s+alma|birleşme|devralma)\b)re",
     0.68},
}};

const RuleEntry& rule(size_t index) {
  return index < kKvkkRuleCount ? kKvkkRules[index] : kCorporateRules[index - kKvkkRuleCount];
}

}  // namespace corvane::analyzer::tables

namespace corvane::analyzer::tables {

std::optional<Profile> ParseProfile(std::string_view name) {
  if (name == "standard") return Profile::Standard;
  if (name == "enhanced") return Profile::Enhanced;
  return std::nullopt;
}

std::string_view ProfileName(Profile profile) {
  return profile == Profile::Enhanced ? "enhanced" : "standard";
}

namespace {

Tables standardTables() {
  Tables t;
  t.patterns.assign(kPatterns.begin(), kPatterns.end());
  for (size_t i = 0; i < kRuleCount; ++i) t.rules.push_back(rule(i));
  t.patternNeeds.resize(t.patterns.size());
  t.ruleNeeds.resize(t.rules.size());
  return t;
}

// A change must name the row it replaces by its finding type too, so that a reordering of the
// standard tables cannot silently make it replace another row.
[[noreturn]] void badChange(size_t row) {
  std::fprintf(stderr, "[analyzer] gelişmiş profil tablosu hatalı: satır %zu\n", row);
  std::abort();
}

// The needs of a table, index for index; a need must name exactly one row.
template <typename Entry, typename TypeOf>
std::vector<std::string_view> needsOf(const std::vector<Entry>& rows,
                                      std::span<const enhanced::Need> needs, TypeOf typeOf) {
  std::vector<std::string_view> out(rows.size());
  for (const enhanced::Need& need : needs) {
    size_t matching = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (typeOf(rows[i]) != need.type) continue;
      out[i] = need.source;
      ++matching;
    }
    if (matching != 1) badChange(rows.size());
  }
  return out;
}

Tables enhancedTables() {
  Tables t = standardTables();
  for (const enhanced::PatternChange& c : enhanced::kPatternChanges) {
    if (c.row >= t.patterns.size() || t.patterns[c.row].type != c.entry.type) badChange(c.row);
    t.patterns[c.row] = c.entry;
  }
  for (const enhanced::RuleChange& c : enhanced::kRuleChanges) {
    if (c.row >= t.rules.size() || t.rules[c.row].findingType != c.entry.findingType) {
      badChange(c.row);
    }
    t.rules[c.row] = c.entry;
  }
  t.patterns.insert(t.patterns.end(), enhanced::kPatternAdditions.begin(),
                    enhanced::kPatternAdditions.end());
  t.rules.insert(t.rules.end(), enhanced::kRuleAdditions.begin(), enhanced::kRuleAdditions.end());
  if (t.patterns.size() > kMaxPatterns || t.rules.size() > kMaxRules) badChange(0);
  t.patternNeeds =
      needsOf(t.patterns, enhanced::kPatternNeeds, [](const PatternEntry& e) { return e.type; });
  t.ruleNeeds =
      needsOf(t.rules, enhanced::kRuleNeeds, [](const RuleEntry& e) { return e.findingType; });
  return t;
}

}  // namespace

const Tables& TablesFor(Profile profile) {
  if (profile == Profile::Enhanced) {
    static const Tables enhanced = enhancedTables();
    return enhanced;
  }
  static const Tables standard = standardTables();
  return standard;
}

}  // namespace corvane::analyzer::tables
