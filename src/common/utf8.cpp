#include "common/utf8.h"

#include <cstring>

#include "common/utf8_blocks.h"

namespace corvane::utf8 {

Decoded DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  int need;
  char32_t r;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, r = b0 & 0x07, min = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  if (s.size() < static_cast<size_t>(need) + 1) return {kRuneError, 1};
  for (int i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {kRuneError, 1};
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {kRuneError, 1};
  return {r, need + 1};
}

namespace {

// Walks `s` character by character as DecodeRune does, stopping at the first invalid byte when
// StopAtInvalid; ASCII runs and two-byte characters (Turkish letters) are taken without a call.
struct Walked {
  size_t characters = 0;
  bool valid = true;
};

template <bool StopAtInvalid>
Walked walk(std::string_view s) {
  Walked w;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  while (p < end) {
    if (end - p >= 8) {
      uint64_t v;
      std::memcpy(&v, p, 8);
      const uint64_t high = v & kHighBits;
      const size_t ascii = BytesBeforeStop(high, 8);
      w.characters += ascii;
      p += ascii;
      if (ascii == 8) continue;
    } else if (*p < 0x80) {
      ++w.characters;
      ++p;
      continue;
    }
    ++w.characters;
    if (end - p >= 2 && IsTwoByteCharacter(p[0], p[1])) {
      p += 2;
      continue;
    }
    const Decoded d = DecodeRune(
        std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)));
    if (d.rune == kRuneError && d.width == 1) {
      w.valid = false;
      if (StopAtInvalid) return w;
    }
    p += d.width;
  }
  return w;
}

}  // namespace

size_t RuneCount(std::string_view s) {
  return walk<false>(s).characters;
}

bool Valid(std::string_view s) {
  return walk<true>(s).valid;
}

void AppendRune(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

void AppendValid(std::string& out, std::string_view s) {
  while (!s.empty()) {
    size_t ascii = 0;
    while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
    out.append(s.substr(0, ascii));
    s.remove_prefix(ascii);
    if (s.empty()) break;
    const Decoded d = DecodeRune(s);
    if (d.rune == kRuneError && d.width == 1) {
      AppendRune(out, kRuneError);
    } else {
      out.append(s.substr(0, static_cast<size_t>(d.width)));
    }
    s.remove_prefix(static_cast<size_t>(d.width));
  }
}

std::string ToValid(std::string_view s) {
  if (Valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  AppendValid(out, s);
  return out;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  // Leading: decode forward while the characters are space.
  while (!s.empty()) {
    Decoded d = DecodeRune(s);
    if (d.rune == kRuneError || !IsSpace(d.rune)) break;
    s.remove_prefix(static_cast<size_t>(d.width));
  }
  // Trailing: ASCII fast path, then a forward walk remembering where the last non-space ended.
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.back());
    if (c >= 0x80) break;
    if (!IsSpace(c)) return s;
    s.remove_suffix(1);
  }
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    Decoded d = DecodeRune(s.substr(i));
    i += static_cast<size_t>(d.width);
    if (d.rune == kRuneError || !IsSpace(d.rune)) end = i;
  }
  return s.substr(0, end);
}

}  // namespace corvane::utf8
