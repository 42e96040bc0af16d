// Windows bitmaps: the core, info and V2 to V5 headers; 1, 4 and 8 bits with
// a palette, 16 and 32 bits with or without bit fields, 24 bits; run-length
// compressed 4 and 8 bits. Every kind is read a strip of rows at a time from
// its place in the file; a file too short for the rows its header promises
// is refused when it is opened, never split with a missing part.

#include "split/read/picture_reader.h"

#include <QtEndian>
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace kantorel {
namespace {

enum Compression : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

uint16_t U16(const uint8_t* p) {
  return qFromLittleEndian<uint16_t>(p);
}
uint32_t U32(const uint8_t* p) {
  return qFromLittleEndian<uint32_t>(p);
}

// One colour channel given by a bit mask, scaled to 0..255.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;

  explicit Channel(uint32_t m = 0) : mask(m) {
    if (m) {
      shift = std::countr_zero(m);
      max = m >> shift;
    }
  }
  uint8_t operator()(uint32_t pixel) const {
    if (!mask)
      return 255;
    return static_cast<uint8_t>((((pixel & mask) >> shift) * 255u + max / 2) / max);
  }
};

// The file, read at any position. A read the system refuses fails naming
// the file.
class File {
public:
  File(fs::InputFile file, const QByteArray& path) : file_(std::move(file)), path_(path) {}

  int64_t size() const { return file_.size(); }
  // Reads exactly `size` bytes at `offset`; false when the file has fewer.
  bool read(void* out, size_t size, int64_t offset) const {
    try {
      return file_.readAt(out, size, offset) == size;
    } catch (const std::system_error& e) {
      ThrowDamagedPicture(path_, fs::ErrorText(e.code().value()));
    }
  }

private:
  fs::InputFile file_;
  const QByteArray& path_;
};

// Run-length data read front to back from its place in the file, a buffer
// at a time.
class RunLengthStream {
public:
  RunLengthStream(const File& file, int64_t start, int64_t end) : file_(file), at_(start), end_(end) {}

  int64_t offset() const { return at_; }
  // The next `count` bytes (at most 256), or null when the data ends first.
  const uint8_t* take(size_t count) {
    if (at_ + static_cast<int64_t>(count) > end_)
      return nullptr;
    if (at_ < bufferStart_ ||
        at_ + static_cast<int64_t>(count) > bufferStart_ + static_cast<int64_t>(buffer_.size())) {
      bufferStart_ = at_;
      buffer_.resize(static_cast<size_t>(std::min<int64_t>(kBuffer, end_ - at_)));
      if (!file_.read(buffer_.data(), buffer_.size(), at_))
        return nullptr;
    }
    const uint8_t* p = buffer_.data() + (at_ - bufferStart_);
    at_ += static_cast<int64_t>(count);
    return p;
  }
  void seek(int64_t offset) { at_ = offset; }

private:
  static constexpr int64_t kBuffer = 1 << 16;
  const File& file_;
  int64_t at_;
  int64_t end_;
  int64_t bufferStart_ = 0;
  std::vector<uint8_t> buffer_;
};

class BmpReader final : public PictureReader {
public:
  BmpReader(fs::InputFile file, const QByteArray& path, ThreadBudget& /*read on the caller's thread*/)
      : path_(path), file_(std::move(file), path_) {
    readHeaders();
    // Only bit fields with an alpha mask give a bitmap transparency.
    opacity_ = hasAlpha_;
  }

protected:
  void decodeRows(uint8_t* first, size_t stride, int count) override {
    if (compression_ == kRle8 || compression_ == kRle4) {
      readRunLengthRows(first, stride, count);
      next_ += count;
      return;
    }
    // The rows of one strip lie together in the file, in reverse order for
    // the usual bottom-up bitmap.
    const int firstFileRow = topDown_ ? next_ : height_ - next_ - count;
    raw_.resize(rowBytes_ * static_cast<size_t>(count));
    if (!file_.read(raw_.data(), raw_.size(), pixelOffset_ + static_cast<int64_t>(rowBytes_) * firstFileRow))
      ThrowDamagedPicture(path_, QStringLiteral("the file was cut short"));
    for (int i = 0; i < count; ++i) {
      const int inStrip = topDown_ ? i : count - 1 - i;
      convertRow(raw_.data() + rowBytes_ * static_cast<size_t>(inStrip), first + stride * i);
    }
    next_ += count;
  }

private:
  [[noreturn]] void refuse(const QString& reason) const { ThrowLoadFailure(path_, reason); }

  void readHeaders() {
    const int64_t fileSize = file_.size();
    uint8_t head[14 + 124] = {};
    if (!file_.read(head, 14 + 4, 0))
      refuse(QStringLiteral("the file is too short to be a BMP picture"));
    pixelOffset_ = U32(head + 10);
    const uint32_t infoSize = U32(head + 14);
    if (infoSize != 12 && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 108 &&
        infoSize != 124)
      refuse(QStringLiteral("its kind of BMP header is not supported"));
    if (!file_.read(head + 14, infoSize, 14))
      refuse(QStringLiteral("the file is too short to be a BMP picture"));
    const uint8_t* info = head + 14;
    int64_t paletteOffset = 14 + infoSize;
    int paletteEntrySize = 4;
    uint32_t colours = 0;
    std::array<uint32_t, 4> masks{};
    if (infoSize == 12) {
      width_ = U16(info + 4);
      height_ = U16(info + 6);
      bits_ = U16(info + 10);
      paletteEntrySize = 3;
    } else {
      width_ = static_cast<int32_t>(U32(info + 4));
      const auto h = static_cast<int32_t>(U32(info + 8));
      topDown_ = h < 0;
      if (h == INT32_MIN)
        refuse(QStringLiteral("its height is not valid"));
      height_ = topDown_ ? -h : h;
      bits_ = U16(info + 14);
      compression_ = U32(info + 16);
      colours = U32(info + 32);
      if (infoSize >= 52) {
        for (int i = 0; i < (infoSize >= 56 ? 4 : 3); ++i)
          masks[i] = U32(info + 40 + 4 * i);
      } else if (compression_ == kBitFields || compression_ == kAlphaBitFields) {
        const int n = compression_ == kAlphaBitFields ? 4 : 3;
        uint8_t extra[16];
        if (!file_.read(extra, 4 * n, paletteOffset))
          refuse(QStringLiteral("the file is too short to be a BMP picture"));
        for (int i = 0; i < n; ++i)
          masks[i] = U32(extra + 4 * i);
        paletteOffset += 4 * n;
      }
    }
    if (width_ <= 0 || height_ <= 0)
      refuse(QStringLiteral("its width or height is not valid"));

    const bool rle = compression_ == kRle8 || compression_ == kRle4;
    const bool fields = compression_ == kBitFields || compression_ == kAlphaBitFields;
    const bool bitsFit = (compression_ == kRgb && (bits_ == 1 || bits_ == 4 || bits_ == 8 || bits_ == 16 ||
                                                   bits_ == 24 || bits_ == 32)) ||
                         (compression_ == kRle8 && bits_ == 8) || (compression_ == kRle4 && bits_ == 4) ||
                         (fields && (bits_ == 16 || bits_ == 32));
    if (!bitsFit || (rle && topDown_))
      refuse(QStringLiteral("its kind of BMP pixel data is not supported"));

    if (bits_ <= 8) {
      const uint32_t most = 1u << bits_;
      const uint32_t count = colours == 0 || colours > most ? most : colours;
      std::vector<uint8_t> entries(count * static_cast<size_t>(paletteEntrySize));
      if (!file_.read(entries.data(), entries.size(), paletteOffset))
        refuse(QStringLiteral("its colour table is cut short"));
      palette_.assign(most, {0, 0, 0});
      for (uint32_t i = 0; i < count; ++i)
        palette_[i] = {entries[i * paletteEntrySize], entries[i * paletteEntrySize + 1],
                       entries[i * paletteEntrySize + 2]};
    } else if (fields) {
      red_ = Channel(masks[0]);
      green_ = Channel(masks[1]);
      blue_ = Channel(masks[2]);
      alpha_ = Channel(masks[3]);
      hasAlpha_ = masks[3] != 0;
    } else if (bits_ == 16) {
      red_ = Channel(0x7C00);
      green_ = Channel(0x03E0);
      blue_ = Channel(0x001F);
    }
    if (fields && (!masks[0] || !masks[1] || !masks[2]))
      refuse(QStringLiteral("its colour masks are not valid"));

    rowBytes_ = (static_cast<size_t>(width_) * bits_ + 31) / 32 * 4;
    uint64_t pixelBytes = 0;
    if (pixelOffset_ >= fileSize ||
        (!rle && (__builtin_mul_overflow(uint64_t{rowBytes_}, static_cast<uint64_t>(height_), &pixelBytes) ||
                  pixelBytes > static_cast<uint64_t>(fileSize - pixelOffset_))))
      refuse(QStringLiteral("the file is shorter than its pixels"));
    if (rle) {
      fileSize_ = fileSize;
      checkpoints_.push_back({pixelOffset_, 0, 0});
      walkRunLengths(nullptr, 0, 0, 0);
    }
  }

  void convertRow(const uint8_t* in, uint8_t* out) const {
    switch (bits_) {
    case 1:
    case 4:
    case 8: {
      const int perByte = 8 / bits_;
      const unsigned mask = (1u << bits_) - 1;
      for (int x = 0; x < width_; ++x, out += 3) {
        const int shift = (perByte - 1 - x % perByte) * bits_;
        std::memcpy(out, palette_[(in[x / perByte] >> shift) & mask].data(), 3);
      }
      break;
    }
    case 24:
      std::memcpy(out, in, static_cast<size_t>(width_) * 3);
      break;
    case 32:
      if (compression_ == kRgb) {
        for (int x = 0; x < width_; ++x, in += 4, out += 3)
          std::memcpy(out, in, 3);
        break;
      }
      [[fallthrough]];
    default: {  // 16 bits, and 32 bits with bit fields
      const int bytes = bits_ / 8;
      if (channels_ == 4) {
        for (int x = 0; x < width_; ++x, in += bytes, out += 4) {
          const uint32_t pixel = bytes == 2 ? U16(in) : U32(in);
          out[0] = blue_(pixel);
          out[1] = green_(pixel);
          out[2] = red_(pixel);
          out[3] = alpha_(pixel);
        }
        break;
      }
      for (int x = 0; x < width_; ++x, in += bytes, out += 3) {
        const uint32_t pixel = bytes == 2 ? U16(in) : U32(in);
        const uint8_t a = hasAlpha_ ? alpha_(pixel) : 255;
        out[0] = OnWhite(blue_(pixel), a);
        out[1] = OnWhite(green_(pixel), a);
        out[2] = OnWhite(red_(pixel), a);
      }
      break;
    }
    }
  }

  // Run-length data says where each run of palette indexes goes, from the
  // bottom row up; pixels it never reaches keep colour 0. When the file is
  // opened, the whole data is walked once: a file whose data is cut short or
  // runs past the picture or past the end of a row is refused then, and a checkpoint is noted at a row
  // start every so often. A strip of rows is decoded from the checkpoint below
  // it, so rows come out top first without the picture ever being held.
  struct Checkpoint {
    int64_t offset;  // of the row's first instruction
    int64_t y;       // counted from the bottom row
    int64_t x;
  };
  static constexpr int64_t kCheckpointSpacing = 1 << 16;

  void readRunLengthRows(uint8_t* first, size_t stride, int count) {
    for (int i = 0; i < count; ++i) {
      uint8_t* out = first + stride * i;
      for (int x = 0; x < width_; ++x, out += 3)
        std::memcpy(out, palette_[0].data(), 3);
    }
    const int64_t highY = height_ - 1 - next_;
    const int64_t lowY = highY - (count - 1);
    auto from = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), lowY,
                                 [](int64_t y, const Checkpoint& c) { return y < c.y; });
    walkRunLengths(first, stride, lowY, highY, *std::prev(from));
  }

  // Walks the data from `from`. With `first`, the pixels of rows lowY..highY
  // land in the strip (row highY first) and the walk ends past highY;
  // without, the whole data is checked and checkpoints are noted.
  void walkRunLengths(uint8_t* first, size_t stride, int64_t lowY, int64_t highY,
                      std::optional<Checkpoint> from = std::nullopt) {
    const bool checking = first == nullptr;
    const Checkpoint start = from ? *from : checkpoints_.front();
    RunLengthStream in(file_, start.offset, fileSize_);
    int64_t x = start.x;
    int64_t y = start.y;
    const bool four = compression_ == kRle4;
    const auto fail = [&](const QString& reason) {
      if (checking)
        refuse(reason);
      ThrowDamagedPicture(path_, reason);
    };
    const auto take = [&](size_t count) {
      const uint8_t* p = in.take(count);
      if (!p)
        fail(QStringLiteral("its compressed pixels are cut short"));
      return p;
    };
    const auto put = [&](uint8_t index) {
      if (!checking && y >= lowY && x < width_)
        std::memcpy(first + stride * static_cast<size_t>(highY - y) + static_cast<size_t>(x) * 3,
                    palette_[index].data(), 3);
      ++x;
    };
    const auto rowStarted = [&] {
      if (checking && y < height_ && in.offset() - checkpoints_.back().offset >= kCheckpointSpacing)
        checkpoints_.push_back({in.offset(), y, x});
    };
    for (;;) {
      if (!checking && y > highY)
        return;
      const uint8_t* op = take(2);
      const uint8_t a = op[0], b = op[1];
      if (a > 0) {  // a run of `a` pixels
        if (checking || y < lowY)
          x += a;
        else
          for (int i = 0; i < a; ++i)
            put(four ? static_cast<uint8_t>(i % 2 ? b & 0xF : b >> 4) : b);
      } else if (b == 0) {  // end of line
        x = 0;
        ++y;
        rowStarted();
      } else if (b == 1) {  // end of bitmap
        return;
      } else if (b == 2) {  // move right and up
        const uint8_t* d = take(2);
        x += d[0];
        y += d[1];
        if (d[1] > 0)
          rowStarted();
      } else {  // `b` literal pixels, padded to a whole word
        const size_t bytes = four ? (b + 1u) / 2 : b;
        const uint8_t* p = take(bytes + (bytes % 2));
        if (checking || y < lowY)
          x += b;
        else
          for (int i = 0; i < b; ++i)
            put(four ? static_cast<uint8_t>(i % 2 ? p[i / 2] & 0xF : p[i / 2] >> 4) : p[i]);
      }
      if (y > height_)
        fail(QStringLiteral("its compressed pixels run past the picture"));
      if (x > width_)
        fail(QStringLiteral("its compressed pixels run past the end of a row"));
    }
  }

  QByteArray path_;
  File file_;
  int64_t pixelOffset_ = 0;
  int bits_ = 0;
  uint32_t compression_ = kRgb;
  bool topDown_ = false;
  size_t rowBytes_ = 0;
  std::vector<std::array<uint8_t, 3>> palette_;
  Channel red_, green_, blue_, alpha_;
  bool hasAlpha_ = false;
  std::vector<uint8_t> raw_;
  int64_t fileSize_ = 0;
  std::vector<Checkpoint> checkpoints_;  // run-length data only
  int next_ = 0;
};

}  // namespace

const OpenReader kOpenBmp = OpenAs<BmpReader>;

}  // namespace kantorel
