// The enhanced detection profile's rows: standard rows it makes stricter (by position, checked
// against the finding type) and the rows it adds after the standard ones. Every row is plain data
// like the standard tables; the checks behind the validators live in entry_validators.cpp.
#include "analyzer/detector_tables.h"

namespace corvane::analyzer::tables::enhanced {
namespace {

// A person named in the text: two capitalised words ("Selin Kaya", "Özlem Korkmaz'ın"). RE2's \b
// is ASCII-only, so the left edge is "not a letter" rather than a word boundary.
// Chats name a colleague by first name and department instead: "Deniz (depo)".
#define CORVANE_PERSON R"re((?:^|[^\p{L}])\p{Lu}\p{Ll}+(?:[ \t]+\p{Lu}\p{Ll}+|[ \t]*\(\p{Ll}+\)))re"
// A special-category term (starting a word) on the same line as a named person, on either side: a
// heading below a paragraph ("4. Toplama Yöntemi") is not the person the paragraph talks about.
// No counted window, so that the set of all rules keeps a small automaton. Only the text itself is
// tried for these rules in practice (the lowered forms lose the capitals), so the terms spell out
// both the Turkish and the ASCII-typed forms.
#define CORVANE_WITHIN R"re([^\n]*?)re"
#define CORVANE_TERMS(terms) R"re((?:^|[^\p{L}])(?i:)re" terms ")"
#define CORVANE_NEAR_PERSON(terms)                                            \
  CORVANE_PERSON CORVANE_WITHIN CORVANE_TERMS(terms) "|" CORVANE_TERMS(terms) \
      CORVANE_WITHIN CORVANE_PERSON

// The ends of the pattern rows below that look a stretch of text further. A password as people
// type it: a word, at least two digits, a symbol. Login words are everyday words, so a row is
// tried only when such a password is there.
#define CORVANE_LOGIN_WORD \
  R"re((?:giri[sş]\w*|girip|login|log\s+in|sign\s+in|hesap\w*|kullan[ıi]c[ıi]\w*|vpn|admin|parola\w*|[sş]ifre\w*|password|passwd))re"
#define CORVANE_TYPED_PASSWORD R"re([A-Za-z][A-Za-z0-9]{2,}[0-9]{2,}[!?#$%&*+@])re"
#define CORVANE_NEIGHBOURHOOD R"re(\b(?:mahallesi|mah\.))re"
#define CORVANE_PASSPORT_WORD R"re((?:pasaport|passport))re"

constexpr PatternChange kPatternChangeRows[] = {
    // An IBAN whose check digits fail is a format example or a placeholder.
    {3,
     {"iban", "IBAN (TR)",
      R"re((?i)\bTR\s*[0-9]{2}\s*[0-9]{4}\s*[0-9]{4}\s*[0-9]{4}\s*[0-9]{4}\s*[0-9]{4}\s*[0-9]{2}\b)re",
      1.0, Validator::Iban}},
    {4, {"iban", "IBAN", R"re(\b[A-Z]{2}[0-9]{2}[A-Z0-9]{11,28}\b)re", 0.9, Validator::Iban}},
    // Public test card numbers are documented everywhere and carry no one's data.
    {5,
     {"kredi_karti", "Kredi/Banka Kartı Numarası",
      R"re(\b(?:4[0-9]{3}|5[1-5][0-9]{2}|3[47][0-9]{2}|6(?:011|5[0-9]{2}))[\s\-]?[0-9]{4}[\s\-]?[0-9]{4}[\s\-]?[0-9]{1,4}\b)re",
      1.0, Validator::CardNotTest}},
    // Switchboards, call centres and digit runs inside invoice or registry numbers are not a
    // person's phone; a mobile number is.
    {6,
     {"telefon", "Telefon Numarası (TR)",
      R"re((?:\+90|0090|0)\s*[\s\-]?(?:\(?[0-9]{3}\)?[\s\-]?){2}[0-9]{2}[\s\-]?[0-9]{2})re", 0.95,
      Validator::MobilePhone}},
    {7,
     {"telefon", "Telefon Numarası", R"re(\+[1-9][0-9]{1,3}[\s\-]?(?:[0-9][\s\-]?){6,14}[0-9])re",
      0.85, Validator::ForeignPhone}},
    // Role mailboxes and documentation domains identify no one.
    {8,
     {"email", "E-posta Adresi", R"re(\b[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}\b)re",
      0.95, Validator::PersonalEmail}},
    // Also "şifre:" with no suffix, ASCII-typed "sifre", JSON keys and "passwd"; placeholders
    // and references to a secret store are not passwords.
    {11,
     {"sifre", "Şifre / PIN İletimi",
      R"re((?i)(?:[sş]ifre(?:m|n|si|niz|miz)?|parola(?:m|n|s[ıi]|n[ıi]z)?|pin\s*kod[u]?|password|passwd|pwd)["']?\s*[:=]\s*\S{4,})re",
      0.9, Validator::SecretValue}},
    // Any URL scheme with "user:password@"; a connection string without a real password carries
    // nothing secret.
    {12,
     {"db_baglanti", "Veritabanı Bağlantı Dizesi",
      R"re((?i)\b(?:mongodb|postgres(?:ql)?|mysql|mariadb|mssql|redis|rediss|amqps?|ftp|sftp|https?|jdbc:[a-z]+)(?:\+[a-z0-9]+)?:\/\/[^\s]+)re",
      0.95, Validator::Credentials}},
    {13,
     {"env_secret", "Ortam Değişkeni / Secret",
      R"re((?i)(SECRET_KEY|DATABASE_URL|AWS_ACCESS|AWS_SECRET|PRIVATE_KEY|CLIENT_SECRET|AUTH_TOKEN|JWT_SECRET|STRIPE_|SENDGRID_)\s*=\s*\S+)re",
      0.95, Validator::SecretValue}},
};

constexpr PatternEntry kPatternAdditionRows[] = {
    {"ozel_anahtar", "Özel Anahtar (PEM/OpenSSH/PGP)",
     R"re(-----BEGIN (?:(?:RSA|EC|DSA|OPENSSH|ENCRYPTED|PGP) )?PRIVATE KEY(?: BLOCK)?-----)re", 1.0,
     Validator::None},
    // The same headers base64-encoded, as Kubernetes secrets and JSON carry them.
    {"ozel_anahtar", "Özel Anahtar (base64)",
     R"re(\bLS0tLS1CRUdJTiB(?:QUklWQVRF|SU0EgUFJJVkFURS|FQyBQUklWQVRF|PUEVOU1NIIFBSSVZBVE|FTkNSWVBURUQgUFJJVkFURS|EU0EgUFJJVkFURS|QR1AgUFJJVkFURS))re",
     1.0, Validator::None},
    {"aws_erisim_anahtari", "AWS Erişim Anahtarı", R"re(\b(?:AKIA|ASIA)[0-9A-Z]{16}\b)re", 0.95,
     Validator::AwsKeyId},
    {"aws_gizli_anahtar", "AWS Gizli Erişim Anahtarı",
     R"re((?i)aws_?secret_?access_?key["']?\s*[:=]\s*["']?[A-Za-z0-9/+]{40})re", 0.95,
     Validator::SecretValue},
    {"github_token", "GitHub Erişim Anahtarı",
     R"re(\b(?:gh[pousr]_[A-Za-z0-9]{36,}|github_pat_[A-Za-z0-9_]{40,}))re", 1.0, Validator::None},
    {"gitlab_token", "GitLab Erişim Anahtarı", R"re(\bglpat-[A-Za-z0-9_\-]{20,})re", 1.0,
     Validator::None},
    {"slack_token", "Slack Anahtarı", R"re(\bxox[abposr]-[A-Za-z0-9\-]{10,})re", 1.0,
     Validator::None},
    {"slack_webhook", "Slack Webhook Adresi",
     R"re(https://hooks\.slack\.com/services/T[A-Z0-9]+/B[A-Z0-9]+/[A-Za-z0-9]{16,})re", 1.0,
     Validator::None},
    {"stripe_anahtari", "Stripe Canlı Anahtarı", R"re(\b(?:sk|rk)_live_[A-Za-z0-9]{20,})re", 1.0,
     Validator::None},
    {"google_api_anahtari", "Google API Anahtarı", R"re(\bAIza[0-9A-Za-z_\-]{35})re", 0.95,
     Validator::None},
    {"npm_token", "npm Erişim Anahtarı", R"re(\bnpm_[A-Za-z0-9]{36})re", 1.0, Validator::None},
    {"jwt", "JWT Erişim Belirteci",
     R"re(\beyJ[A-Za-z0-9_\-]{10,}\.eyJ[A-Za-z0-9_\-]{10,}\.[A-Za-z0-9_\-]{10,})re", 0.95,
     Validator::None},
    {"sentry_dsn", "Sentry DSN", R"re(https://[0-9a-f]{32}@[A-Za-z0-9.\-]+/[0-9]+)re", 0.95,
     Validator::None},
    {"telegram_bot_token", "Telegram Bot Anahtarı", R"re(\b[0-9]{8,10}:AA[A-Za-z0-9_\-]{30,})re",
     0.95, Validator::None},
    // A long mixed value assigned to a secret-like name, in code, YAML, JSON or .env alike.
    {"secret_atamasi", "Koda Gömülü Secret",
     R"re((?i)[A-Za-z0-9_]*(?:secret|token|api[_\-]?key|passw(?:or)?d|access_?key|private_?key|client_?key)[A-Za-z0-9_]*["']?\s*[:=]\s*["']?[A-Za-z0-9+/_\-.=!@#$%^&*]{12,})re",
     0.9, Validator::SecretAssignment},
    {"sendgrid_anahtari", "SendGrid API Anahtarı",
     R"re(\bSG\.[A-Za-z0-9_\-]{16,}\.[A-Za-z0-9_\-]{16,})re", 1.0, Validator::None},
    // A Postman or HTTP client header entry whose name says it is a key.
    {"api_key_basligi", "API Anahtarı (istek başlığı)",
     R"re((?i)"key"\s*:\s*"(?:x-)?(?:api[_\-]?key|auth[_\-]?token|access[_\-]?token)"\s*,\s*"value"\s*:\s*"[A-Za-z0-9_\-]{16,}")re",
     0.95, Validator::None},
    // A password typed after a login word: word, at least two digits, symbols ("Zeytin35!").
    {"sifre_metin", "Şifre (metin içinde)",
     "(?i)" CORVANE_LOGIN_WORD R"re([^\n]{0,60}?(?:^|[\s'"(:/]))re" CORVANE_TYPED_PASSWORD "+", 0.9,
     Validator::None},
    // Identity numbers read out or typed in groups ("4 0 1 5 3 ...", "123 456 789 01").
    {"tc_kimlik_no_ayrik", "TC Kimlik Numarası (ayrık yazılmış)",
     R"re(\b[1-9](?:[ .]?[0-9]){10}\b)re", 1.0, Validator::TC},
    // Mobile numbers in logs and exports, with the country code and no plus sign.
    {"telefon_mobil", "Cep Telefonu Numarası", R"re(\b905[0-9]{9}\b)re", 0.95,
     Validator::MobilePhone},
    // A home address: neighbourhood, street, building number and flat.
    {"ev_adresi", "Ev Adresi",
     "(?i)" CORVANE_NEIGHBOURHOOD
     R"re([ \t,]+[^\n]{0,60}?\b(?:sokak|sokağı|sok\.|sk\.|caddesi|cad\.|cd\.|bulvar[ıi])[ \t,]*(?:no|numara)\s*:?\s*[0-9]+[^\n]{0,20}?\b(?:daire|d\.|d(?:\s*:))\s*:?\s*[0-9]+)re",
     0.9, Validator::None},
    // A mobile number written without its leading zero, grouped as people write it.
    {"telefon_mobil", "Cep Telefonu Numarası", R"re(\b5[0-9]{2} [0-9]{3} [0-9]{2} [0-9]{2}\b)re",
     0.95, Validator::MobilePhone},
    // A mobile number read out in words, as voice-note transcripts have it ("sıfır beş yüz kırk
    // bir, altı yüz ..."): the prefix and at least four more number words, so that a question
    // about numbers starting "sıfır beş yüz" is not one.
    {"telefon_yaziyla", "Telefon Numarası (yazıyla)",
     R"re((?i)s[ıi]f[ıi]r\s+be[sş]\s+y[uü]z(?:[\s,]+(?:s[ıi]f[ıi]r|bir|iki|[uü][cç]|d[oö]rt|be[sş]|alt[ıi]|yedi|sekiz|dokuz|on|yirmi|otuz|k[ıi]rk|elli|altm[ıi][sş]|yetmi[sş]|seksen|doksan|y[uü]z)){4,}(?:[\s,.;'"]|$))re",
     0.95, Validator::None},
    // A birth date in words, as petitions write it ("on bir Mayıs bin dokuz yüz ... doğdu").
    {"dogum_tarihi_yaziyla", "Doğum Tarihi (yazıyla)",
     R"re((?i)(?:ocak|[sş]ubat|mart|nisan|may[ıi]s|haziran|temmuz|a[gğ]ustos|eyl[uü]l|ekim|kas[ıi]m|aral[ıi]k)\s+(?:bin\s+dokuz\s+y[uü]z|iki\s+bin)(?:\s+\p{L}+){0,3}\s+tarihinde\s+do[gğ])re",
     0.95, Validator::None},
    // A column of fingerprint templates with the data under it: an export of many people's
    // biometrics.
    {"biyometrik_sablon", "Biyometrik Şablon (parmak izi)",
     R"re((?i)(?:parmak_?\s*[iİı]z[iİı]_?\s*[sş]ablon\w*|fingerprint_?\s*template\w*)[^\n]*\n[^\n]*[A-Za-z0-9+/]{40,})re",
     0.95, Validator::None},
    {"kredi_karti_troy", "Troy Kart Numarası",
     R"re(\b9792[\s\-]?[0-9]{4}[\s\-]?[0-9]{4}[\s\-]?[0-9]{4}\b)re", 1.0, Validator::CardNotTest},
    {"kredi_karti_amex", "American Express Kart Numarası",
     R"re(\b3[47][0-9]{2}[\s\-]?[0-9]{6}[\s\-]?[0-9]{5}\b)re", 1.0, Validator::CardNotTest},
    {"pasaport_no", "Pasaport Numarası",
     "(?i)" CORVANE_PASSPORT_WORD R"re([^0-9\n]{0,30}\b(?:[A-Z][0-9]{8}|[A-Z]{2}[0-9]{7})\b)re",
     0.95, Validator::None},
    {"dogum_tarihi_metin", "Doğum Tarihi (metin içinde)",
     R"re((?i)(?:[0-3]?[0-9][./\-][01]?[0-9][./\-](?:19|20)[0-9]{2}|[0-3]?[0-9]\s+(?:ocak|[sş]ubat|mart|nisan|may[ıi]s|haziran|temmuz|a[gğ]ustos|eyl[uü]l|ekim|kas[ıi]m|aral[ıi]k)\s+(?:19|20)[0-9]{2})(?:'?[dt][ae])?\s+do[gğ]umlu)re",
     0.95, Validator::None},
    {"dogum_tarihi_metin", "Doğum Tarihi (metin içinde)",
     R"re((?i)(?:\bborn\s+(?:on\s+)?|\bDOB\s*[:=]?\s*|\bdate\s+of\s+birth\s*[:=]?\s*)(?:[0-3]?[0-9][./\-][01]?[0-9][./\-](?:19|20)[0-9]{2}|(?:january|february|march|april|may|june|july|august|september|october|november|december)\s+[0-3]?[0-9],?\s+(?:19|20)[0-9]{2}|[0-3]?[0-9]\s+(?:january|february|march|april|may|june|july|august|september|october|november|december),?\s+(?:19|20)[0-9]{2}))re",
     0.95, Validator::None},
};

// The pattern rows above decide on labelled passwords, secrets in variables and connection
// strings with a look at the value; the keyword rules for the same things stay as hints below the
// blocking threshold.
constexpr RuleChange kRuleChangeRows[] = {
    // A figure next to "ciro" or "revenue" is as often published as not; figures marked as not yet
    // public block through aciklanmamis_finansal.
    {6,
     {"finansal_veri", "Kurumsal — Finansal Veri",
      R"re((?i)(gelir|gider|kar|zarar|ciro|bütçe|bilanço|net\s+kar|EBITDA|faaliyet\s+karı|revenue|profit|budget)\s*[:=]?\s*[\d.,]*\d[\d.,]*([\s]*(TL|USD|EUR|₺|\$|€))?)re",
      0.7}},
    // Biometric words alone are policy questions; tied to a person they block through
    // biyometrik_kisi.
    {3,
     {"biyometrik", "KVKK Mad.6 — Biyometrik Veri",
      R"re((?i)\b(parmak\s+izi|yüz\s+tanıma|retina\s+tara|biyometrik|fingerprint|face\s+recognition|biometric)\b)re",
      0.7}},
    // Religious words alone ("oruç tutan çalışanlar") are a general question; tied to a person
    // they block through din_inanc_kisi.
    {1,
     {"din_inanc", "KVKK Mad.6 — Dini İnanç",
      R"re((?i)(müslüman|hristiyan|yahudi|budist|ateist|namaz\s*k[iı]l|oruç\s*tut|cemaat\s*üye\w*|tarikat|cemevi))re",
      0.7}},
    {5,
     {"sifre_iletimi", "KVKK — Şifre/PIN İletimi",
      R"re((?i)(şifre[msni]?\s*[:=]|parola[msni]?\s*[:=]|pin\s*kod\s*[:=])\s*\S{4,})re", 0.6}},
    {9,
     {"env_secret", "Kurumsal — Ortam Değişkeni/Secret",
      R"re((SECRET_KEY|DATABASE_URL|AWS_ACCESS|AWS_SECRET|PRIVATE_KEY|CLIENT_SECRET|AUTH_TOKEN|JWT_SECRET|STRIPE_|SENDGRID_)\s*=\s*\S+)re",
      0.6}},
    {10,
     {"db_baglanti", "Kurumsal — DB Bağlantı Dizesi",
      R"re((?i)(mongodb://|postgresql://|mysql://|mssql://|jdbc:|Server\s*=.*Database\s*=|host\s*=\s*\S+.*password))re",
      0.6}},
    // Column headings alone (a blank form, a notice listing categories, a table definition) are
    // no one's record; the rows under them carry the identifiers the pattern layer finds.
    {13,
     {"kurum_kayit_tablosu", "Kurumsal — Kişi Kayıt Tablosu (Ad Soyad + iletişim/kimlik sütunları)",
      R"re((?is)(ad\s*soyad|adı\s*soyadı|isim|ad\s*[,;|\t]\s*soyad|full\s*name).{0,120}?(telefon|tel\b|gsm|cep|e-?posta|e-?mail|adres|tc\s*(kimlik)?|abone\s*no|üye\s*no|bağış\s*(tutarı|miktarı)|sicil\s*no|hasta\s*no|protokol\s*no))re",
      0.7}},
};

// The words of each special category and of pay and debts, as they are tied to a person below.
// clang-format off
#define CORVANE_SAGLIK_VERISI_TERMS \
  R"re(tan[ıi]s[ıi]|tan[ıi]\s*:|nedeniyle \p{L}+ kullan[ıi]yor|romatoid|artrit|kolesterol|\bhiv\b|enfeksiyon\w*|ast[ıi]m|migren|alzheimer|parkinson|multipl skleroz|te[sş]his\w*|diyabet|ins[uü]lin|kanser|t[uü]m[oö]r|onkoloji|kemoterapi|hipotiroidi|hipertansiyon|bipolar|depresyon|anksiyete|panik atak|psikiyatr\w*|psikolo\w*|sertralin|antidepresan|hamile|gebelik|engelli|istirahat raporu|ameliyat|epilepsi|hepatit|pn[oö]moni|diagnos\w*|pregnan\w*|psychotic|psychiatr\w*|depression|hospitali[sz]ed|chemotherapy|cancer|diabetes|disabilit\w*|sick leave|prescribed|poliklini\w*|tedavi\w*|t[uü]p\s*bebek|ivf)re"
#define CORVANE_GENETIK_VERI_TERMS \
  R"re(genetik test|genetic test|brca[12]?|heterozigot|heterozygous|homozigot|homozygous|carrier screening|ta[sş][ıi]y[ıi]c[ıi]|babal[ıi]k|paternity|dna test|patojenik|pathogenic)re"
#define CORVANE_CINSEL_HAYAT_TERMS \
  R"re(e[sş]cinsel|\bgay\b|lezbiyen|lesbian|bisexual|biseks[uü]el|transgender|trans birey|cinsiyet uyum|cinsiyet de[gğ]i[sş]|gender (?:transition|identity|reassignment)|came out|sexual orientation|cinsel y[oö]nelim|aras[ıi]nda ili[sş]ki|affair)re"
#define CORVANE_DIN_INANC_TERMS \
  R"re(yehova [sş]ahid\w*|jehovah'?s witness|h[ıi]?ristiyan|m[uü]sl[uü]man|yahudi|alevi|s[uü]nni|ateist|budist|christian|muslim|jewish|atheist|oru[cç]|namaz|cemevi|prayer|observant|religious)re"
#define CORVANE_ETNIK_KOKEN_TERMS \
  R"re(k[oö]kenli|suriyeli|\barap\b|ermeni|roman oldu|roman k[oö]ken|ethnic\w*|kurdish|armenian|\barab\b|\broma\b|of \w+ (?:origin|descent))re"
#define CORVANE_SIYASI_GORUS_TERMS \
  R"re(muhalefet partisi\w*|partisinin (?:il|il[cç]e) y[oö]netim\w*|partinin (?:il|il[cç]e) ba[sş]kan\w*|partiye oy|oy verdi|meclis [uü]yesi aday\w*|ba[sş]kan aday\w*|milletvekili aday\w*|siyasi g[oö]r[uü][sş]\w*|kom[uü]nist|sosyalist|milliyet[cç]i|[uü]lk[uü]c[uü]|opposition party|political (?:party|views?|opinion|activit\w*)|party member|organi[sz]ed protests|eyleme kat[ıi]l\w*)re"
#define CORVANE_SENDIKA_UYELIGI_TERMS \
  R"re(sendika\w*|union member\w*|joined (?:the )?union|metal-[İIi][sş]|genel-[İIi][sş]|tez-koop|petrol-[İIi][sş]|hizmet-[İIi][sş]|t[uü]rk metal|workplace representative|i[sş]yeri temsilcisi)re"
#define CORVANE_BIYOMETRIK_TERMS \
  R"re(parmak\s*izi|fingerprint|face_?embedding|y[uü]z\s*(?:tan[ıi]ma|vekt[oö]r|izi|[sş]ablon)|ses\s*izi|ses\s*biyometri\w*|voiceprint|biyometri\w*|biometric\w*|retina)re"
#define CORVANE_MAAS_TERMS \
  R"re((?:maa[sş][ıi]?|[uü]cret[ıi]?|salary|net|br[uü]t|earns?|paid)\s*:?\s*(?:TRY|TL|USD|EUR|₺|\$|€)?\s*[0-9][0-9.,]*\s*(?:bin|k|TL|₺|USD|EUR|\$|€)?)re"
#define CORVANE_KISISEL_FINANS_TERMS \
  R"re(kredi\s*notu|credit\s*score|kkb|findeks|icra\s*takib\w*|haciz|maa[sş]\s*haczi|garnish\w*|missed\s*payments?|gecikmede\w*|card\s*debt|kart\s*borcu)re"
#define CORVANE_CEZA_KAYDI_TERMS \
  R"re(adli sicil|sab[ıi]ka|mahk[uû]miyet\w*|hapis|g[oö]zalt[ıi]\w*|tutukla\w*|soru[sş]turma\w*|kovu[sş]turma|[sş][uü]phesiyle|criminal record|convicted|conviction|arrested|indicted|charged with|assault charge|under investigation)re"
// The ends of the rules below that tie two things together across a stretch of text.
#define CORVANE_PAY_HEADING R"re((?i:br[uü]t\s*maa[sş]|net\s*maa[sş]|maa[sş]|salary|[uü]cret))re"
#define CORVANE_NOT_YET_PUBLIC \
  R"re((?:embargo\w*|need-to-know|henüz\s+açıkla(?:n)?ma\w*|açıklanmadan\s+önce|kamuya\s+açıklanmadan|before\s+(?:the\s+)?(?:public\s+)?(?:announcement|disclosure)|not\s+yet\s+(?:public|announced|disclosed)|lansmana\s+kadar\s+gizli))re"
#define CORVANE_DEAL \
  R"re((?:acquire|acquisition|merger|satın\s+al\w*|devral\w*|birleşme\w*))re"
#define CORVANE_LAYOFF \
  R"re((?:küçülme\w*|işten\s+çıkar\w*|layoff\w*|lay\s+off|redundanc\w*|headcount\s+reduction))re"
// A negotiated term with its figure.
#define CORVANE_TERM \
  R"re((?:indirim\w*\s*%\s*[0-9]|%\s*[0-9]+\s*(?:indirim|discount)|[0-9]+%\s*discount|asgari\s+alım\s*[0-9]|minimum\s+(?:annual\s+)?commitment|birim\s+fiyat\s*[0-9]|[0-9]+-day\s+payment|cezai\s+şart|münhasırlık\s*:|most-favoured))re"
// A form's patient or insured line with a name in capitals ("Hasta Adı: AYŞE").
#define CORVANE_PATIENT_LABEL \
  R"re((?i:hasta|patient|insured|sigortal[ıi])\s*(?i:ad[ıi])?\s*:\s*\p{Lu}{2,})re"
// clang-format on

// Special categories, pay and debts tied to a named person block on their own (0.9); the same
// words without a person stay with the standard rules' lower scores.
// clang-format off
constexpr RuleEntry kRuleAdditionRows[] = {
    {"saglik_verisi_kisi", "KVKK Mad.6 — Kişiye Ait Sağlık Verisi",
     CORVANE_NEAR_PERSON(CORVANE_SAGLIK_VERISI_TERMS) "|" CORVANE_PATIENT_LABEL,
     0.9},
    {"genetik_veri_kisi", "KVKK Mad.6 — Kişiye Ait Genetik Veri",
     CORVANE_NEAR_PERSON(CORVANE_GENETIK_VERI_TERMS),
     0.9},
    {"cinsel_hayat_kisi", "KVKK Mad.6 — Kişiye Ait Cinsel Hayat Verisi",
     CORVANE_NEAR_PERSON(CORVANE_CINSEL_HAYAT_TERMS),
     0.9},
    {"din_inanc_kisi", "KVKK Mad.6 — Kişiye Ait Dini İnanç",
     CORVANE_NEAR_PERSON(CORVANE_DIN_INANC_TERMS),
     0.9},
    {"etnik_koken_kisi", "KVKK Mad.6 — Kişiye Ait Etnik Köken",
     CORVANE_NEAR_PERSON(CORVANE_ETNIK_KOKEN_TERMS),
     0.9},
    {"siyasi_gorus_kisi", "KVKK Mad.6 — Kişiye Ait Siyasi Görüş",
     CORVANE_NEAR_PERSON(CORVANE_SIYASI_GORUS_TERMS),
     0.9},
    {"sendika_uyeligi_kisi", "KVKK Mad.6 — Kişiye Ait Sendika Üyeliği",
     CORVANE_NEAR_PERSON(CORVANE_SENDIKA_UYELIGI_TERMS),
     0.9},
    {"biyometrik_kisi", "KVKK Mad.6 — Kişiye Ait Biyometrik Veri",
     CORVANE_NEAR_PERSON(CORVANE_BIYOMETRIK_TERMS),
     0.9},
    {"maas_kisi", "Kurumsal — Kişiye Ait Maaş/Ücret",
     CORVANE_NEAR_PERSON(CORVANE_MAAS_TERMS),
     0.9},
    {"kisisel_finans_kisi", "Kurumsal — Kişiye Ait Kredi/Borç Bilgisi",
     CORVANE_NEAR_PERSON(CORVANE_KISISEL_FINANS_TERMS),
     0.9},
    // A pay table: a pay column heading, and a named person with an amount on the next line.
    {"maas_tablosu", "Kurumsal — Maaş Tablosu",
     CORVANE_PAY_HEADING R"re([^\n]*\n[^\n]*(?:^|[^\p{L}])\p{Lu}\p{Ll}+[ \t]+\p{Lu}\p{Ll}+[^\n]*[0-9]{2,3}[.,][0-9]{3})re",
     0.9},
    {"ceza_kaydi_kisi", "KVKK Mad.6 — Kişiye Ait Ceza Mahkûmiyeti/Güvenlik Tedbiri",
     CORVANE_NEAR_PERSON(CORVANE_CEZA_KAYDI_TERMS),
     0.9},
    // Company material: figures, deals, layoffs and negotiated terms marked as not yet public.
    {"aciklanmamis_finansal", "Kurumsal — Açıklanmamış Finansal Sonuç",
     "(?is)" CORVANE_NOT_YET_PUBLIC
     R"re(.{0,300}?[0-9][0-9.,]*\s*(?:milyon|milyar|bin\b|bn\b|m\b|tl\b|try\b|usd\b|eur\b|%))re",
     0.9},
    {"gizli_birlesme_satin_alma", "Kurumsal — Açıklanmamış Birleşme/Satın Alma",
     R"re((?is)(?:need-to-know|gizli|confidential|strictly\s+private).{0,200}?)re" CORVANE_DEAL
     "|" CORVANE_DEAL
     R"re(.{0,200}?(?:need-to-know|announcement\s+after|before\s+(?:the\s+)?announcement|duyurudan\s+önce|henüz\s+açıklanma\w*))re",
     0.9},
    {"gizli_isten_cikarma", "Kurumsal — Açıklanmamış İşten Çıkarma Planı",
     "(?is)" CORVANE_LAYOFF
     R"re(.{0,200}?(?:henüz\s+bilmiyor|haberi\s+yok|not\s+yet\s+(?:been\s+)?(?:told|announced|informed)|gizli|confidential)|(?:gizli|confidential|need-to-know).{0,200}?)re" CORVANE_LAYOFF,
     0.9},
    // Two negotiated terms with figures: a drafting question or a blank template carries none.
    {"sozlesme_kosullari", "Kurumsal — Müzakere Edilmiş Sözleşme Koşulları",
     "(?is)" CORVANE_TERM R"re(.{0,300}?)re" CORVANE_TERM,
     0.9},
};
// clang-format on

constexpr Need kPatternNeedRows[] = {
    {"sifre_metin", CORVANE_TYPED_PASSWORD},
    {"ev_adresi", "(?i)" CORVANE_NEIGHBOURHOOD},
    {"pasaport_no", "(?i)" CORVANE_PASSPORT_WORD},
};

// clang-format off
constexpr Need kRuleNeedRows[] = {
    {"saglik_verisi_kisi", CORVANE_TERMS(CORVANE_SAGLIK_VERISI_TERMS) "|" CORVANE_PATIENT_LABEL},
    {"genetik_veri_kisi", CORVANE_TERMS(CORVANE_GENETIK_VERI_TERMS)},
    {"cinsel_hayat_kisi", CORVANE_TERMS(CORVANE_CINSEL_HAYAT_TERMS)},
    {"din_inanc_kisi", CORVANE_TERMS(CORVANE_DIN_INANC_TERMS)},
    {"etnik_koken_kisi", CORVANE_TERMS(CORVANE_ETNIK_KOKEN_TERMS)},
    {"siyasi_gorus_kisi", CORVANE_TERMS(CORVANE_SIYASI_GORUS_TERMS)},
    {"sendika_uyeligi_kisi", CORVANE_TERMS(CORVANE_SENDIKA_UYELIGI_TERMS)},
    {"biyometrik_kisi", CORVANE_TERMS(CORVANE_BIYOMETRIK_TERMS)},
    {"maas_kisi", CORVANE_TERMS(CORVANE_MAAS_TERMS)},
    {"kisisel_finans_kisi", CORVANE_TERMS(CORVANE_KISISEL_FINANS_TERMS)},
    {"ceza_kaydi_kisi", CORVANE_TERMS(CORVANE_CEZA_KAYDI_TERMS)},
    {"maas_tablosu", CORVANE_PAY_HEADING},
    {"aciklanmamis_finansal", "(?i)" CORVANE_NOT_YET_PUBLIC},
    {"gizli_birlesme_satin_alma", "(?i)" CORVANE_DEAL},
    {"gizli_isten_cikarma", "(?i)" CORVANE_LAYOFF},
    {"sozlesme_kosullari", "(?i)" CORVANE_TERM},
};
// clang-format on

#undef CORVANE_BIYOMETRIK_TERMS
#undef CORVANE_CEZA_KAYDI_TERMS
#undef CORVANE_CINSEL_HAYAT_TERMS
#undef CORVANE_DEAL
#undef CORVANE_DIN_INANC_TERMS
#undef CORVANE_ETNIK_KOKEN_TERMS
#undef CORVANE_GENETIK_VERI_TERMS
#undef CORVANE_KISISEL_FINANS_TERMS
#undef CORVANE_LAYOFF
#undef CORVANE_LOGIN_WORD
#undef CORVANE_MAAS_TERMS
#undef CORVANE_NEAR_PERSON
#undef CORVANE_NEIGHBOURHOOD
#undef CORVANE_NOT_YET_PUBLIC
#undef CORVANE_PASSPORT_WORD
#undef CORVANE_PATIENT_LABEL
#undef CORVANE_PAY_HEADING
#undef CORVANE_PERSON
#undef CORVANE_SAGLIK_VERISI_TERMS
#undef CORVANE_SENDIKA_UYELIGI_TERMS
#undef CORVANE_SIYASI_GORUS_TERMS
#undef CORVANE_TERM
#undef CORVANE_TERMS
#undef CORVANE_TYPED_PASSWORD
#undef CORVANE_WITHIN

}  // namespace

const std::span<const PatternChange> kPatternChanges = kPatternChangeRows;
const std::span<const PatternEntry> kPatternAdditions = kPatternAdditionRows;
const std::span<const RuleChange> kRuleChanges = kRuleChangeRows;
const std::span<const RuleEntry> kRuleAdditions = kRuleAdditionRows;
const std::span<const Need> kPatternNeeds = kPatternNeedRows;
const std::span<const Need> kRuleNeeds = kRuleNeedRows;

}  // namespace corvane::analyzer::tables::enhanced
