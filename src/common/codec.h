// Byte codecs used by request extraction and credentials: hexadecimal, base32 and base64 in the
// four RFC 4648 alphabets. Decoders are strict in the way Go's are: bad padding or stray characters
// fail; carriage returns and line feeds inside base64 and base32 input are ignored.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace corvane::codec {

// Lower-case hexadecimal.
std::string HexEncode(std::string_view bytes);
// Either case; fails on odd length or a non-hex character.
Result<std::string> HexDecode(std::string_view text);

// RFC 4648 base32, standard alphabet, no padding.
std::string Base32Encode(std::string_view bytes);
// The standard alphabet only (upper case), no padding, no stray characters; carriage returns and
// line feeds are ignored.
Result<std::string> Base32Decode(std::string_view text);

enum class Base64Alphabet { Standard, URL };
enum class Base64Padding { With, Without };

std::string Base64Encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard,
                         Base64Padding padding = Base64Padding::With);
// Strict like Go's encoding/base64: with padding the input must be padded to a multiple of four;
// without padding no "=" may appear; unused trailing bits are ignored (Go's default, non-Strict
// mode); carriage returns and line feeds anywhere in the input are ignored.
Result<std::string> Base64Decode(std::string_view text,
                                 Base64Alphabet alphabet = Base64Alphabet::Standard,
                                 Base64Padding padding = Base64Padding::With);

}  // namespace corvane::codec
