// BMP pictures through Qt's reader, which knows the many forms of the format
// (1, 4, 8, 16, 24 and 32 bits, run-length compression, bit fields).

#include "split/picture_reader.h"

#include <QImage>
#include <QImageReader>
#include <mutex>

namespace kantorel {
namespace {

class BmpReader final : public PictureReader {
public:
  explicit BmpReader(QImage image) : image_(std::move(image)) {
    const auto f = image_.format();
    if (f != QImage::Format_Indexed8 && f != QImage::Format_RGB32 && f != QImage::Format_ARGB32)
      image_ = image_.convertToFormat(image_.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    width_ = image_.width();
    height_ = image_.height();
    table_ = image_.colorTable();
  }

  void readRows(uint8_t* first, size_t stride, int count) override {
    for (int i = 0; i < count; ++i, ++next_) {
      uint8_t* out = first + stride * i;
      const uchar* line = image_.constScanLine(next_);
      for (int x = 0; x < width_; ++x, out += 3) {
        QRgb c = 0;
        switch (image_.format()) {
        case QImage::Format_Indexed8:
          c = line[x] < table_.size() ? table_[line[x]] : qRgb(0, 0, 0);
          break;
        case QImage::Format_RGB32:
          c = reinterpret_cast<const QRgb*>(line)[x] | 0xFF000000u;
          break;
        default:
          c = reinterpret_cast<const QRgb*>(line)[x];
          break;
        }
        const auto alpha = static_cast<uint8_t>(qAlpha(c));
        out[0] = OnWhite(static_cast<uint8_t>(qBlue(c)), alpha);
        out[1] = OnWhite(static_cast<uint8_t>(qGreen(c)), alpha);
        out[2] = OnWhite(static_cast<uint8_t>(qRed(c)), alpha);
      }
    }
  }

private:
  QImage image_;
  QList<QRgb> table_;
  int next_ = 0;
};

}  // namespace

std::unique_ptr<PictureReader> OpenBmpPicture(const QString& path) {
  // Qt refuses pictures above a size limit unless told otherwise; a split
  // must take any picture the machine can hold.
  static std::once_flag unlimited;
  std::call_once(unlimited, [] { QImageReader::setAllocationLimit(0); });

  QImageReader reader(path, "bmp");
  reader.setDecideFormatFromContent(false);
  QImage image = reader.read();
  if (image.isNull())
    ThrowLoadFailure(path, reader.errorString());
  return std::make_unique<BmpReader>(std::move(image));
}

}  // namespace kantorel
