#include "split/preview_picture.h"

#include "common/conversions.h"
#include "common/failure.h"
#include "split/read/picture_file.h"
#include "split/read/picture_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace kantorel {
namespace {

// A strip holds up to 16 rows and about a megabyte, as in the split.
constexpr size_t kStripBytes = size_t{1} << 20;
constexpr int kStripRows = 16;

int64_t CeilDiv(int64_t a, int64_t b) {
  return (a + b - 1) / b;
}

// Shrinks a picture whose rows arrive top to bottom: every source pixel is
// added to the output pixel it falls into, and an output row is finished,
// as the average of its pixels, as soon as the rows after it begin.
class Shrinker {
public:
  Shrinker(int width, int height, QSize out)
      : width_(width),
        height_(height),
        image_(out, QImage::Format_RGB32),
        columnOf_(static_cast<size_t>(width)),
        columnWeight_(static_cast<size_t>(out.width()), 0),
        sums_(static_cast<size_t>(out.width()) * 3, 0) {
    if (image_.isNull())
      throw std::bad_alloc();
    for (int x = 0; x < width; ++x) {
      const auto column = static_cast<int>(int64_t{x} * out.width() / width);
      columnOf_[static_cast<size_t>(x)] = column;
      ++columnWeight_[static_cast<size_t>(column)];
    }
  }

  // The next `count` rows, each pixel B, G, R.
  void addRows(const uint8_t* first, size_t stride, int count) {
    for (int i = 0; i < count; ++i)
      addRow(first + stride * static_cast<size_t>(i));
  }

  QImage take() { return std::move(image_); }

private:
  void addRow(const uint8_t* pixel) {
    const auto target = static_cast<int>(int64_t{y_} * image_.height() / height_);
    if (target != row_) {
      finishRow();
      row_ = target;
    }
    for (int x = 0; x < width_; ++x, pixel += 3) {
      uint64_t* sum = sums_.data() + size_t{3} * static_cast<size_t>(columnOf_[static_cast<size_t>(x)]);
      sum[0] += pixel[0];
      sum[1] += pixel[1];
      sum[2] += pixel[2];
    }
    ++rowsAdded_;
    if (++y_ == height_)
      finishRow();
  }

  void finishRow() {
    if (rowsAdded_ == 0)
      return;
    auto* out = reinterpret_cast<QRgb*>(image_.scanLine(row_));
    for (int x = 0; x < image_.width(); ++x) {
      const uint64_t count = columnWeight_[static_cast<size_t>(x)] * static_cast<uint64_t>(rowsAdded_);
      const uint64_t* sum = sums_.data() + size_t{3} * static_cast<size_t>(x);
      const auto average = [&](int c) { return static_cast<int>((sum[c] + count / 2) / count); };
      out[x] = qRgb(average(2), average(1), average(0));
    }
    std::fill(sums_.begin(), sums_.end(), 0);
    rowsAdded_ = 0;
  }

  int width_;
  int height_;
  QImage image_;
  std::vector<int> columnOf_;           // the output column of each source column
  std::vector<uint64_t> columnWeight_;  // source columns in each output column
  std::vector<uint64_t> sums_;          // of the output row being gathered, B, G, R per pixel
  int y_ = 0;                           // the next source row
  int row_ = 0;                         // the output row being gathered
  int rowsAdded_ = 0;                   // source rows gathered into it
};

// The smallest decoding the reader offers that is still no smaller than
// `out`, so that shrinking only ever averages.
void ReduceForSize(PictureReader& reader, QSize out) {
  for (const int denominator : {8, 4, 2}) {
    if (CeilDiv(reader.width(), denominator) >= out.width() &&
        CeilDiv(reader.height(), denominator) >= out.height()) {
      reader.reduce(denominator);
      return;
    }
  }
}

}  // namespace

QSize FittedSize(QSize picture, QSize bounds) {
  if (picture.width() <= bounds.width() && picture.height() <= bounds.height())
    return picture;
  const double scale = std::min(static_cast<double>(bounds.width()) / picture.width(),
                                static_cast<double>(bounds.height()) / picture.height());
  const auto side = [scale](int length, int bound) {
    return std::clamp(static_cast<int>(std::lround(length * scale)), 1, std::max(bound, 1));
  };
  return {side(picture.width(), bounds.width()), side(picture.height(), bounds.height())};
}

PreviewPicture ReadPreviewPicture(const QByteArray& path, QSize bounds, std::stop_token stop) {
  const std::unique_ptr<PictureReader> reader = PictureFile(path).open();
  PreviewPicture preview;
  preview.fullSize = QSize(reader->width(), reader->height());
  const QSize out = FittedSize(preview.fullSize, bounds);
  ReduceForSize(*reader, out);

  Shrinker shrinker(reader->width(), reader->height(), out);
  const size_t rowBytes = static_cast<size_t>(reader->width()) * 3;
  const int stripRows = static_cast<int>(std::clamp<size_t>(
      kStripBytes / rowBytes, 1, static_cast<size_t>(std::min(kStripRows, reader->height()))));
  std::vector<uint8_t> strip(rowBytes * static_cast<size_t>(stripRows));
  for (int y = 0; y < reader->height();) {
    if (stop.stop_requested())
      return {};
    const int rows = std::min(stripRows, reader->height() - y);
    reader->readRows(strip.data(), rowBytes, rows);
    shrinker.addRows(strip.data(), rowBytes, rows);
    y += rows;
  }
  preview.image = shrinker.take();
  return preview;
}

std::optional<Grid> GridOfOptionTexts(const QString& rows, const QString& columns) {
  return ParseGrid({rows, columns}).grid;
}

}  // namespace kantorel
