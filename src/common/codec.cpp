#include "common/codec.h"

#include <array>

namespace corvane::codec {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr char kBase64Std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using DecodeTable = std::array<int8_t, 256>;

constexpr DecodeTable makeTable(const char* alphabet, int size) {
  DecodeTable t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < size; ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}

constexpr DecodeTable kBase32Table = makeTable(kBase32, 32);
constexpr DecodeTable kBase64StdTable = makeTable(kBase64Std, 64);
constexpr DecodeTable kBase64URLTable = makeTable(kBase64URL, 64);

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string withoutLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

Error illegalData(std::string_view what, size_t offset) {
  return errText(std::string(what) + ": geçersiz veri, konum " + std::to_string(offset));
}

// Decodes groups of `bitsPerChar`-bit symbols; `groupChars` symbols make a whole number of bytes.
// Padding, when required, must fill the last group exactly.
Result<std::string> decodeGroups(std::string_view text, const DecodeTable& table, int bitsPerChar,
                                 size_t groupChars, bool padded, std::string_view name) {
  std::string in = withoutLineBreaks(text);
  size_t dataLen = in.size();
  if (padded) {
    if (in.size() % groupChars != 0) return fail(illegalData(name, in.size()));
    while (dataLen > 0 && in[dataLen - 1] == '=') --dataLen;
    // Only as much padding as a partial last group can need.
    if (in.size() - dataLen >= groupChars) return fail(illegalData(name, dataLen));
  }
  std::string out;
  out.reserve(dataLen * bitsPerChar / 8);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < dataLen; ++i) {
    const int v = table[static_cast<unsigned char>(in[i])];
    if (v < 0) return fail(illegalData(name, i));
    acc = (acc << bitsPerChar) | static_cast<uint32_t>(v);
    bits += bitsPerChar;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // A last group must be long enough to carry a byte. Its unused low bits are ignored, as Go's
  // decoders (not in their Strict mode) do.
  if (bits >= bitsPerChar) return fail(illegalData(name, dataLen));
  if (padded && dataLen != in.size()) {
    // The padding length must match what the partial group needs.
    const size_t partial = dataLen % groupChars;
    const size_t bytesInPartial = partial * bitsPerChar / 8;
    const size_t expectedChars = (bytesInPartial * 8 + bitsPerChar - 1) / bitsPerChar;
    if (partial != expectedChars) return fail(illegalData(name, dataLen));
  }
  return out;
}

std::string encodeGroups(std::string_view bytes, const char* alphabet, int bitsPerChar,
                         size_t groupChars, bool padded) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  const uint32_t mask = (1u << bitsPerChar) - 1;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= bitsPerChar) {
      bits -= bitsPerChar;
      out.push_back(alphabet[(acc >> bits) & mask]);
    }
  }
  if (bits > 0) out.push_back(alphabet[(acc << (bitsPerChar - bits)) & mask]);
  if (padded) {
    while (out.size() % groupChars != 0) out.push_back('=');
  }
  return out;
}

}  // namespace

std::string HexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kHexDigits[c >> 4]);
    out.push_back(kHexDigits[c & 0xF]);
  }
  return out;
}

Result<std::string> HexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return fail(errText("onaltılık: tek sayıda karakter"));
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexValue(text[i]);
    const int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) {
      return fail(
          errText("onaltılık: geçersiz karakter, konum " + std::to_string(hi < 0 ? i : i + 1)));
    }
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

std::string Base32Encode(std::string_view bytes) {
  return encodeGroups(bytes, kBase32, 5, 8, false);
}

Result<std::string> Base32Decode(std::string_view text) {
  return decodeGroups(text, kBase32Table, 5, 8, false, "base32");
}

std::string Base64Encode(std::string_view bytes, Base64Alphabet alphabet, Base64Padding padding) {
  return encodeGroups(bytes, alphabet == Base64Alphabet::Standard ? kBase64Std : kBase64URL, 6, 4,
                      padding == Base64Padding::With);
}

Result<std::string> Base64Decode(std::string_view text, Base64Alphabet alphabet,
                                 Base64Padding padding) {
  return decodeGroups(text,
                      alphabet == Base64Alphabet::Standard ? kBase64StdTable : kBase64URLTable, 6,
                      4, padding == Base64Padding::With, "base64");
}

}  // namespace corvane::codec
