// The two icons decoded as a viewer would: the icon file's one entry, the PNG's chunks and their
// checksums, the inflated rows, and every pixel against the shield as the product describes it,
// written out here row by row independently of the drawing code.
#include "trayapp/icons.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::trayapp {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Columns of the shield per row (first, last), -1 where the row is empty.
std::pair<int, int> shieldColumns(int row) {
  if (row >= 2 && row <= 17) return {4, 27};
  if (row >= 18 && row <= 20) return {5, 26};
  switch (row) {
    case 21:
      return {6, 25};
    case 22:
      return {7, 24};
    case 23:
      return {9, 22};
    case 24:
      return {10, 21};
    case 25:
      return {12, 19};
    case 26:
      return {13, 18};
    case 27:
      return {14, 17};
    case 28:
      return {15, 16};
    default:
      return {-1, -1};
  }
}

// The RGBA rows of the PNG inside the icon file, after checking the file's structure.
std::vector<std::uint8_t> decode(const std::vector<std::uint8_t>& ico) {
  EXPECT_GE(ico.size(), 22u);
  EXPECT_EQ(le16(&ico[0]), 0);
  EXPECT_EQ(le16(&ico[2]), 1);  // icon
  EXPECT_EQ(le16(&ico[4]), 1);  // one image
  EXPECT_EQ(ico[6], 32);
  EXPECT_EQ(ico[7], 32);
  EXPECT_EQ(le16(&ico[12]), 32);  // bits per pixel
  const std::uint32_t size = le32(&ico[14]);
  const std::uint32_t offset = le32(&ico[18]);
  EXPECT_EQ(offset + size, ico.size());
  const std::vector<std::uint8_t> png(ico.begin() + offset, ico.end());

  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
  std::vector<std::uint8_t> idat;
  std::vector<std::string> types;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t len = be32(&png[at]);
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    types.push_back(type);
    const std::uint8_t* data = &png[at + 8];
    EXPECT_EQ(crc32(0, &png[at + 4], len + 4), be32(&png[at + 8 + len])) << type;
    if (type == "IHDR") {
      EXPECT_EQ(be32(data), 32u);
      EXPECT_EQ(be32(data + 4), 32u);
      EXPECT_EQ(data[8], 8);   // bits per channel
      EXPECT_EQ(data[9], 6);   // RGBA
      EXPECT_EQ(data[12], 0);  // not interlaced
    }
    if (type == "IDAT") idat.insert(idat.end(), data, data + len);
    at += 12 + len;
  }
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  std::vector<std::uint8_t> raw(32 * (1 + 32 * 4));
  uLongf rawSize = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &rawSize, idat.data(), idat.size()), Z_OK);
  EXPECT_EQ(rawSize, raw.size());
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < 32; ++y) {
    const std::uint8_t* row = &raw[static_cast<std::size_t>(y) * (1 + 32 * 4)];
    EXPECT_EQ(row[0], 0) << "row " << y << ": unfiltered";
    rgba.insert(rgba.end(), row + 1, row + 1 + 32 * 4);
  }
  return rgba;
}

TEST(TrayIcons, EveryPixelMatchesTheShield) {
  struct Case {
    const std::vector<std::uint8_t>& ico;
    Rgba fill;
  };
  for (const Case& c :
       {Case{ActiveIcon(), Rgba{45, 170, 90, 255}}, Case{InactiveIcon(), Rgba{200, 70, 70, 255}}}) {
    const std::vector<std::uint8_t> px = decode(c.ico);
    ASSERT_EQ(px.size(), 32u * 32u * 4u);
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const auto [first, last] = shieldColumns(y);
        const bool bar = y >= 12 && y <= 19 && x >= 14 && x <= 17;
        Rgba want{};  // transparent
        if (bar) {
          want = Rgba{27, 27, 27, 230};
        } else if (x >= first && x <= last) {
          want = c.fill;
        }
        const std::uint8_t* p = &px[static_cast<std::size_t>((y * 32 + x) * 4)];
        const Rgba got{p[0], p[1], p[2], p[3]};
        ASSERT_EQ(got, want) << "pixel (" << x << ", " << y << ")";
      }
    }
  }
  EXPECT_NE(ActiveIcon(), InactiveIcon());
}

}  // namespace
}  // namespace corvane::trayapp
