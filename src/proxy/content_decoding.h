// Undoes the Content-Encoding of a request body (gzip, deflate, br, zstd, in the order the header
// lists them) before prompt extraction, so that a compressed prompt is inspected like a plain one.
// Decoding stops at a fixed output limit: a small body that expands to gigabytes costs no more
// than the limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::proxy {

// Decoded bodies larger than this are not inspected (the same bound as buffered bodies).
inline constexpr size_t kMaxDecodedBody = size_t{1} << 20;

struct DecodedBody {
  enum class Outcome {
    NotEncoded,   // no encoding, or only "identity": use the body as it is
    Decoded,      // `body` holds the decoded bytes
    TooLarge,     // decoding would exceed the limit
    Undecodable,  // an unknown encoding or damaged data: use the body as it is
  };
  Outcome outcome = Outcome::NotEncoded;
  std::string body;
};

// `contentEncoding` is the header's value (comma-separated codings, applied in order, so they
// are undone from last to first; names compare without regard to ASCII case).
DecodedBody DecodeContentEncoding(std::string_view contentEncoding, std::string_view body,
                                  size_t limit = kMaxDecodedBody);

}  // namespace corvane::proxy
