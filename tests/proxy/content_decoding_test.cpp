// Compressed request bodies must reach the detectors decoded, and a decompression bomb must cost
// no more than the output limit.
#include "proxy/content_decoding.h"

#include <string>

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

namespace corvane::proxy {
namespace {

using Outcome = DecodedBody::Outcome;

// windowBits 15 + 16 writes gzip, 15 zlib, -15 raw deflate.
std::string deflateWith(std::string_view in, int windowBits) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, in.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string gzipOf(std::string_view in) {
  return deflateWith(in, 15 + 16);
}

std::string brotliOf(std::string_view in) {
  size_t size = BrotliEncoderMaxCompressedSize(in.size());
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                    in.size(), reinterpret_cast<const uint8_t*>(in.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

std::string zstdOf(std::string_view in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  const size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

const std::string kPrompt =
    R"({"messages":[{"role":"user","content":"Müşterimiz Ayşe'nin TC kimlik no 10000000146"}]})";

TEST(ContentDecoding, EachCodingDecodesToTheOriginalBody) {
  struct Case {
    const char* header;
    std::string body;
  };
  const Case cases[] = {
      {"gzip", gzipOf(kPrompt)},
      {"x-gzip", gzipOf(kPrompt)},
      {"GZip", gzipOf(kPrompt)},
      {"deflate", deflateWith(kPrompt, 15)},
      {"deflate", deflateWith(kPrompt, -15)},  // raw deflate sent under the same name
      {"br", brotliOf(kPrompt)},
      {"zstd", zstdOf(kPrompt)},
      {"gzip, br", brotliOf(gzipOf(kPrompt))},  // applied in order, undone last first
      {" zstd ,identity", zstdOf(kPrompt)},
      {"gzip", gzipOf(kPrompt.substr(0, 20)) + gzipOf(kPrompt.substr(20))},  // two members
  };
  for (const Case& c : cases) {
    const DecodedBody d = DecodeContentEncoding(c.header, c.body);
    EXPECT_EQ(d.outcome, Outcome::Decoded) << c.header;
    EXPECT_EQ(d.body, kPrompt) << c.header;
  }
}

TEST(ContentDecoding, PlainBodiesAreLeftAlone) {
  for (const char* header : {"", "identity", " , "}) {
    const DecodedBody d = DecodeContentEncoding(header, kPrompt);
    EXPECT_EQ(d.outcome, Outcome::NotEncoded) << header;
    EXPECT_TRUE(d.body.empty());
  }
}

TEST(ContentDecoding, DamagedOrUnknownDataIsUndecodable) {
  const std::string gz = gzipOf(kPrompt);
  const std::string zs = zstdOf(kPrompt);
  const std::string br = brotliOf(kPrompt);
  struct Case {
    const char* header;
    std::string body;
  };
  const Case cases[] = {
      {"compress", gz},
      {"gzip", kPrompt},
      {"gzip", gz.substr(0, gz.size() / 2)},  // truncated
      {"gzip", gz + "trailing garbage"},
      {"br", br.substr(0, br.size() - 3)},
      {"br", kPrompt},
      {"zstd", zs.substr(0, zs.size() - 4)},
      {"zstd", kPrompt},
      {"gzip, br", gzipOf(kPrompt)},  // claims a brotli layer that is not there
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeContentEncoding(c.header, c.body).outcome, Outcome::Undecodable) << c.header;
  }
}

TEST(ContentDecoding, BombsStopAtTheLimit) {
  // 16 MiB of zeros compress to a few kilobytes; decoding must give up at the limit.
  const std::string zeros(size_t{16} << 20, '\0');
  for (const auto& [header, body] : {std::pair<const char*, std::string>{"gzip", gzipOf(zeros)},
                                     {"deflate", deflateWith(zeros, 15)},
                                     {"br", brotliOf(zeros)},
                                     {"zstd", zstdOf(zeros)}}) {
    ASSERT_LT(body.size(), size_t{1} << 20) << header;
    const DecodedBody d = DecodeContentEncoding(header, body);
    EXPECT_EQ(d.outcome, Outcome::TooLarge) << header;
    EXPECT_TRUE(d.body.empty()) << header;
  }
  // Exactly at the limit still decodes.
  const std::string atLimit(kMaxDecodedBody, 'a');
  EXPECT_EQ(DecodeContentEncoding("gzip", gzipOf(atLimit)).outcome, Outcome::Decoded);
  EXPECT_EQ(DecodeContentEncoding("gzip", gzipOf(atLimit + "b")).outcome, Outcome::TooLarge);
}

}  // namespace
}  // namespace corvane::proxy
