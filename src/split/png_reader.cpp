// PNG pictures through libpng: a row at a time for ordinary files; interlaced
// files, whose rows arrive in seven passes, are decoded whole.

#include "split/picture_reader.h"

#include <QFile>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <vector>

namespace kantorel {
namespace {

struct Decoder {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::FILE* file = nullptr;
  char message[256] = {};

  Decoder() = default;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() {
    png_destroy_read_struct(&png, &info, nullptr);
    if (file)
      std::fclose(file);
  }
};

void OnError(png_structp png, png_const_charp message) {
  auto* d = static_cast<Decoder*>(png_get_error_ptr(png));
  std::snprintf(d->message, sizeof d->message, "%s", message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Each libpng call goes through one of these, which catch its long jumps.
bool ReadInfo(Decoder* d, int* channels, bool* interlaced) {
  if (setjmp(png_jmpbuf(d->png)))
    return false;
  png_init_io(d->png, d->file);
  png_read_info(d->png, d->info);
  const int colorType = png_get_color_type(d->png, d->info);
  const int bitDepth = png_get_bit_depth(d->png, d->info);
  if (colorType == PNG_COLOR_TYPE_PALETTE)
    png_set_palette_to_rgb(d->png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
    png_set_expand_gray_1_2_4_to_8(d->png);
  if (png_get_valid(d->png, d->info, PNG_INFO_tRNS))
    png_set_tRNS_to_alpha(d->png);
  if (bitDepth == 16)
    png_set_scale_16(d->png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(d->png);
  png_set_bgr(d->png);
  *interlaced = png_set_interlace_handling(d->png) > 1;
  png_read_update_info(d->png, d->info);
  *channels = png_get_channels(d->png, d->info);
  return true;
}

bool ReadRow(Decoder* d, png_bytep row) {
  if (setjmp(png_jmpbuf(d->png)))
    return false;
  png_read_row(d->png, row, nullptr);
  return true;
}

bool ReadImage(Decoder* d, png_bytepp rows) {
  if (setjmp(png_jmpbuf(d->png)))
    return false;
  png_read_image(d->png, rows);
  return true;
}

void LayOnWhite(const uint8_t* bgra, uint8_t* bgr, int width) {
  for (int x = 0; x < width; ++x, bgra += 4, bgr += 3) {
    bgr[0] = OnWhite(bgra[0], bgra[3]);
    bgr[1] = OnWhite(bgra[1], bgra[3]);
    bgr[2] = OnWhite(bgra[2], bgra[3]);
  }
}

class PngReader final : public PictureReader {
public:
  explicit PngReader(const QString& path) : path_(path) {
    d_.file = std::fopen(QFile::encodeName(path).constData(), "rbe");
    if (!d_.file)
      ThrowLoadFailure(path, QString::fromLocal8Bit(std::strerror(errno)));
    std::setvbuf(d_.file, nullptr, _IOFBF, 1 << 16);
    d_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d_, OnError, OnWarning);
    if (d_.png)
      d_.info = png_create_info_struct(d_.png);
    if (!d_.png || !d_.info)
      ThrowLoadFailure(path, QStringLiteral("out of memory"));
    // A PNG may be as large as the machine can hold.
    png_set_user_limits(d_.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_malloc_max(d_.png, 0);
    if (!ReadInfo(&d_, &channels_, &interlaced_))
      ThrowLoadFailure(path, QString::fromLocal8Bit(d_.message));
    width_ = static_cast<int>(png_get_image_width(d_.png, d_.info));
    height_ = static_cast<int>(png_get_image_height(d_.png, d_.info));
  }

  void readRows(uint8_t* first, size_t stride, int count) override {
    if (interlaced_) {
      readFromWhole(first, stride, count);
      return;
    }
    const size_t rowBytes = static_cast<size_t>(width_) * static_cast<size_t>(channels_);
    if (channels_ == 4)
      rowBuffer_.resize(rowBytes);
    for (int i = 0; i < count; ++i) {
      uint8_t* out = first + stride * i;
      uint8_t* target = channels_ == 4 ? rowBuffer_.data() : out;
      if (!ReadRow(&d_, target))
        ThrowDamagedPicture(path_, QString::fromLocal8Bit(d_.message));
      if (channels_ == 4)
        LayOnWhite(target, out, width_);
    }
  }

private:
  void readFromWhole(uint8_t* first, size_t stride, int count) {
    const size_t rowBytes = static_cast<size_t>(width_) * static_cast<size_t>(channels_);
    if (!whole_) {
      whole_.reset(new uint8_t[rowBytes * static_cast<size_t>(height_)]);
      std::vector<png_bytep> rows(static_cast<size_t>(height_));
      for (int y = 0; y < height_; ++y)
        rows[y] = whole_.get() + rowBytes * y;
      if (!ReadImage(&d_, rows.data()))
        ThrowDamagedPicture(path_, QString::fromLocal8Bit(d_.message));
    }
    for (int i = 0; i < count; ++i, ++next_) {
      const uint8_t* in = whole_.get() + rowBytes * next_;
      uint8_t* out = first + stride * i;
      if (channels_ == 4)
        LayOnWhite(in, out, width_);
      else
        std::memcpy(out, in, rowBytes);
    }
  }

  QString path_;
  Decoder d_;
  int channels_ = 3;
  bool interlaced_ = false;
  std::vector<uint8_t> rowBuffer_;
  std::unique_ptr<uint8_t[]> whole_;  // interlaced pictures only
  int next_ = 0;
};

}  // namespace

std::unique_ptr<PictureReader> OpenPngPicture(const QString& path) {
  return std::make_unique<PngReader>(path);
}

}  // namespace kantorel
