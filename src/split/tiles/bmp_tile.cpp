// BMP tiles: 24-bit Windows bitmaps, rows stored bottom-up, written in
// place as the rows come.

#include "common/failure.h"
#include "split/tiles/encoders.h"

#include <QtEndian>
#include <cstring>
#include <memory>
#include <vector>

namespace kantorel {
namespace {

void Put16(uint8_t* p, uint32_t v) {
  qToLittleEndian(static_cast<uint16_t>(v), p);
}

void Put32(uint8_t* p, uint32_t v) {
  qToLittleEndian(v, p);
}

class BmpTile final : public TileEncoder {
public:
  static constexpr size_t kHeaderSize = 14 + 40;

  BmpTile(const TileTarget& target, int width, int height)
      : width_(width), height_(height), stride_((static_cast<size_t>(width) * 3 + 3) & ~size_t{3}) {
    const uint64_t fileSize = kHeaderSize + uint64_t{stride_} * static_cast<uint64_t>(height);
    if (fileSize > 0xFFFFFFFFu)
      throw Failure::About(failure_number::kPathFileAccess, QStringLiteral("Cannot write the file %1"),
                           target.name, QStringLiteral("the tile is too large for a BMP file"));
    file_ = target.open();

    uint8_t header[kHeaderSize] = {'B', 'M'};
    Put32(header + 2, static_cast<uint32_t>(fileSize));
    Put32(header + 10, kHeaderSize);
    Put32(header + 14, 40);
    Put32(header + 18, static_cast<uint32_t>(width));
    Put32(header + 22, static_cast<uint32_t>(height));  // positive: rows stored bottom-up
    Put16(header + 26, 1);                              // planes
    Put16(header + 28, 24);                             // bits per pixel
    Put32(header + 34, static_cast<uint32_t>(fileSize - kHeaderSize));
    Put32(header + 38, 3780);  // 96 dots per inch
    Put32(header + 42, 3780);
    file_->writeAt(header, sizeof header, 0);
  }

  // The rows of one batch lie next to each other in the file, in reverse
  // order, so they go out in one write.
  void writeRows(const uint8_t* first, size_t stride, int count) override {
    batch_.resize(stride_ * static_cast<size_t>(count));
    const size_t rowBytes = static_cast<size_t>(width_) * 3;
    for (int i = 0; i < count; ++i) {
      uint8_t* out = batch_.data() + stride_ * static_cast<size_t>(count - 1 - i);
      std::memcpy(out, first + stride * i, rowBytes);
      std::memset(out + rowBytes, 0, stride_ - rowBytes);
    }
    const int bottomRow = rowsWritten_ + count - 1;
    const auto offset =
        static_cast<int64_t>(kHeaderSize + stride_ * static_cast<size_t>(height_ - 1 - bottomRow));
    file_->writeAt(batch_.data(), batch_.size(), offset);
    rowsWritten_ += count;
  }

  void finish() override { file_->commit(); }

private:
  int width_;
  int height_;
  size_t stride_;
  int rowsWritten_ = 0;
  std::unique_ptr<TileOutput> file_;
  std::vector<uint8_t> batch_;
};

}  // namespace

std::unique_ptr<TileEncoder> OpenBmpTile(const TileTarget& target, int width, int height) {
  return std::make_unique<BmpTile>(target, width, height);
}

}  // namespace kantorel
