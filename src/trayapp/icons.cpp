#include "trayapp/icons.h"

#include <zlib.h>

#include <string_view>

namespace corvane::trayapp {
namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void putLE16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putLE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  putLE16(out, static_cast<std::uint16_t>(v));
  putLE16(out, static_cast<std::uint16_t>(v >> 16));
}

// Length, type, data and the CRC over type and data.
void chunk(std::vector<std::uint8_t>& out, std::string_view type,
           std::span<const std::uint8_t> data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
  put32(out, static_cast<std::uint32_t>(crc));
}

void paint(std::vector<std::uint8_t>& px, const Span& s, Rgba c) {
  for (int y = s.rowFirst; y <= s.rowLast; ++y) {
    for (int x = s.first; x <= s.last; ++x) {
      std::uint8_t* p = &px[static_cast<std::size_t>((y * kIconSize + x) * 4)];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = c.a;
    }
  }
}

std::vector<std::uint8_t> makeIcon(Rgba fill) {
  return WrapInIco(EncodePNG(ShieldPixels(fill), kIconSize, kIconSize), kIconSize, kIconSize);
}

}  // namespace

std::vector<std::uint8_t> ShieldPixels(Rgba fill) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kIconSize * kIconSize * 4), 0);
  for (const Span& s : kShield) paint(px, s, fill);
  paint(px, kBarSpan, kBar);
  return px;
}

std::vector<std::uint8_t> EncodePNG(std::span<const std::uint8_t> rgba, int width, int height) {
  // Every row starts with filter type 0 (none); the image is small enough not to need better.
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> raw;
  raw.reserve((stride + 1) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    const auto row = rgba.subspan(static_cast<std::size_t>(y) * stride, stride);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packedSize);
  compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()),
            Z_BEST_COMPRESSION);
  packed.resize(packedSize);

  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> header;
  put32(header, static_cast<std::uint32_t>(width));
  put32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(),
                {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter set, no interlace
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});
  return out;
}

std::vector<std::uint8_t> WrapInIco(std::span<const std::uint8_t> png, int width, int height) {
  std::vector<std::uint8_t> out;
  putLE16(out, 0);  // reserved
  putLE16(out, 1);  // an icon, not a cursor
  putLE16(out, 1);  // one image
  out.push_back(static_cast<std::uint8_t>(width >= 256 ? 0 : width));
  out.push_back(static_cast<std::uint8_t>(height >= 256 ? 0 : height));
  out.push_back(0);  // no palette
  out.push_back(0);  // reserved
  putLE16(out, 1);   // colour planes
  putLE16(out, 32);  // bits per pixel
  putLE32(out, static_cast<std::uint32_t>(png.size()));
  putLE32(out, 6 + 16);  // the image follows the one directory entry
  out.insert(out.end(), png.begin(), png.end());
  return out;
}

const std::vector<std::uint8_t>& ActiveIcon() {
  static const std::vector<std::uint8_t> icon = makeIcon(kActiveFill);
  return icon;
}

const std::vector<std::uint8_t>& InactiveIcon() {
  static const std::vector<std::uint8_t> icon = makeIcon(kInactiveFill);
  return icon;
}

}  // namespace corvane::trayapp
