#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

// Reading pictures: BMP, JPEG, GIF and PNG files, delivered upright, top row
// first, as 24-bit pixels in B, G, R byte order with transparency laid on
// white. JPEG and non-interlaced PNG are decoded a few rows at a time, so a
// huge picture never has to be held whole; the other forms are decoded whole
// and handed out row by row.
namespace kantorel {

class PictureReader {
public:
  virtual ~PictureReader() = default;

  int width() const { return width_; }
  int height() const { return height_; }

  // Decodes the next `count` rows into `first`, `first + stride`, ... .
  // Fails, naming the file, when the picture's data is damaged.
  virtual void readRows(uint8_t* first, size_t stride, int count) = 0;

protected:
  int width_ = 0;
  int height_ = 0;
};

// Opens the picture file and reads its header. Fails, naming the file, when it
// is missing, is not a picture of a known kind, or its header is damaged.
std::unique_ptr<PictureReader> OpenPicture(const QString& path);

// A picture decoded whole into memory, served row by row. Its memory is not
// touched before the decoder fills it, so a damaged header that claims a
// huge picture costs nothing until its data runs out.
class WholePictureReader : public PictureReader {
public:
  WholePictureReader(int width, int height);
  uint8_t* row(int y) { return pixels_.get() + static_cast<size_t>(y) * rowBytes(); }
  size_t rowBytes() const { return static_cast<size_t>(width_) * 3; }
  void readRows(uint8_t* first, size_t stride, int count) override;

private:
  std::unique_ptr<uint8_t[]> pixels_;
  int next_ = 0;
};

// Failures of picture loading, named after the file.
[[noreturn]] void ThrowLoadFailure(const QString& path, const QString& reason);
[[noreturn]] void ThrowDamagedPicture(const QString& path, const QString& reason);

// Readers of the individual kinds; `OpenPicture` picks one by the file's
// first bytes.
std::unique_ptr<PictureReader> OpenJpegPicture(const QString& path);
std::unique_ptr<PictureReader> OpenPngPicture(const QString& path);
std::unique_ptr<PictureReader> OpenBmpPicture(const QString& path);
std::unique_ptr<PictureReader> OpenGifPicture(const QString& path);

// Lays a pixel of the given opacity on white.
inline uint8_t OnWhite(uint8_t value, uint8_t alpha) {
  const unsigned v = value * alpha + 255u * (255u - alpha);
  return static_cast<uint8_t>((v + 128 + ((v + 128) >> 8)) >> 8);
}

}  // namespace kantorel
