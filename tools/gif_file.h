#pragma once

#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <vector>

// Palette pictures and the GIF files made from them.
namespace kantorel::assets {

// A picture of at most 256 colours: one palette index per pixel, row by row.
struct IndexedPicture {
  int width = 0;
  int height = 0;
  std::vector<QRgb> palette;  // opaque colours; the transparent entry too when there is one
  std::vector<uint8_t> indices;
  int transparentIndex = -1;  // -1: every pixel is opaque
};

// Reduces a picture to a palette of at most `maxColours` entries (2 to 256)
// by median cut. Pixels less than half opaque become the transparent entry,
// which takes index 0 and one place in the palette. A picture with few enough
// colours keeps every colour exactly.
IndexedPicture Quantize(const QImage& image, int maxColours = 256);

// A single-frame GIF89a file with the transparent colour, if any, in a
// graphic control extension. Throws std::invalid_argument for an
// inconsistent picture and std::runtime_error when encoding fails.
QByteArray EncodeGif(const IndexedPicture& picture);

}  // namespace kantorel::assets
