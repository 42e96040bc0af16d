#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <memory>

// The two tile encoders. A tile is fed its rows top to bottom, a few at a
// time, straight from the decoded picture, and replaces the file at its path
// only when it is finished; an encoder dropped before that leaves nothing.
namespace kantorel {

class TileEncoder {
public:
  virtual ~TileEncoder() = default;

  // `count` rows of the tile's width, B, G, R per pixel, at first,
  // first + stride, ...
  virtual void writeRows(const uint8_t* first, size_t stride, int count) = 0;

  // Completes the file and puts it in place.
  virtual void finish() = 0;
};

// A 24-bit Windows bitmap, rows stored bottom-up. Failures name the file.
std::unique_ptr<TileEncoder> OpenBmpTile(const QByteArray& path, int width, int height);

// A JPEG file of the given quality (0..255, handed to the encoder as it is;
// the encoder takes values above 100 as 100). Every failure is number 5,
// "Cannot save the image. GDI+ Error:" followed by a status: 2 for a tile
// the format cannot hold, 3 when memory runs out (libjpeg's or ours), 7 when
// the file cannot be created or written.
std::unique_ptr<TileEncoder> OpenJpegTile(const QByteArray& path, int width, int height, int quality);

enum class TileFormat { kBmp, kJpg };

// The encoder of the format; `quality` is used for JPEG only.
std::unique_ptr<TileEncoder> OpenTile(TileFormat format, const QByteArray& path, int width, int height,
                                      int quality);

namespace gdiplus_status {
inline constexpr int kInvalidParameter = 2;
inline constexpr int kOutOfMemory = 3;
inline constexpr int kWin32Error = 7;
}  // namespace gdiplus_status

}  // namespace kantorel
