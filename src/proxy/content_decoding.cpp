#include "proxy/content_decoding.h"

#include <array>
#include <memory>
#include <vector>

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include "common/ascii.h"

namespace corvane::proxy {
namespace {

enum class Step { Ok, TooLarge, Failed };

constexpr size_t kChunk = 16 * 1024;

// windowBits: 15 + 32 reads gzip and zlib streams by their header; -15 reads raw deflate.
Step inflateWith(int windowBits, std::string_view in, size_t limit, std::string& out) {
  z_stream zs{};
  if (inflateInit2(&zs, windowBits) != Z_OK) return Step::Failed;
  std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&zs, inflateEnd);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::array<char, kChunk> buf;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = static_cast<uInt>(buf.size());
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const size_t produced = buf.size() - zs.avail_out;
    if (out.size() + produced > limit) return Step::TooLarge;
    out.append(buf.data(), produced);
    if (rc == Z_STREAM_END) {
      // Concatenated gzip members are one body (as gunzip reads them).
      if (zs.avail_in == 0 || windowBits < 0) return zs.avail_in == 0 ? Step::Ok : Step::Failed;
      if (inflateReset(&zs) != Z_OK) return Step::Failed;
      continue;
    }
    if (rc != Z_OK) return Step::Failed;
    if (zs.avail_in == 0 && produced == 0) return Step::Failed;  // truncated stream
  }
}

Step gunzip(std::string_view in, size_t limit, std::string& out) {
  return inflateWith(15 + 32, in, limit, out);
}

// "deflate" means a zlib stream, but some clients send raw deflate data under that name.
Step inflateDeflate(std::string_view in, size_t limit, std::string& out) {
  Step s = inflateWith(15, in, limit, out);
  if (s != Step::Failed) return s;
  out.clear();
  return inflateWith(-15, in, limit, out);
}

Step unbrotli(std::string_view in, size_t limit, std::string& out) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> st(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!st) return Step::Failed;
  size_t availIn = in.size();
  const uint8_t* nextIn = reinterpret_cast<const uint8_t*>(in.data());
  std::array<uint8_t, kChunk> buf;
  for (;;) {
    size_t availOut = buf.size();
    uint8_t* nextOut = buf.data();
    const BrotliDecoderResult rc =
        BrotliDecoderDecompressStream(st.get(), &availIn, &nextIn, &availOut, &nextOut, nullptr);
    const size_t produced = buf.size() - availOut;
    if (out.size() + produced > limit) return Step::TooLarge;
    out.append(reinterpret_cast<const char*>(buf.data()), produced);
    switch (rc) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        return availIn == 0 ? Step::Ok : Step::Failed;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      default:  // an error, or input that ends inside the stream
        return Step::Failed;
    }
  }
}

Step unzstd(std::string_view in, size_t limit, std::string& out) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!ctx) return Step::Failed;
  // Frames asking for a window beyond 8 MiB are refused rather than allocated.
  ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_windowLogMax, 23);
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  std::array<char, kChunk> buf;
  size_t last = 1;
  while (input.pos < input.size || last != 0) {
    ZSTD_outBuffer output{buf.data(), buf.size(), 0};
    last = ZSTD_decompressStream(ctx.get(), &output, &input);
    if (ZSTD_isError(last)) return Step::Failed;
    if (out.size() + output.pos > limit) return Step::TooLarge;
    out.append(buf.data(), output.pos);
    if (input.pos == input.size && output.pos == 0 && last != 0) return Step::Failed;  // truncated
  }
  return Step::Ok;
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

DecodedBody DecodeContentEncoding(std::string_view contentEncoding, std::string_view body,
                                  size_t limit) {
  std::vector<std::string_view> codings;
  while (!contentEncoding.empty()) {
    const size_t comma = contentEncoding.find(',');
    std::string_view name = trimSpace(contentEncoding.substr(0, comma));
    if (!name.empty() && !EqualFold(name, "identity")) codings.push_back(name);
    if (comma == std::string_view::npos) break;
    contentEncoding.remove_prefix(comma + 1);
  }
  DecodedBody result;
  if (codings.empty()) return result;

  std::string current(body);
  for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
    std::string next;
    Step step;
    if (EqualFold(*it, "gzip") || EqualFold(*it, "x-gzip")) {
      step = gunzip(current, limit, next);
    } else if (EqualFold(*it, "deflate")) {
      step = inflateDeflate(current, limit, next);
    } else if (EqualFold(*it, "br")) {
      step = unbrotli(current, limit, next);
    } else if (EqualFold(*it, "zstd")) {
      step = unzstd(current, limit, next);
    } else {
      step = Step::Failed;
    }
    if (step == Step::TooLarge) {
      result.outcome = DecodedBody::Outcome::TooLarge;
      return result;
    }
    if (step == Step::Failed) {
      result.outcome = DecodedBody::Outcome::Undecodable;
      return result;
    }
    current = std::move(next);
  }
  result.outcome = DecodedBody::Outcome::Decoded;
  result.body = std::move(current);
  return result;
}

}  // namespace corvane::proxy
