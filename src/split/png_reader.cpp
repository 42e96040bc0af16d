// PNG pictures through libpng: a row at a time for ordinary files; interlaced
// files, whose rows arrive in seven passes, are decoded whole.

#include "split/picture_reader.h"

#include <png.h>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace kantorel {
namespace {

struct Decoder {
  explicit Decoder(fs::InputFile input) : file(std::move(input)) {}
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() { png_destroy_read_struct(&png, &info, nullptr); }

  png_structp png = nullptr;
  png_infop info = nullptr;
  fs::InputFile file;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(size_t{1} << 16);  // read ahead of libpng
  size_t buffered = 0;
  size_t taken = 0;
  char message[256] = {};
};

void OnError(png_structp png, png_const_charp message) {
  auto* d = static_cast<Decoder*>(png_get_error_ptr(png));
  std::snprintf(d->message, sizeof d->message, "%s", message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// libpng reads through this, which must not throw: a read that cannot be
// made whole is libpng's "Read Error", as with its own reader.
void ReadData(png_structp png, png_bytep out, size_t size) {
  auto* d = static_cast<Decoder*>(png_get_io_ptr(png));
  while (size > 0) {
    if (d->taken == d->buffered) {
      try {
        d->buffered = d->file.read(d->buffer.data(), d->buffer.size());
      } catch (const std::system_error&) {
        d->buffered = 0;
      }
      d->taken = 0;
      if (d->buffered == 0)
        png_error(png, "Read Error");
    }
    const size_t take = std::min(size, d->buffered - d->taken);
    std::memcpy(out, d->buffer.data() + d->taken, take);
    d->taken += take;
    out += take;
    size -= take;
  }
}

// Each libpng call goes through one of these, which catch its long jumps.

// Reads the chunks before the image data. Chunks that change nothing in the
// pixels we hand out are skipped unread: text (which may be compressed a
// thousandfold), colour profiles, EXIF and the like; libpng still reads IHDR,
// PLTE, tRNS, IDAT and IEND, within its own limits on chunk sizes.
bool ReadHeader(Decoder* d) {
  if (setjmp(png_jmpbuf(d->png)))
    return false;
  png_set_read_fn(d->png, d, ReadData);
  png_set_keep_unknown_chunks(d->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(d->png, d->info);
  return true;
}

// Asks for 8-bit B, G, R (and alpha) rows.
bool SetUpRows(Decoder* d, int* channels, bool* interlaced) {
  if (setjmp(png_jmpbuf(d->png)))
    return false;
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

void LayOnWhite(const uint8_t* bgra, uint8_t* bgr, int width) {
  for (int x = 0; x < width; ++x, bgra += 4, bgr += 3) {
    bgr[0] = OnWhite(bgra[0], bgra[3]);
    bgr[1] = OnWhite(bgra[1], bgra[3]);
    bgr[2] = OnWhite(bgra[2], bgra[3]);
  }
}

// Deflate turns one byte into at most 1032 (a 258-byte match coded in two
// bits), so the picture's filtered rows cannot come out of fewer compressed
// bytes than this. The IDAT chunks are counted from their headers, without
// reading their contents, until they are seen to be enough.
bool CanHoldRows(const fs::InputFile& file, uint64_t rowBytes, uint64_t height) {
  const unsigned __int128 needed = static_cast<unsigned __int128>(rowBytes + 1) * height;
  unsigned __int128 capacity = 1032 * 64;  // headers and block boundaries
  std::vector<uint8_t> buffer(1 << 16);
  int64_t bufferStart = 0;
  size_t bufferSize = 0;
  int64_t at = 8;  // past the signature
  while (capacity < needed) {
    if (at < bufferStart || at + 8 > bufferStart + static_cast<int64_t>(bufferSize)) {
      const size_t got = file.readAt(buffer.data(), buffer.size(), at);
      if (got < 8)
        return false;
      bufferStart = at;
      bufferSize = static_cast<size_t>(got);
    }
    const uint8_t* header = buffer.data() + (at - bufferStart);
    const uint32_t length = png_get_uint_32(header);
    if (std::memcmp(header + 4, "IEND", 4) == 0)
      return false;
    if (std::memcmp(header + 4, "IDAT", 4) == 0)
      capacity += static_cast<unsigned __int128>(length) * 1032;
    at += int64_t{12} + length;
  }
  return true;
}

class PngReader final : public PictureReader {
public:
  PngReader(fs::InputFile file, const QByteArray& path, Transparency transparency)
      : path_(path), d_(std::move(file)) {
    d_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d_, OnError, OnWarning);
    if (d_.png)
      d_.info = png_create_info_struct(d_.png);
    if (!d_.png || !d_.info)
      ThrowLoadFailure(path, QStringLiteral("out of memory"));
    // A PNG may be as large as the machine can hold; whether the file can
    // hold what its header claims is checked below.
    png_set_user_limits(d_.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    if (!ReadHeader(&d_))
      ThrowLoadFailure(path, QString::fromLocal8Bit(d_.message));
    width_ = static_cast<int>(png_get_image_width(d_.png, d_.info));
    height_ = static_cast<int>(png_get_image_height(d_.png, d_.info));
    // Checked before libpng takes memory for rows of the claimed width.
    const uint64_t bitsPerPixel =
        uint64_t{png_get_bit_depth(d_.png, d_.info)} * png_get_channels(d_.png, d_.info);
    const uint64_t storedRowBytes = (static_cast<uint64_t>(width_) * bitsPerPixel + 7) / 8;
    bool canHold = false;
    try {
      canHold = CanHoldRows(d_.file, storedRowBytes, static_cast<uint64_t>(height_));
    } catch (const std::system_error& e) {
      ThrowLoadFailure(path, fs::ErrorText(e.code().value()));
    }
    if (!canHold)
      ThrowLoadFailure(path, QStringLiteral("the file is too short to hold a picture of %1 × %2 pixels")
                                 .arg(width_)
                                 .arg(height_));
    if (!SetUpRows(&d_, &decoded_, &interlaced_))
      ThrowLoadFailure(path, QString::fromLocal8Bit(d_.message));
    // An alpha channel or a tRNS chunk is transparency.
    channels_ = transparency == Transparency::kKept && decoded_ == 4 ? 4 : 3;
  }

  void readRows(uint8_t* first, size_t stride, int count) override {
    if (interlaced_) {
      readFromWhole(first, stride, count);
      return;
    }
    const bool onWhite = decoded_ == 4 && channels_ == 3;
    if (onWhite)
      rowBuffer_.resize(static_cast<size_t>(width_) * 4);
    for (int i = 0; i < count; ++i) {
      uint8_t* out = first + stride * i;
      uint8_t* target = onWhite ? rowBuffer_.data() : out;
      if (!ReadRow(&d_, target))
        ThrowDamagedPicture(path_, QString::fromLocal8Bit(d_.message));
      if (onWhite)
        LayOnWhite(target, out, width_);
    }
  }

private:
  void readFromWhole(uint8_t* first, size_t stride, int count) {
    const size_t rowBytes = static_cast<size_t>(width_) * static_cast<size_t>(decoded_);
    if (!whole_) {
      whole_.emplace(width_, height_, decoded_);
      // Each pass fills in more of every row it touches.
      for (int pass = 0; pass < 7; ++pass)
        for (int y = 0; y < height_; ++y)
          if (!ReadRow(&d_, whole_->row(y)))
            ThrowDamagedPicture(path_, QString::fromLocal8Bit(d_.message));
    }
    for (int i = 0; i < count; ++i, ++next_) {
      const uint8_t* in = std::as_const(*whole_).row(next_);
      uint8_t* out = first + stride * i;
      if (decoded_ == 4 && channels_ == 3)
        LayOnWhite(in, out, width_);
      else
        std::memcpy(out, in, rowBytes);
    }
  }

  QByteArray path_;
  Decoder d_;
  int decoded_ = 3;  // bytes a pixel libpng delivers
  bool interlaced_ = false;
  std::vector<uint8_t> rowBuffer_;
  std::optional<GrowingRows> whole_;  // interlaced pictures only
  int next_ = 0;
};

}  // namespace

std::unique_ptr<PictureReader> OpenPngPicture(fs::InputFile file, const QByteArray& path,
                                              Transparency transparency) {
  return std::make_unique<PngReader>(std::move(file), path, transparency);
}

}  // namespace kantorel
