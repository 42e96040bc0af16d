#pragma once

#include "split/base/tile_output.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <memory>

// The tile encoders. A tile is fed its rows top to bottom, a few at a time,
// straight from the decoded picture, and replaces the file at its path only
// when it is finished; an encoder dropped before that leaves nothing.
namespace kantorel {

class TileEncoder {
public:
  virtual ~TileEncoder() = default;

  // `count` rows of the tile's width at first, first + stride, ...: B, G, R
  // per pixel, and the opacity after them for encoders opened with four
  // channels.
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

// PNG, 8 bits a channel: B, G, R rows (channels 3) are stored as RGB,
// B, G, R, A rows (channels 4) as RGBA. Failures as for JPEG.
std::unique_ptr<TileEncoder> OpenPngTile(const QByteArray& path, int width, int height, int channels);

// WebP at the given quality (0..255; above 100 acts as 100), or lossless;
// an opacity channel is kept. Failures as for JPEG.
std::unique_ptr<TileEncoder> OpenWebpTile(const QByteArray& path, int width, int height, int channels,
                                          int quality, bool lossless);

enum class TileFormat { kBmp, kJpg, kPng, kWebp };

// How a split encodes its tiles.
struct TileSettings {
  TileFormat format = TileFormat::kBmp;
  int quality = 80;       // JPEG and WebP
  bool lossless = false;  // WebP: lossless; JPEG: tiles copied from a JPEG picture's blocks
};

// True for the formats that keep a picture's transparency; the others get
// it laid on white.
bool KeepsTransparency(TileFormat format);

// ".bmp", ".jpg", ".png" or ".webp".
const char* ExtensionOf(TileFormat format);

// The encoder of the format, for rows of `channels` bytes a pixel (4 only
// for formats that keep transparency). Lossless JPEG tiles are not made
// here: they take blocks, not pixels (see block_picture.h).
std::unique_ptr<TileEncoder> OpenTile(const TileSettings& settings, const QByteArray& path, int width,
                                      int height, int channels);

// The same encoders (JPEG, PNG or WebP) writing into `output`, which they
// commit when the tile is finished.
std::unique_ptr<TileEncoder> OpenTile(const TileSettings& settings, std::unique_ptr<TileOutput> output,
                                      int width, int height, int channels);

struct BlockCoding;

// A JPEG tile of width x height pixels made of the units of a JPEG
// picture's blocks it is fed, a row of units at a time, coded with `coding`
// (see split/base/block_coding.h). Failures as for JPEG.
std::unique_ptr<TileEncoder> OpenBlockTile(const QByteArray& path, int width, int height,
                                           const BlockCoding& coding);

namespace gdiplus_status {
inline constexpr int kInvalidParameter = 2;
inline constexpr int kOutOfMemory = 3;
inline constexpr int kWin32Error = 7;
}  // namespace gdiplus_status

// The encoders' own failure: number 5, "Cannot save the image. GDI+ Error:"
// and the status.
[[noreturn]] void ThrowSaveFailure(int status);

class AtomicFile;

// Gives a finished tile its name; a failure to is the encoder's own.
void CommitTile(AtomicFile& file);
void CommitTile(TileOutput& output);

// The file a tile is written to; a failure to make it is the encoder's own.
std::unique_ptr<TileOutput> OpenTileFile(const QByteArray& path);

std::unique_ptr<TileEncoder> OpenJpegTile(std::unique_ptr<TileOutput> output, int width, int height,
                                          int quality);
std::unique_ptr<TileEncoder> OpenPngTile(std::unique_ptr<TileOutput> output, int width, int height,
                                         int channels);
std::unique_ptr<TileEncoder> OpenWebpTile(std::unique_ptr<TileOutput> output, int width, int height,
                                          int channels, int quality, bool lossless);

}  // namespace kantorel
