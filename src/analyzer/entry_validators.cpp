#include "analyzer/entry_validators.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>

#include "analyzer/regex_detector.h"
#include "common/ascii.h"

namespace corvane::analyzer {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string digitsOf(std::string_view s) {
  std::string digits;
  for (char c : s) {
    if (isDigit(c)) digits.push_back(c);
  }
  return digits;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Card numbers published by the card schemes and payment providers for testing.
constexpr std::string_view kTestCards[] = {
    "4242424242424242", "4000056655665556", "4111111111111111", "4012888888881881",
    "4000000000000002", "4000000000009995", "5555555555554444", "5200828282828210",
    "5105105105105100", "2223003122003222", "378282246310005",  "371449635398431",
    "6011111111111117", "6011000990139424", "3530111333300000", "3566002020360505",
};

// A match that continues a longer run of digits (an invoice, registry or tracking number) is
// part of that number, not a number of its own.
bool insideDigitRun(std::string_view text, size_t start, size_t end) {
  return (start > 0 && isDigit(text[start - 1])) || (end < text.size() && isDigit(text[end]));
}

// Dummy numbers in fixtures: the subscriber part is one digit repeated.
bool dummySubscriber(std::string_view national) {
  const std::string_view tail = national.substr(national.size() - 7);
  return std::all_of(tail.begin(), tail.end(), [&](char c) { return c == tail[0]; });
}

bool mobilePhone(std::string_view text, size_t start, size_t end) {
  if (insideDigitRun(text, start, end)) return false;
  const std::string digits = digitsOf(text.substr(start, end - start));
  if (digits.size() < 10) return false;
  const std::string_view national = std::string_view(digits).substr(digits.size() - 10);
  return national[0] == '5' && !dummySubscriber(national);
}

bool foreignPhone(std::string_view text, size_t start, size_t end) {
  if (insideDigitRun(text, start, end)) return false;
  const std::string digits = digitsOf(text.substr(start, end - start));
  // Turkish numbers in international form follow the Turkish rule.
  if (digits.starts_with("90") && digits.size() == 12) {
    return digits[2] == '5' && !dummySubscriber(std::string_view(digits).substr(2));
  }
  return true;
}

// clang-format off
// Role and functional mailboxes: an organisation's desks, not people.
constexpr std::string_view kRoleMailboxes[] = {
    "info", "bilgi", "iletisim", "contact", "kvkk", "kvkkbasvuru", "kvk", "dpo", "privacy",
    "gizlilik", "destek", "support", "help", "yardim", "basin", "press", "media", "medya", "pr",
    "kariyer", "careers", "jobs", "ik", "hr", "insankaynaklari", "satinalma", "procurement",
    "purchasing", "satis", "sales", "muhasebe", "finance", "finans", "fatura", "billing",
    "invoice", "noreply", "no-reply", "donotreply", "do-not-reply", "admin", "webmaster",
    "postmaster", "hostmaster", "abuse", "security", "guvenlik", "musterihizmetleri",
    "customerservice", "hello", "office", "ofis", "hukuk", "legal", "operasyon", "operations",
    "test", "demo", "user", "ornek", "sample", "notifications",
};
// clang-format on

// Domains that name no one's mailbox: RFC 2606/6761 names and the usual test domain.
bool reservedDomain(std::string_view domain) {
  for (std::string_view d : {"example.com", "example.org", "example.net", "test.com"}) {
    if (domain == d || (domain.ends_with(d) && domain[domain.size() - d.size() - 1] == '.')) {
      return true;
    }
  }
  for (std::string_view tld : {".example", ".test", ".invalid", ".localhost", ".local"}) {
    if (domain.ends_with(tld)) return true;
  }
  // Registered e-mail (KEP) addresses belong to organisations.
  return domain.ends_with(".kep.tr") || domain == "kep.tr";
}

std::string_view trimValue(std::string_view v) {
  auto junk = [](char c) {
    return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '`' || c == ',' || c == ';';
  };
  while (!v.empty() && junk(v.front())) v.remove_prefix(1);
  while (!v.empty() && junk(v.back())) v.remove_suffix(1);
  return v;
}

// The value of "label: value", "label = value" or "label value".
std::string_view assignedValue(std::string_view matched) {
  const size_t sep = matched.find_first_of(":=");
  if (sep != std::string_view::npos) return trimValue(matched.substr(sep + 1));
  const size_t space = matched.find_last_of(" \t");
  return trimValue(space == std::string_view::npos ? matched : matched.substr(space + 1));
}

// Generated secrets are long and mix letters with digits or symbols.
bool looksGenerated(std::string_view value) {
  if (value.size() < 12) return false;
  bool letter = false, other = false;
  for (char c : value) {
    const bool isLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    letter |= isLetter;
    other |= !isLetter && c != '_' && c != '-' && c != '.';
  }
  return letter && other;
}

// ISO 13616: the first four characters moved to the end, letters as 10..35, mod 97 is 1.
bool ibanValid(std::string_view matched) {
  std::string iban;
  for (char c : matched) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') iban.push_back(c);
  }
  if (iban.size() < 15 || iban.size() > 34) return false;
  std::rotate(iban.begin(), iban.begin() + 4, iban.end());
  int rest = 0;
  for (char c : iban) {
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (u >= '0' && u <= '9') {
      rest = (rest * 10 + (u - '0')) % 97;
    } else if (u >= 'A' && u <= 'Z') {
      rest = (rest * 100 + (u - 'A' + 10)) % 97;
    } else {
      return false;
    }
  }
  return rest == 1;
}

// A short lower-case word ("alanı", "gizli") after a password label is prose, not a password.
bool plainWord(std::string_view value) {
  if (value.size() >= 10) return false;
  return std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80;
  });
}

bool credentials(std::string_view matched);

bool secretValue(std::string_view matched) {
  std::string_view value = assignedValue(matched);
  // "password: str)" in a signature: a closing bracket the value did not open.
  if (value.ends_with(')') && value.find('(') == std::string_view::npos) value.remove_suffix(1);
  if (value.find("://") != std::string_view::npos) return credentials(value);
  return !IsPlaceholderSecret(value) && !plainWord(value);
}

bool credentials(std::string_view matched) {
  const std::string lower = AsciiLower(matched);
  for (std::string_view key : {"password=", "pwd="}) {
    const size_t at = lower.find(key);
    if (at == std::string::npos) continue;
    std::string_view value = matched.substr(at + key.size());
    value = value.substr(0, value.find_first_of(";&"));
    if (!IsPlaceholderSecret(value)) return true;
  }
  const size_t scheme = matched.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view rest = matched.substr(scheme + 3);
  // Passwords in the wild carry "?" and "#" unencoded; only "/" ends the authority for sure.
  rest = rest.substr(0, rest.find('/'));
  const size_t at = rest.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::string_view userinfo = rest.substr(0, at);
  const size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return false;
  return !IsPlaceholderSecret(userinfo.substr(colon + 1));
}

}  // namespace

bool IsPlaceholderSecret(std::string_view raw) {
  const std::string_view value = trimValue(raw);
  if (value.empty()) return true;
  const std::string lower = AsciiLower(value);
  for (std::string_view lead :
       {"${",     "{{",      "<",         "$(",      "%",           "[",          "(",
        "env(",   "!vault",  "vault:",    "secret:", "process.env", "os.environ", "os.getenv",
        "getenv", "config[", "settings.", "your_",   "your-",       "my_",        "env."}) {
    if (lower.starts_with(lead)) return true;
  }
  if (value.front() == '$' && value.size() > 1 &&
      (std::isupper(static_cast<unsigned char>(value[1])) || value[1] == '_')) {
    return true;  // $DB_PASSWORD
  }
  for (std::string_view mark : {"redacted", "***", "xxx", "...", "changeme", "change_me",
                                "placeholder", "example", "secretkeyref", "valuefrom"}) {
    if (contains(lower, mark)) return true;
  }
  for (std::string_view dummy :
       {"password",     "passw0rd",      "parola",    "sifre",        "secret",    "mypassword",
        "yourpassword", "user:password", "null",      "none",         "undefined", "todo",
        "test",         "string",        "pass",      "1234",         "12345678",  "admin",
        "dummy",        "sample",        "sifreniz",  "parolaniz",    "token",     "str",
        "bytes",        "int",           "secretstr", "optional[str]"}) {
    if (lower == dummy) return true;
  }
  return std::all_of(value.begin(), value.end(), [&](char c) { return c == value[0]; });
}

bool IsPersonalEmail(std::string_view address) {
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos) return false;
  std::string local = AsciiLower(address.substr(0, at));
  const std::string domain = AsciiLower(address.substr(at + 1));
  if (reservedDomain(domain)) return false;
  // "info2", "destek.tr": the role is the first part.
  local = local.substr(0, local.find_first_of(".+_"));
  while (!local.empty() && isDigit(local.back())) local.pop_back();
  if (local.ends_with("-bot") || local.ends_with("bot-")) return false;
  return std::find(std::begin(kRoleMailboxes), std::end(kRoleMailboxes), std::string_view(local)) ==
         std::end(kRoleMailboxes);
}

bool AcceptsMatch(tables::Validator validator, std::string_view text, size_t start, size_t end) {
  const std::string_view matched = text.substr(start, end - start);
  switch (validator) {
    case tables::Validator::None:
      return true;
    case tables::Validator::TC:
      return validateTC(digitsOf(matched));
    case tables::Validator::Luhn:
      return validateLuhn(digitsOf(matched));
    case tables::Validator::CardNotTest: {
      const std::string digits = digitsOf(matched);
      return validateLuhn(digits) && std::find(std::begin(kTestCards), std::end(kTestCards),
                                               std::string_view(digits)) == std::end(kTestCards);
    }
    case tables::Validator::MobilePhone:
      return mobilePhone(text, start, end);
    case tables::Validator::ForeignPhone:
      return foreignPhone(text, start, end);
    case tables::Validator::PersonalEmail:
      return IsPersonalEmail(matched);
    case tables::Validator::SecretValue:
      return secretValue(matched);
    case tables::Validator::SecretAssignment: {
      const std::string_view value = assignedValue(matched);
      return !IsPlaceholderSecret(value) && looksGenerated(value);
    }
    case tables::Validator::Credentials:
      return credentials(matched);
    case tables::Validator::AwsKeyId:
      return !contains(matched, "EXAMPLE");
    case tables::Validator::Iban:
      return ibanValid(matched);
  }
  return false;
}

}  // namespace corvane::analyzer
