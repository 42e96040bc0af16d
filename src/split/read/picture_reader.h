#pragma once

#include "platform/file_system.h"
#include "split/base/helper_thread.h"

#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// Reading pictures: BMP, JPEG, GIF, PNG, TIFF, WebP, HEIC and AVIF files,
// told apart by their first bytes, delivered upright, top row first, as
// 24-bit pixels in B, G, R byte order with transparency laid on white (or
// kept, when asked for). JPEG, non-interlaced PNG, BMP and TIFF are decoded a
// few rows at a time, so a huge picture never has to be held whole; GIF,
// interlaced PNG and turned JPEG and TIFF are decoded whole, their memory
// taken as their data arrives; WebP, HEIC and AVIF are decoded whole by
// their libraries, on the first rows asked for.
// Memory follows what a file really holds, never what its header claims: a
// file too short for the picture it announces is refused when it is opened.
namespace kantorel {

// How a picture's transparency is delivered: laid on white, three bytes a
// pixel (B, G, R); or kept, four bytes a pixel (B, G, R and the opacity, not
// premultiplied), for tiles that can hold it. A picture with no
// transparency is delivered as three bytes a pixel either way.
enum class Transparency { kOnWhite, kKept };

// A picture as its reader decodes it, as it is stored. A reader reports its
// size, its orientation and whether it has transparency once its header is
// read; the opener (PictureFile::open) decides from those how the rows are
// delivered: upright, and with transparency kept or laid on white.
class PictureReader {
public:
  virtual ~PictureReader() = default;

  int width() const { return width_; }
  int height() const { return height_; }
  // Bytes a pixel of the rows delivered: 3, or 4 when transparency is kept.
  int channels() const { return channels_; }
  // How the stored picture is to be seen, 1 to 8 as EXIF and TIFF number
  // orientations; 1 once the picture is served upright.
  int orientation() const { return orientation_; }
  // Whether some pixels may be less than opaque.
  bool hasOpacity() const { return opacity_; }

  // Decodes the next `count` rows into `first`, `first + stride`, ... .
  // Fails, naming the file, when the picture's data is damaged.
  void readRows(uint8_t* first, size_t stride, int count);

  // Asks, before the rows are read, for the picture at 1/denominator of its
  // width and height (2, 4 or 8; sizes rounded up). A reader that can
  // decode a reduced picture for much less work than the whole one (JPEG,
  // from the coarse frequencies it stores) does so and returns true; width()
  // and height() then give the reduced size. The others return false and
  // keep delivering the full picture. Rows the opener read ahead are
  // forgotten when the picture is reduced.
  bool reduce(int denominator);

  // The opener's: whether transparency is kept (four bytes a pixel), when
  // the picture has any. Asked before the first row is read.
  void keepOpacity(bool keep) { channels_ = keep && opacity_ ? 4 : 3; }

  // The opener's: decodes the first few rows now, so that a picture whose
  // data breaks off at once is refused when it is opened; they are handed
  // out first. Fails as loading fails.
  void readFirstRows(const QByteArray& path);

protected:
  virtual void decodeRows(uint8_t* first, size_t stride, int count) = 0;
  virtual bool decodeReduced(int denominator) {
    (void)denominator;
    return false;
  }

  int width_ = 0;
  int height_ = 0;
  int channels_ = 3;
  int orientation_ = 1;
  bool opacity_ = false;

private:
  std::vector<uint8_t> firstRows_;  // read by the opener, not yet handed out
  size_t firstRowBytes_ = 0;
  int firstRowsLeft_ = 0;
  bool begun_ = false;  // rows have been handed out
};

// Rows of pixels that grow as a decoder fills them, a block of rows at a
// time, so that a header claiming a huge picture costs nothing until data
// for it arrives.
class GrowingRows {
public:
  GrowingRows(int width, int height, int bytesPerPixel);
  size_t rowBytes() const { return rowBytes_; }
  uint8_t* row(int y);              // allocates the row's block when needed
  const uint8_t* row(int y) const;  // the row must have been made

private:
  size_t rowBytes_;
  int height_;
  int rowsPerBlock_;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
};

// Failures of picture loading, named after the file.
[[noreturn]] void ThrowLoadFailure(const QByteArray& path, const QString& reason);
[[noreturn]] void ThrowDamagedPicture(const QByteArray& path, const QString& reason);

// A reader of one kind, given a reading of its own from the start of the
// file and the threads it may take; `PictureFile::open` picks one by the
// file's first bytes. Each delivers the picture as stored.
using OpenReader = std::unique_ptr<PictureReader> (*)(fs::InputFile file, const QByteArray& path,
                                                      ThreadBudget& threads);

template <class Reader>
std::unique_ptr<PictureReader> OpenAs(fs::InputFile file, const QByteArray& path, ThreadBudget& threads) {
  return std::make_unique<Reader>(std::move(file), path, threads);
}

// The readers of the kinds, one a file (HEIC and AVIF are both HEIF files).
extern const OpenReader kOpenBmp, kOpenJpeg, kOpenGif, kOpenPng, kOpenTiff, kOpenWebp, kOpenHeif;

// The orientation, 1 to 8 as EXIF and TIFF number them, that the first IFD of
// a TIFF-structured block gives (EXIF data after its "Exif" mark); 1 when it
// gives none or the block is damaged.
int TiffOrientation(const uint8_t* tiff, size_t size);

// How a picture is stored against how it is to be seen, as EXIF and TIFF
// orientations 1 to 8 say: the pixel seen at (x, y) is stored at (y, x) when
// transposed, then counted from the right or the bottom when flipped.
struct Turn {
  bool transpose = false;  // rows become columns
  bool flipX = false;      // the stored picture is read right to left
  bool flipY = false;      // ... bottom to top

  static Turn OfOrientation(int orientation) {
    static constexpr Turn kTurns[] = {{},
                                      {},
                                      {false, true, false},
                                      {false, true, true},
                                      {false, false, true},
                                      {true, false, false},
                                      {true, false, true},
                                      {true, true, true},
                                      {true, true, false}};
    return orientation >= 1 && orientation <= 8 ? kTurns[orientation] : Turn{};
  }
  bool none() const { return !transpose && !flipX && !flipY; }
};

// The picture `source` delivers, served as its orientation says it is to be
// seen: as it is for 1, otherwise decoded whole on the first rows asked for,
// then turned or mirrored.
std::unique_ptr<PictureReader> Upright(std::unique_ptr<PictureReader> source);

// Turns `width` pixels of R, G, B into B, G, R.
void SwapRedAndBlue(const uint8_t* in, uint8_t* out, int width);

// Lays a pixel of the given opacity on white.
inline uint8_t OnWhite(uint8_t value, uint8_t alpha) {
  const unsigned v = value * alpha + 255u * (255u - alpha);
  return static_cast<uint8_t>((v + 128 + ((v + 128) >> 8)) >> 8);
}

// Puts a pixel of the given colour and opacity as rows are delivered with
// `channels` bytes a pixel: kept (straight colours), or laid on white.
// Premultiplied colours are divided out, or laid on white as they are.
inline void PutPixel(uint8_t* out, int channels, uint8_t b, uint8_t g, uint8_t r, uint8_t alpha,
                     bool premultiplied) {
  const uint8_t bgr[3] = {b, g, r};
  for (int c = 0; c < 3; ++c) {
    const unsigned v = bgr[c];
    if (channels == 4)
      out[c] = !premultiplied ? static_cast<uint8_t>(v)
               : alpha == 0   ? uint8_t{0}
                              : static_cast<uint8_t>(std::min(255u, (v * 255 + alpha / 2) / alpha));
    else
      out[c] =
          premultiplied ? static_cast<uint8_t>(std::min(255u, v + 255u - alpha)) : OnWhite(bgr[c], alpha);
  }
  if (channels == 4)
    out[3] = alpha;
}

}  // namespace kantorel
