/*
 * Provides what picture readers share. PictureReader::readRows first serves the rows that
 * readFirstRows decoded ahead, then asks the subclass's decodeRows for the rest, and reduce is
 * allowed only before any row has been served. GrowingRows holds a whole picture in row blocks
 * allocated on first use. Upright wraps a reader whose orientation turns it in an UprightReader.
 * That reader decodes the whole source into GrowingRows on the first request, then copies pixels
 * out in turned order. SwapRedAndBlue converts R, G, B rows to B, G, R, and TiffOrientation reads
 * the orientation tag from a TIFF header.
 */
#include "split/read/picture_reader.h"

#include "common/failure.h"
#include "common/paths.h"
#include "split/base/helper_thread.h"

#include <QList>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <optional>
#include <system_error>

#if defined(__SSE2__) && defined(__x86_64__)
#define KANTOREL_SSSE3 1
#include <tmmintrin.h>
#endif

namespace kantorel {
namespace {

// Bytes per GrowingRows block.
constexpr size_t kGrowingBlockBytes = size_t{1} << 20;

}  // namespace

void ThrowLoadFailure(const QByteArray& path, const QString& reason) {
  throw Failure::About(failure_number::kInvalidPicture, QStringLiteral("Cannot load the picture %1"), path,
                       reason);
}

void ThrowDamagedPicture(const QByteArray& path, const QString& reason) {
  throw Failure::About(failure_number::kInvalidPicture, QStringLiteral("The picture %1 is damaged"), path,
                       reason);
}

// ------------------------------------------------------------- rows ----

namespace {

// Rows the opener decodes ahead: a few, of at most this many bytes.
constexpr size_t kFirstRowBytes = size_t{1} << 16;
constexpr int kMostFirstRows = 8;
constexpr size_t kLongestFirstRow = size_t{1} << 22;

}  // namespace

void PictureReader::readRows(uint8_t* first, size_t stride, int count) {
  begun_ = true;
  // Held rows are served first and in order. The rest of the request goes to decodeRows, which
  // continues where the held rows stopped.
  const int held = std::min(count, firstRowsLeft_);
  if (held > 0) {
    const size_t bytes = static_cast<size_t>(width_) * static_cast<size_t>(channels_);
    // The next unserved row: with 8 held and 3 left, copying starts at row 5.
    const uint8_t* from =
        firstRows_.data() + firstRows_.size() - firstRowBytes_ * static_cast<size_t>(firstRowsLeft_);
    for (int i = 0; i < held; ++i)
      std::memcpy(first + stride * static_cast<size_t>(i), from + firstRowBytes_ * static_cast<size_t>(i),
                  bytes);
    firstRowsLeft_ -= held;
    if (firstRowsLeft_ == 0)
      std::vector<uint8_t>().swap(firstRows_);
    first += stride * static_cast<size_t>(held);
    count -= held;
  }
  if (count > 0)
    decodeRows(first, stride, count);
}

// Refused once any row has been served. On success the held rows are dropped because they were
// decoded at the old size.
bool PictureReader::reduce(int denominator) {
  if (begun_ || !decodeReduced(denominator))
    return false;
  std::vector<uint8_t>().swap(firstRows_);
  firstRowsLeft_ = 0;
  return true;
}

void PictureReader::readFirstRows(const QByteArray& path) {
  firstRowBytes_ = static_cast<size_t>(width_) * static_cast<size_t>(channels_);
  // A row of millions of pixels is read with the rest, by the caller's
  // strips: memory here only for rows of a size pictures have.
  if (firstRowBytes_ > kLongestFirstRow)
    return;
  // Fits as many rows as kFirstRowBytes allows, at least 1 and at most min(height, 8). For 4000
  // pixels of 3 bytes, 65536 / 12000 gives 5 rows; for 1000 pixels it gives 21, clamped to 8.
  const int rows =
      static_cast<int>(std::clamp<size_t>(kFirstRowBytes / std::max<size_t>(firstRowBytes_, 1), 1,
                                          static_cast<size_t>(std::min(height_, kMostFirstRows))));
  firstRows_.resize(firstRowBytes_ * static_cast<size_t>(rows));
  try {
    decodeRows(firstRows_.data(), firstRowBytes_, rows);
  } catch (const Failure& failure) {
    // A decoding failure this early is reported as a load failure, keeping its cause.
    ThrowLoadFailure(path, failure.cause());
  }
  firstRowsLeft_ = rows;
}

// ------------------------------------------------------ whole pictures ----

GrowingRows::GrowingRows(int width, int height, int bytesPerPixel)
    : rowBytes_(static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel)),
      height_(height),
      rowsPerBlock_(static_cast<int>(std::clamp<size_t>(kGrowingBlockBytes / std::max<size_t>(rowBytes_, 1),
                                                        1, static_cast<size_t>(std::max(height, 1))))) {}

// Allocates the block holding y on first use. With 12000-byte rows a block holds 87 rows, so a
// picture 200 rows high gets blocks of 87, 87 and 26 rows.
uint8_t* GrowingRows::row(int y) {
  const size_t block = static_cast<size_t>(y / rowsPerBlock_);
  if (block >= blocks_.size())
    blocks_.resize(block + 1);
  if (!blocks_[block]) {
    const int rows = std::min(rowsPerBlock_, height_ - static_cast<int>(block) * rowsPerBlock_);
    blocks_[block].reset(new uint8_t[rowBytes_ * static_cast<size_t>(rows)]);
  }
  return blocks_[block].get() + rowBytes_ * static_cast<size_t>(y % rowsPerBlock_);
}

// Only for rows already obtained through the non-const row, whose blocks exist.
const uint8_t* GrowingRows::row(int y) const {
  return blocks_[static_cast<size_t>(y / rowsPerBlock_)].get() +
         rowBytes_ * static_cast<size_t>(y % rowsPerBlock_);
}

// ------------------------------------------------------------- pixels ----

namespace {

#if KANTOREL_SSSE3
// Five pixels at a time with SSSE3's byte shuffle, on processors that have
// it (most): a hot loop of the readers whose libraries give R, G, B. Each
// load and store covers sixteen bytes, one past its five pixels, and stops
// short of the row's end.
__attribute__((target("ssse3"))) int SwapRedAndBlueInFives(const uint8_t* in, uint8_t* out, int width) {
  // Reverses each 3-byte group; byte 15 is copied as is and is rewritten later by the next group
  // of five or by the scalar loop.
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  int x = 0;
  // x + 6 <= width keeps each 16-byte load and store inside the row, since 3x + 16 <= 3·width. For
  // width 11 the loop handles x = 0 and x = 5, returns 10, and the scalar loop does pixel 10.
  for (; x + 6 <= width; x += 5, in += 15, out += 15)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), order));
  return x;
}
// Checked at run time, so builds without SSSE3 enabled still use it where the processor has it.
const bool kHasSsse3 = __builtin_cpu_supports("ssse3");
#endif

}  // namespace

void SwapRedAndBlue(const uint8_t* in, uint8_t* out, int width) {
  int x = 0;
#if KANTOREL_SSSE3
  if (kHasSsse3) {
    x = SwapRedAndBlueInFives(in, out, width);
    in += 3 * x;
    out += 3 * x;
  }
#endif
  for (; x < width; ++x, in += 3, out += 3) {
    const uint8_t red = in[0];
    out[0] = in[2];
    out[1] = in[1];
    out[2] = red;
  }
}

// ---------------------------------------------------------- orientation ----

int TiffOrientation(const uint8_t* tiff, size_t size) {
  // Needs at least the 8-byte header: byte order, magic and the offset of the first IFD.
  if (size < 8)
    return 1;
  const bool big = tiff[0] == 'M' && tiff[1] == 'M';
  if (!big && !(tiff[0] == 'I' && tiff[1] == 'I'))
    return 1;
  auto read16 = [big](const uint8_t* p) {
    return big ? qFromBigEndian<uint16_t>(p) : qFromLittleEndian<uint16_t>(p);
  };
  auto read32 = [big](const uint8_t* p) {
    return big ? qFromBigEndian<uint32_t>(p) : qFromLittleEndian<uint32_t>(p);
  };
  // Offsets are counted from the start of tiff, as in the TIFF standard.
  const uint32_t ifd = read32(tiff + 4);
  if (ifd > size - 2)
    return 1;
  const unsigned entries = read16(tiff + ifd);
  for (unsigned i = 0; i < entries; ++i) {
    const size_t at = ifd + 2 + size_t{i} * 12;
    // Entries that would run past the data end the search with orientation 1.
    if (at + 12 > size)
      break;
    // Looks for tag 0x0112 (Orientation) with type SHORT. Its value sits in the first two bytes of
    // the entry's value field in either byte order; a value outside 1..8 counts as 1.
    if (read16(tiff + at) == 0x0112 && read16(tiff + at + 2) == 3) {
      const int value = read16(tiff + at + 8);
      return value >= 1 && value <= 8 ? value : 1;
    }
  }
  return 1;
}

namespace {

// A picture decoded whole, on the first rows asked for, and served as its
// orientation says it should be seen.
class UprightReader final : public PictureReader {
public:
  // A transposing turn swaps width and height.
  explicit UprightReader(std::unique_ptr<PictureReader> source)
      : source_(std::move(source)), turn_(Turn::OfOrientation(source_->orientation())) {
    width_ = turned() ? source_->height() : source_->width();
    height_ = turned() ? source_->width() : source_->height();
    channels_ = source_->channels();
    opacity_ = source_->hasOpacity();
  }

protected:
  // The turn is made on the reduced picture, which is then what is stored.
  bool decodeReduced(int denominator) override {
    // Refused once the picture has been stored; the source refuses on its own if it has served
    // rows.
    if (stored_ || !source_->reduce(denominator))
      return false;
    width_ = turned() ? source_->height() : source_->width();
    height_ = turned() ? source_->width() : source_->height();
    return true;
  }

  void decodeRows(uint8_t* first, size_t stride, int count) override {
    const size_t pixel = static_cast<size_t>(channels_);
    // The first request reads the whole source, one row at a time, then frees the source.
    if (!stored_) {
      stored_.emplace(source_->width(), source_->height(), channels_);
      for (int y = 0; y < source_->height(); ++y)
        source_->readRows(stored_->row(y), stored_->rowBytes(), 1);
      source_.reset();
    }
    const GrowingRows& stored = *stored_;
    const int w = turned() ? height_ : width_;  // of the stored picture
    const int h = turned() ? width_ : height_;
    // next_ carries the output row across calls, so requests in strips continue where the last one
    // ended.
    for (int i = 0; i < count; ++i, ++next_) {
      uint8_t* out = first + stride * static_cast<size_t>(i);
      // Along an output row the stored pixel moves along a stored row, or
      // down a stored column when the picture is transposed.
      const int fixed =
          turn_.transpose ? (turn_.flipX ? w - 1 - next_ : next_) : (turn_.flipY ? h - 1 - next_ : next_);
      for (int xo = 0; xo < width_; ++xo, out += pixel) {
        const int moving =
            turn_.transpose ? (turn_.flipY ? h - 1 - xo : xo) : (turn_.flipX ? w - 1 - xo : xo);
        const int x = turn_.transpose ? fixed : moving;
        const int y = turn_.transpose ? moving : fixed;
        std::memcpy(out, stored.row(y) + static_cast<size_t>(x) * pixel, pixel);
      }
    }
  }

private:
  bool turned() const { return turn_.transpose; }

  std::unique_ptr<PictureReader> source_;
  Turn turn_;
  std::optional<GrowingRows> stored_;
  int next_ = 0;
};

}  // namespace

// Orientation 1, or any value outside 2..8, needs no turn, so the source is returned unwrapped.
std::unique_ptr<PictureReader> Upright(std::unique_ptr<PictureReader> source) {
  const int orientation = source->orientation();
  if (orientation < 2 || orientation > 8)
    return source;
  return std::make_unique<UprightReader>(std::move(source));
}

}  // namespace kantorel
