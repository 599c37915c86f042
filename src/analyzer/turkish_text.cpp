#include "analyzer/turkish_text.h"

#include <utf8proc.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "analyzer/rules_detector.h"
#include "common/utf8.h"
#include "common/utf8_blocks.h"

namespace corvane::analyzer {
namespace {

// Invalid UTF-8 bytes are copied through unchanged, one at a time; a valid character is decoded
// whole. A byte that cannot start a character never combines with its neighbours.
bool isInvalid(const utf8::Decoded& d) {
  return d.rune == utf8::kRuneError && d.width == 1;
}

// The ASCII form of the 12 Turkish letters of the folding table; 0 for any other character.
char foldedTurkishLetter(char32_t r) {
  switch (r) {
    case U'ç':
    case U'Ç':
      return 'c';
    case U'ğ':
    case U'Ğ':
      return 'g';
    case U'ı':
    case U'İ':
      return 'i';
    case U'ö':
    case U'Ö':
      return 'o';
    case U'ş':
    case U'Ş':
      return 's';
    case U'ü':
    case U'Ü':
      return 'u';
    default:
      return 0;
  }
}

// The lowered (and, with Fold, folded) form of one character, at most four bytes.
struct Mapped {
  char bytes[4];
  uint8_t size;
  bool changed;  // lowering changed the character
};

Mapped mapRune(char32_t r, bool fold) {
  const char32_t lower = detail::turkishLowerRune(r);
  Mapped m{};
  m.changed = lower != r;
  if (const char folded = fold ? foldedTurkishLetter(lower) : 0) {
    m.bytes[0] = folded;
    m.size = 1;
    return m;
  }
  std::string encoded;
  utf8::AppendRune(encoded, lower);
  for (char c : encoded) m.bytes[m.size++] = c;
  return m;
}

// Two-byte characters (U+0080 to U+07FF) hold every Turkish letter and most of the other letters
// a prompt contains; their mappings are looked up instead of computed. The tables are indexed by
// the 11 payload bits of the two bytes; the first 0x80 rows are never used.
struct TwoByteTable {
  std::array<Mapped, 0x800> lower;
  std::array<Mapped, 0x800> folded;
};

const TwoByteTable& twoByteTable() {
  static const TwoByteTable* const table = [] {
    auto* t = new TwoByteTable{};
    for (char32_t r = 0x80; r < 0x800; ++r) {
      t->lower[r] = mapRune(r, false);
      t->folded[r] = mapRune(r, true);
    }
    return t;
  }();
  return *table;
}

size_t twoBytePayload(unsigned char lead, unsigned char next) {
  return ((lead & 0x1Fu) << 6) | (next & 0x3Fu);
}

using utf8::IsTwoByteCharacter;
using utf8::kHighBits;
using utf8::kOnes;

// turkishLower (Fold false) or asciiFold of it (Fold true), writing at most 2 bytes per input byte
// ("I" becomes the two-byte "ı"; no other character grows by more than half).
template <bool Fold>
std::string transform(std::string_view text, bool* lowerChanged) {
  const TwoByteTable& table = twoByteTable();
  const auto& twoByte = Fold ? table.folded : table.lower;
  bool changed = false;
  std::string out;
  out.resize_and_overwrite(2 * text.size() + 4, [&](char* buf, size_t) {
    char* o = buf;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
      // Blocks of eight bytes: the ASCII bytes before the first stop (a non-ASCII byte or, when
      // not folding, an "I"), at most seven, are lowered at once, the upper-case letters getting
      // the 0x20 bit. A stop that starts a two-byte character is mapped by the table in the same
      // step without a branch on the text, because Turkish prose has one in almost every block;
      // any other stop leaves for the per-character path below. Carries of the arithmetic only
      // move towards later bytes, past the stop, and the bytes written past the end of what was
      // taken are overwritten next (the output keeps two bytes of room per input byte).
      while (end - p >= 9) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        uint64_t stops = v & kHighBits;
        if (!Fold) {
          const uint64_t x = v ^ (kOnes * 'I');
          stops |= (x - kOnes) & ~x & kHighBits;
        }
        const size_t ascii = utf8::BytesBeforeStop(stops, 7);
        const uint64_t upper =
            (v + kOnes * (0x80 - 'A')) & ~(v + kOnes * (0x80 - 'Z' - 1)) & kHighBits;
        v |= upper >> 2;
        std::memcpy(o, &v, 8);
        changed |= (upper & ((uint64_t{1} << (8 * ascii)) - 1)) != 0;
        o += ascii;
        p += ascii;
        // Without a stop, p is at an ASCII byte and `two` is false: nothing more is taken.
        const bool two = IsTwoByteCharacter(p[0], p[1]);
        if ((stops != 0) & !two) break;
        const Mapped& m = twoByte[twoBytePayload(p[0], p[1])];
        std::memcpy(o, m.bytes, sizeof m.bytes);
        changed |= two & m.changed;
        o += two ? m.size : 0;
        p += two ? 2 : 0;
      }
      if (p == end) break;
      const unsigned char b = *p;
      if (b < 0x80) {
        if (b >= 'A' && b <= 'Z') {
          changed = true;
          if (b == 'I' && !Fold) {
            *o++ = '\xC4';  // "ı"
            *o++ = '\xB1';
          } else {
            *o++ = static_cast<char>(b + ('a' - 'A'));
          }
        } else {
          *o++ = static_cast<char>(b);
        }
        ++p;
        continue;
      }
      if (end - p >= 2 && IsTwoByteCharacter(b, p[1])) {
        const Mapped& m = twoByte[twoBytePayload(b, p[1])];
        changed |= m.changed;
        // Whole four bytes copied: the output keeps two bytes of room per input byte.
        std::memcpy(o, m.bytes, sizeof m.bytes);
        o += m.size;
        p += 2;
        continue;
      }
      const size_t offset =
          static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(text.data()));
      const utf8::Decoded d = utf8::DecodeRune(text.substr(offset));
      if (isInvalid(d)) {
        *o++ = static_cast<char>(b);
        ++p;
        continue;
      }
      const Mapped m = mapRune(d.rune, Fold);
      changed |= m.changed;
      for (uint8_t i = 0; i < m.size; ++i) *o++ = m.bytes[i];
      p += d.width;
    }
    return static_cast<size_t>(o - buf);
  });
  if (lowerChanged) *lowerChanged = changed;
  return out;
}

}  // namespace

namespace detail {

char32_t turkishLowerRune(char32_t r) {
  if (r == U'I') return U'ı';
  if (r == U'İ') return U'i';
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

FoldedLower foldedTurkishLower(std::string_view text) {
  FoldedLower out;
  out.text = transform<true>(text, &out.lowerChanged);
  return out;
}

}  // namespace detail

std::string turkishLower(std::string_view text) {
  return transform<false>(text, nullptr);
}

std::string asciiFold(std::string_view text) {
  // Every pair of the table is a two-byte UTF-8 sequence whose first byte is 0xC3, 0xC4 or 0xC5;
  // such a byte always starts a character, so a byte-wise pass replaces exactly whole letters.
  static constexpr std::array<std::pair<std::string_view, char>, 12> kPairs = {{
      {"ç", 'c'},
      {"Ç", 'c'},
      {"ğ", 'g'},
      {"Ğ", 'g'},
      {"ı", 'i'},
      {"İ", 'i'},
      {"ö", 'o'},
      {"Ö", 'o'},
      {"ş", 's'},
      {"Ş", 's'},
      {"ü", 'u'},
      {"Ü", 'u'},
  }};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0xC3 && b <= 0xC5 && i + 1 < text.size()) {
      const std::string_view two = text.substr(i, 2);
      char replacement = 0;
      for (const auto& [from, to] : kPairs) {
        if (two == from) {
          replacement = to;
          break;
        }
      }
      if (replacement) {
        out.push_back(replacement);
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<char>(b));
    ++i;
  }
  return out;
}

}  // namespace corvane::analyzer
