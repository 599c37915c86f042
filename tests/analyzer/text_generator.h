// Generated texts full of near-misses for the detectors: Turkish capitals with "İ" and "I",
// keywords of every rule and keyword-led pattern in every case form and next to Turkish letters,
// digit runs that pass or fail their check digits, items split by spaces and hyphens, and random
// bytes. Deterministic for a given seed.
#pragma once

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "analyzer/detector_tables.h"
#include "analyzer/regex_detector.h"
#include "analyzer/rules_detector.h"

namespace corvane::analyzer::testgen {

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  bool chance(size_t oneIn) { return below(oneIn) == 0; }
  template <typename T, size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }
  const std::string& pick(const std::vector<std::string>& items) {
    return items[below(items.size())];
  }

 private:
  uint64_t state_;
};

// The literal words of every rule and of the keyword-led pattern entries, taken from the
// expression sources: runs of letters outside escapes and classes.
inline std::vector<std::string> tableWords() {
  std::vector<std::string> sources;
  for (size_t i = 0; i < tables::kRuleCount; ++i) sources.emplace_back(tables::rule(i).source);
  for (const auto& p : tables::kPatterns) sources.emplace_back(p.source);
  std::vector<std::string> words;
  for (const std::string& s : sources) {
    std::string word;
    bool inClass = false;
    for (size_t i = 0; i < s.size(); ++i) {
      const auto b = static_cast<unsigned char>(s[i]);
      if (s[i] == '\\') {
        ++i;
        if (i < s.size() && s[i] == 'p') i += 3;  // \p{L}
        if (word.size() > 1) words.push_back(word);
        word.clear();
        continue;
      }
      if (s[i] == '[') inClass = true;
      if (s[i] == ']') inClass = false;
      const bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b >= 0x80;
      if (letter && !inClass) {
        word.push_back(s[i]);
      } else {
        if (word.size() > 1) words.push_back(word);
        word.clear();
      }
    }
    if (word.size() > 1) words.push_back(word);
  }
  return words;
}

// Case forms of a word: as written, Turkish capitals, ASCII capitals, folded, first letter in
// Turkish capitals, every other letter in Turkish capitals.
inline std::string caseForm(const std::string& word, size_t form) {
  std::string out;
  size_t index = 0;
  static const std::pair<std::string, std::string> turkishUpper[] = {
      {"ç", "Ç"}, {"ğ", "Ğ"}, {"ı", "I"}, {"i", "İ"}, {"ö", "Ö"}, {"ş", "Ş"}, {"ü", "Ü"}};
  static const std::pair<std::string, std::string> asciiUpper[] = {
      {"ç", "C"}, {"ğ", "G"}, {"ı", "I"}, {"ö", "O"}, {"ş", "S"}, {"ü", "U"}};
  for (size_t i = 0; i < word.size();) {
    std::string ch(1, word[i]);
    size_t len = 1;
    if (static_cast<unsigned char>(word[i]) >= 0xC0 && i + 1 < word.size()) {
      ch = word.substr(i, 2);
      len = 2;
    }
    const bool upper = form == 1 || form == 2 || (form == 4 && i == 0) || (form == 5 && index % 2);
    if (upper) {
      bool done = false;
      const auto& table = form == 2 ? std::vector(std::begin(asciiUpper), std::end(asciiUpper))
                                    : std::vector(std::begin(turkishUpper), std::end(turkishUpper));
      for (const auto& [from, to] : table) {
        if (ch == from) {
          out += to;
          done = true;
          break;
        }
      }
      if (!done) {
        out += (len == 1 && ch[0] >= 'a' && ch[0] <= 'z') ? std::string(1, ch[0] - 32) : ch;
      }
    } else if (form == 3) {
      out += asciiFold(ch);
    } else {
      out += ch;
    }
    i += len;
    ++index;
  }
  return out;
}

inline std::string digits(Rng& rng, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + rng.below(10)));
  return s;
}

inline std::string identityNumber(Rng& rng, bool valid) {
  std::string d = std::string(1, static_cast<char>('1' + rng.below(9))) + digits(rng, 8);
  int v[9];
  for (int i = 0; i < 9; ++i) v[i] = d[i] - '0';
  const int a = 7 * (v[0] + v[2] + v[4] + v[6] + v[8]) - (v[1] + v[3] + v[5] + v[7]);
  const int d10 = ((a % 10) + 10) % 10;
  int sum = d10;
  for (int x : v) sum += x;
  d.push_back(static_cast<char>('0' + d10));
  d.push_back(static_cast<char>('0' + sum % 10));
  if (!valid) d[10] = static_cast<char>('0' + (d[10] - '0' + 1 + rng.below(9)) % 10);
  return d;
}

inline std::string luhnNumber(Rng& rng, bool valid) {
  static const char* prefixes[] = {"4", "51", "55", "34", "37", "6011", "65"};
  std::string d = prefixes[rng.below(std::size(prefixes))];
  const size_t length = 13 + rng.below(4);
  while (d.size() < length - 1) d += digits(rng, 1);
  for (char c = '0'; c <= '9'; ++c) {
    if (validateLuhn(d + c) == valid) return d + c;
  }
  return d + '0';
}

inline std::string grouped(Rng& rng, const std::string& s) {
  static const char* seps[] = {" ", "-", "", "  ", " - "};
  const std::string sep = seps[rng.below(std::size(seps))];
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i > 0 && i % 4 == 0) out += sep;
    out.push_back(s[i]);
  }
  return out;
}

inline std::string alnum(Rng& rng, size_t n) {
  static const std::string chars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(chars[rng.below(chars.size())]);
  return s;
}

class TextGenerator {
 public:
  explicit TextGenerator(uint64_t seed) : rng_(seed), words_(tableWords()) {}

  std::string next() {
    std::string text;
    const size_t pieces = 1 + rng_.below(rng_.chance(10) ? 40 : 12);
    for (size_t i = 0; i < pieces; ++i) {
      text += piece();
      text += separator();
    }
    return text;
  }

 private:
  std::string separator() {
    static const char* seps[] = {" ",      " ",  " ",    "",  "\n", "-", ", ", ": ",
                                 "=",      "\t", ".",    "ş", "ı",  "İ", "I",  "ç",
                                 "\u212A", "ſ",  "\xff", "(", "'",  "_", "x",  "7"};
    if (rng_.chance(40)) return std::string(1, '\0');
    return seps[rng_.below(std::size(seps))];
  }

  std::string keyword() {
    std::string w = caseForm(rng_.pick(words_), rng_.below(6));
    if (rng_.chance(4)) w = caseForm(rng_.pick(words_), rng_.below(6)) + " " + w;
    return w;
  }

  std::string piece() {
    static const char* prose[] = {"merhaba", "İstanbul", "ISPARTA", "IŞIK",    "ılık",
                                  "için",    "İYİ",      "tanıdık", "hastane", "arşiv",
                                  "archive", "I think",  "Lütfen",  "DİKKAT",  "ödeme",
                                  "listesi", "tl",       "TL",      "₺",       "bilgileri",
                                  "no",      "kod",      "Q3",      "M&A",     "tel"};
    switch (rng_.below(14)) {
      case 0:
      case 1:
      case 2:
      case 3:
        return keyword();
      case 4:
        return rng_.pick(prose);
      case 5:
        return identityNumber(rng_, rng_.chance(2));
      case 6:
        return grouped(rng_, luhnNumber(rng_, rng_.chance(2)));
      case 7: {
        std::string iban = (rng_.chance(2) ? "TR" : "tr") + digits(rng_, 24);
        if (rng_.chance(3)) iban = "DE" + digits(rng_, 20);
        return rng_.chance(2) ? grouped(rng_, iban) : iban;
      }
      case 8: {
        static const char* heads[] = {"0", "+90", "0090", "+49", "+1", "(0", "0 "};
        return std::string(rng_.pick(heads)) + grouped(rng_, digits(rng_, 6 + rng_.below(8)));
      }
      case 9:
        return digits(rng_, 1 + rng_.below(rng_.chance(8) ? 60 : 14)) +
               (rng_.chance(3) ? std::string(rng_.chance(2) ? "." : ",") + digits(rng_, 3) : "");
      case 10: {
        static const char* leads[] = {"sk-",        "pk-",       "api_key",     "API-KEY-",
                                      "Bearer ",    "sk-proj",   "SECRET_KEY=", "stripe_",
                                      "mongodb://", "jdbc:",     "host=",       "Server=",
                                      ";Database=", "password=", "şifrem:",     "PIN kod="};
        return std::string(rng_.pick(leads)) + alnum(rng_, rng_.below(50));
      }
      case 11:
        return alnum(rng_, 1 + rng_.below(6)) + "@" + alnum(rng_, 1 + rng_.below(6)) + "." +
               (rng_.chance(2) ? "com" : "c");
      case 12: {
        static const char* dates[] = {"12.03.1985", "1/2/90", "31-12-2001", "9.9.99", "40.13.2020"};
        return std::string(rng_.chance(2) ? "doğum tarihi" : "DT:") + separator() +
               rng_.pick(dates);
      }
      default: {
        std::string noise;
        const size_t n = 1 + rng_.below(12);
        for (size_t i = 0; i < n; ++i) noise.push_back(static_cast<char>(rng_.next() & 0xFF));
        return noise;
      }
    }
  }

  Rng rng_;
  std::vector<std::string> words_;
};

}  // namespace corvane::analyzer::testgen
