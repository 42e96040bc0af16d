// PNG pictures, read by the program itself: the chunks and their CRCs, the
// image data inflated as a stream by ISA-L (checked against its Adler-32),
// the rows unfiltered and turned into B, G, R (and opacity) here. Ordinary
// files are decoded a row at a time as the rows are asked for, holding a few
// hundred kilobytes; interlaced files, whose rows arrive in seven passes, are
// decoded whole, their memory taken as the passes reach it.
//
// Done here rather than through libpng because the decode is the split's
// bottleneck: ISA-L inflates two to three times as fast as zlib, and the rows
// go straight from the inflated data into the caller's strip.

#include "split/read/picture_reader.h"

#include "common/failure.h"
#include "split/read/file_window.h"
#include "split/read/png_filters.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace kantorel {
namespace {

constexpr size_t kInflateBlock = size_t{1} << 18;  // bytes inflated at once
constexpr size_t kPadding = 16;                    // room for whole-word loads past a row's end

// Deflate turns one byte into at most 1032 (a 258-byte match coded in two
// bits), so the picture's filtered rows cannot come out of fewer compressed
// bytes than this.
constexpr uint64_t kDeflateBestRatio = 1032;

enum ColourType : uint8_t { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

uint32_t Big32(const uint8_t* p) {
  return qFromBigEndian<uint32_t>(p);
}
uint16_t Big16(const uint8_t* p) {
  return qFromBigEndian<uint16_t>(p);
}

uint32_t Crc(uint32_t crc, const uint8_t* data, size_t size) {
  return crc32_gzip_refl(crc, data, size);
}

QString ChunkName(const uint8_t* type) {
  QString name;
  for (int i = 0; i < 4; ++i)
    name += QChar::isPrint(type[i]) ? QChar(type[i]) : QChar(u'?');
  return name;
}

// What IHDR, PLTE and tRNS say, and where the image data begins.
struct Header {
  uint32_t width = 0;
  uint32_t height = 0;
  int depth = 0;
  ColourType colourType = kGrey;
  bool interlaced = false;
  int samples = 1;
  std::vector<std::array<uint8_t, 3>> palette;  // R, G, B
  std::array<uint8_t, 256> paletteAlpha{};      // 255 beyond the tRNS entries
  bool transparentColour = false;               // tRNS for grey or RGB
  uint16_t transparent[3] = {};                 // grey, or R, G, B, at the file's depth
  bool anyTransparency = false;
  int64_t firstImageChunk = 0;  // offset of the first IDAT's length

  uint64_t rowBytes(uint64_t pixels) const {
    return (pixels * static_cast<uint64_t>(depth) * static_cast<uint64_t>(samples) + 7) / 8;
  }
  int bytesPerPixel() const { return std::max(1, depth * samples / 8); }
};

bool ValidDepth(ColourType type, int depth) {
  switch (type) {
  case kGrey:
    return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
  case kPalette:
    return depth == 1 || depth == 2 || depth == 4 || depth == 8;
  case kRgb:
  case kGreyAlpha:
  case kRgba:
    return depth == 8 || depth == 16;
  }
  return false;
}

// Reads the chunks up to the first IDAT. Chunks that change nothing in the
// pixels (text, which may be compressed a thousandfold, colour profiles,
// EXIF and the like) are passed over unread.
Header ReadHeader(FileWindow& file, const QByteArray& path) {
  const uint8_t* signature = file.exactly(0, 8);
  if (!signature || std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8) != 0)
    ThrowLoadFailure(path, QStringLiteral("it has no PNG signature"));
  Header h;
  bool seenHeader = false;
  int64_t at = 8;
  for (;;) {
    const uint8_t* chunk = file.exactly(at, 8);
    if (!chunk)
      ThrowLoadFailure(path, QStringLiteral("the file ends before its image data"));
    const uint32_t length = Big32(chunk);
    uint8_t type[4];
    std::memcpy(type, chunk + 4, 4);
    if (length > 0x7FFFFFFFu)
      ThrowLoadFailure(path, QStringLiteral("the chunk %1 has an impossible length").arg(ChunkName(type)));
    const bool isHeader = std::memcmp(type, "IHDR", 4) == 0;
    if (!seenHeader && !isHeader)
      ThrowLoadFailure(path, QStringLiteral("it does not begin with IHDR"));
    if (std::memcmp(type, "IDAT", 4) == 0) {
      if (h.colourType == kPalette && h.palette.empty())
        ThrowLoadFailure(path, QStringLiteral("it has no palette"));
      h.firstImageChunk = at;
      return h;
    }
    const bool critical = (type[0] & 0x20) == 0;
    const bool wanted = isHeader || std::memcmp(type, "PLTE", 4) == 0 || std::memcmp(type, "tRNS", 4) == 0;
    if (std::memcmp(type, "IEND", 4) == 0)
      ThrowLoadFailure(path, QStringLiteral("it holds no image data"));
    if (critical && !wanted)
      ThrowLoadFailure(path, QStringLiteral("it holds an unknown critical chunk %1").arg(ChunkName(type)));
    if (!wanted) {
      at += int64_t{12} + length;
      continue;
    }
    // IHDR, PLTE and tRNS are small: at most 13, 768 and 256 bytes.
    if (length > 1024)
      ThrowLoadFailure(path, QStringLiteral("the chunk %1 is too long").arg(ChunkName(type)));
    const uint8_t* data = file.exactly(at + 8, length + 4);
    if (!data)
      ThrowLoadFailure(path, QStringLiteral("the file ends inside the chunk %1").arg(ChunkName(type)));
    if (Crc(Crc(0, type, 4), data, length) != Big32(data + length))
      ThrowLoadFailure(path, QStringLiteral("CRC error in the chunk %1").arg(ChunkName(type)));
    if (isHeader) {
      if (seenHeader || length != 13)
        ThrowLoadFailure(path, QStringLiteral("its IHDR chunk is damaged"));
      seenHeader = true;
      h.width = Big32(data);
      h.height = Big32(data + 4);
      h.depth = data[8];
      h.colourType = static_cast<ColourType>(data[9]);
      if (h.width == 0 || h.height == 0 || h.width > 0x7FFFFFFFu || h.height > 0x7FFFFFFFu)
        ThrowLoadFailure(path, QStringLiteral("its size is impossible"));
      if (!ValidDepth(h.colourType, h.depth) || data[10] != 0 || data[11] != 0 || data[12] > 1)
        ThrowLoadFailure(path, QStringLiteral("its IHDR chunk holds values no PNG may have"));
      h.interlaced = data[12] == 1;
      h.samples = h.colourType == kRgb ? 3 : h.colourType == kRgba ? 4 : h.colourType == kGreyAlpha ? 2 : 1;
      h.paletteAlpha.fill(255);
      h.anyTransparency = h.colourType == kGreyAlpha || h.colourType == kRgba;
    } else if (type[0] == 'P') {
      // A palette suggested for RGB pictures changes nothing here.
      if (h.colourType == kPalette) {
        if (!h.palette.empty() || length % 3 != 0 || length == 0 || length / 3 > (1u << h.depth))
          ThrowLoadFailure(path, QStringLiteral("its palette is damaged"));
        for (uint32_t i = 0; i < length; i += 3)
          h.palette.push_back({data[i], data[i + 1], data[i + 2]});
      }
    } else if (h.colourType == kPalette) {
      if (h.palette.empty() || length > h.palette.size())
        ThrowLoadFailure(path, QStringLiteral("its transparency chunk is damaged"));
      std::copy(data, data + length, h.paletteAlpha.begin());
      h.anyTransparency = true;
    } else if (h.colourType == kGrey || h.colourType == kRgb) {
      // A transparent colour; out-of-range ones, as written by careless
      // tools, match no pixel and are ignored, as other readers do.
      const uint32_t count = h.colourType == kGrey ? 1 : 3;
      if (length != 2 * count)
        ThrowLoadFailure(path, QStringLiteral("its transparency chunk is damaged"));
      bool inRange = true;
      for (uint32_t i = 0; i < count; ++i) {
        h.transparent[i] = Big16(data + 2 * i);
        inRange = inRange && h.transparent[i] < (1u << h.depth);
      }
      h.transparentColour = inRange;
      h.anyTransparency = inRange;
    }
    at += int64_t{12} + length;
  }
}

// The IDAT chunks are counted from their headers, without reading their
// contents, until they are seen to be enough for the rows.
bool CanHoldRows(FileWindow& file, const Header& h) {
  unsigned __int128 needed = 0;
  if (!h.interlaced) {
    needed = static_cast<unsigned __int128>(h.rowBytes(h.width) + 1) * h.height;
  } else {
    // The first pass alone, one pixel in 64: its rows can be no shorter.
    needed = static_cast<unsigned __int128>(h.rowBytes((h.width + 7) / 8) + 1) * ((h.height + 7) / 8);
  }
  unsigned __int128 capacity = kDeflateBestRatio * 64;  // headers and block boundaries
  int64_t at = h.firstImageChunk;
  while (capacity < needed) {
    const uint8_t* header = file.exactly(at, 8);
    if (!header || std::memcmp(header + 4, "IEND", 4) == 0)
      return false;
    if (std::memcmp(header + 4, "IDAT", 4) == 0)
      capacity += static_cast<unsigned __int128>(Big32(header)) * kDeflateBestRatio;
    at += int64_t{12} + Big32(header);
  }
  return true;
}

// The compressed image data, as it lies in IDAT chunks that follow one
// another; each chunk's CRC is checked as its end is reached.
class ImageData {
public:
  ImageData(FileWindow& file, const QByteArray& path, int64_t firstChunk)
      : file_(file), path_(path), at_(firstChunk) {}

  // The next stretch of compressed data; empty once the chunks have ended.
  // What an earlier call returned stays valid until this is called again.
  std::span<const uint8_t> next() {
    while (left_ == 0) {
      if (ended_)
        return {};
      if (inChunk_) {
        const uint8_t* stored = file_.exactly(at_, 4);
        if (!stored)
          ThrowDamagedPicture(path_, QStringLiteral("the file ends inside its image data"));
        if (Big32(stored) != crc_)
          ThrowDamagedPicture(path_, QStringLiteral("CRC error in the image data"));
        at_ += 4;
      }
      const uint8_t* header = file_.exactly(at_, 8);
      if (!header || std::memcmp(header + 4, "IDAT", 4) != 0) {
        ended_ = true;
        return {};
      }
      left_ = Big32(header);
      if (left_ > 0x7FFFFFFFu)
        ThrowDamagedPicture(path_, QStringLiteral("a chunk of its image data has an impossible length"));
      crc_ = Crc(0, header + 4, 4);
      inChunk_ = true;
      at_ += 8;
    }
    const std::span<const uint8_t> data = file_.upTo(at_, left_);
    if (data.empty())
      ThrowDamagedPicture(path_, QStringLiteral("the file ends inside its image data"));
    crc_ = Crc(crc_, data.data(), data.size());
    at_ += static_cast<int64_t>(data.size());
    left_ -= data.size();
    return data;
  }

  // Whether the chunk being read turns out damaged, its CRC checked over
  // what is left of it: when the data inflates wrongly, a wrong CRC is the
  // cause to report.
  bool chunkDamaged() {
    try {
      while (inChunk_ && left_ > 0)
        next();
      if (inChunk_ && !ended_)
        next();  // checks the CRC at the chunk's end
    } catch (const Failure&) {
      return true;
    }
    return false;
  }

private:
  FileWindow& file_;
  const QByteArray& path_;
  int64_t at_;
  uint64_t left_ = 0;
  uint32_t crc_ = 0;
  bool inChunk_ = false;
  bool ended_ = false;
};

// ISA-L's streaming inflate over the image data, with the zlib wrapper and
// its Adler-32 checked.
class Inflater {
public:
  Inflater(ImageData& data, const QByteArray& path)
      : data_(data), path_(path), state_(std::make_unique<inflate_state>()) {
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_ZLIB;
  }

  // Fills `out` with up to `size` bytes; fewer only where the data ends.
  size_t inflate(uint8_t* out, size_t size) {
    state_->next_out = out;
    state_->avail_out = static_cast<uint32_t>(size);
    while (state_->avail_out > 0 && state_->block_state != ISAL_BLOCK_FINISH) {
      if (state_->avail_in == 0 && !inputEnded_) {
        const std::span<const uint8_t> input = data_.next();
        inputEnded_ = input.empty();
        state_->next_in = const_cast<uint8_t*>(input.data());  // ISA-L only reads it
        state_->avail_in = static_cast<uint32_t>(input.size());
      }
      // Once the input has ended, ISA-L may still hold output it inflated
      // earlier: it is asked for it until it gives no more.
      const uint32_t roomBefore = state_->avail_out;
      const int result = isal_inflate(state_.get());
      if (result != ISAL_DECOMP_OK && data_.chunkDamaged())
        ThrowDamagedPicture(path_, QStringLiteral("CRC error in the image data"));
      if (result == ISAL_INCORRECT_CHECKSUM)
        ThrowDamagedPicture(path_, QStringLiteral("the checksum of its image data is wrong"));
      if (result != ISAL_DECOMP_OK)
        ThrowDamagedPicture(path_, QStringLiteral("its image data is not valid compressed data"));
      if (inputEnded_ && state_->avail_out == roomBefore)
        break;
    }
    return size - state_->avail_out;
  }

  // Reads the stream to its end, where its checksum is checked.
  void finish() {
    std::vector<uint8_t> rest(1 << 16);
    while (state_->block_state != ISAL_BLOCK_FINISH)
      if (inflate(rest.data(), rest.size()) == 0 && state_->block_state != ISAL_BLOCK_FINISH)
        ThrowDamagedPicture(path_, QStringLiteral("its image data ends early"));
  }

private:
  ImageData& data_;
  const QByteArray& path_;
  std::unique_ptr<inflate_state> state_;
  bool inputEnded_ = false;
};

// ------------------------------------------------------------- pixels ----

// Turns unfiltered rows, in any of PNG's forms, into the rows handed out:
// B, G, R laid on white, or B, G, R and opacity when it is kept.
class PixelConverter {
public:
  PixelConverter(const Header& h, bool keep) : h_(h), outBytes_(keep ? 4 : 3) {
    if (h.colourType == kPalette) {
      for (size_t i = 0; i < 256; ++i) {
        const std::array<uint8_t, 3> rgb = i < h.palette.size() ? h.palette[i] : std::array<uint8_t, 3>{};
        const uint8_t alpha = h.paletteAlpha[i];
        uint8_t* entry = paletteOut_[i].data();
        entry[0] = keep ? rgb[2] : OnWhite(rgb[2], alpha);
        entry[1] = keep ? rgb[1] : OnWhite(rgb[1], alpha);
        entry[2] = keep ? rgb[0] : OnWhite(rgb[0], alpha);
        entry[3] = alpha;
      }
    }
    if (h.colourType == kGrey && h.depth < 8)
      for (int v = 0; v < (1 << h.depth); ++v)
        greyLevels_[static_cast<size_t>(v)] = static_cast<uint8_t>(v * 255 / ((1 << h.depth) - 1));
  }

  // Converts `width` pixels of an unfiltered row.
  void convert(const uint8_t* in, uint8_t* out, uint32_t width) {
    if (h_.depth == 8 && !h_.transparentColour) {
      switch (h_.colourType) {
      case kRgb:
        return RgbToBgr(in, out, width);
      case kRgba:
        return outBytes_ == 4 ? RgbaToBgra(in, out, width) : RgbaOnWhite(in, out, width);
      case kGrey:
        for (uint32_t x = 0; x < width; ++x, out += outBytes_)
          std::memset(out, in[x], 3);
        return;
      case kPalette:
        return PaletteRow(in, out, width);
      default:
        break;
      }
    }
    if (h_.colourType == kPalette)
      return PaletteRow(in, out, width);
    // Every other form goes through R, G, B, A at 8 bits.
    rgba_.resize(static_cast<size_t>(width) * 4);
    ToRgba(in, rgba_.data(), width);
    const uint8_t* p = rgba_.data();
    if (outBytes_ == 4)
      return RgbaToBgra(p, out, width);
    if (!h_.anyTransparency)
      return RgbaOpaque(p, out, width);
    RgbaOnWhite(p, out, width);
  }

private:
  static void RgbToBgr(const uint8_t* in, uint8_t* out, uint32_t width) {
    SwapRedAndBlue(in, out, static_cast<int>(width));
  }
  static void RgbaToBgra(const uint8_t* in, uint8_t* out, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = in[3];
    }
  }
  static void RgbaOnWhite(const uint8_t* in, uint8_t* out, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
      out[0] = OnWhite(in[2], in[3]);
      out[1] = OnWhite(in[1], in[3]);
      out[2] = OnWhite(in[0], in[3]);
    }
  }
  static void RgbaOpaque(const uint8_t* in, uint8_t* out, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
  }

  void PaletteRow(const uint8_t* in, uint8_t* out, uint32_t width) const {
    const int depth = h_.depth;
    const int perByte = 8 / depth;
    const unsigned mask = (1u << depth) - 1;
    for (uint32_t x = 0; x < width; ++x, out += outBytes_) {
      const unsigned index =
          depth == 8 ? in[x]
                     : (in[x / perByte] >> ((perByte - 1 - static_cast<int>(x % perByte)) * depth)) & mask;
      std::memcpy(out, paletteOut_[index].data(), static_cast<size_t>(outBytes_));
    }
  }

  // One sample of a pixel at the file's depth.
  unsigned Sample(const uint8_t* in, uint32_t x, int k) const {
    if (h_.depth == 16)
      return Big16(in + (static_cast<size_t>(x) * h_.samples + k) * 2);
    if (h_.depth == 8)
      return in[static_cast<size_t>(x) * h_.samples + k];
    const int perByte = 8 / h_.depth;  // grey only
    return (in[x / perByte] >> ((perByte - 1 - static_cast<int>(x % perByte)) * h_.depth)) &
           ((1u << h_.depth) - 1);
  }
  uint8_t Eight(unsigned sample) const {
    if (h_.depth == 16)
      return static_cast<uint8_t>((sample * 255 + 32895) >> 16);
    return h_.depth == 8 ? static_cast<uint8_t>(sample) : greyLevels_[sample];
  }

  void ToRgba(const uint8_t* in, uint8_t* out, uint32_t width) const {
    const bool colour = h_.colourType == kRgb || h_.colourType == kRgba;
    const bool alpha = h_.colourType == kGreyAlpha || h_.colourType == kRgba;
    for (uint32_t x = 0; x < width; ++x, out += 4) {
      const unsigned r = Sample(in, x, 0);
      const unsigned g = colour ? Sample(in, x, 1) : r;
      const unsigned b = colour ? Sample(in, x, 2) : r;
      out[0] = Eight(r);
      out[1] = Eight(g);
      out[2] = Eight(b);
      if (alpha)
        out[3] = Eight(Sample(in, x, colour ? 3 : 1));
      else if (h_.transparentColour)
        out[3] = (colour ? r == h_.transparent[0] && g == h_.transparent[1] && b == h_.transparent[2]
                         : r == h_.transparent[0])
                     ? 0
                     : 255;
      else
        out[3] = 255;
    }
  }

  const Header& h_;
  int outBytes_;
  std::array<std::array<uint8_t, 4>, 256> paletteOut_{};
  std::array<uint8_t, 16> greyLevels_{};
  std::vector<uint8_t> rgba_;
};

// ------------------------------------------------------------- reader ----

class PngReader final : public PictureReader {
public:
  PngReader(fs::InputFile file, const QByteArray& path, ThreadBudget& threads)
      : path_(path), file_(std::move(file), path_), header_(ReadHeader(file_, path_)) {
    if (!CanHoldRows(file_, header_))
      ThrowLoadFailure(path_, QStringLiteral("the file is too short to hold a picture of %1 × %2 pixels")
                                  .arg(header_.width)
                                  .arg(header_.height));
    width_ = static_cast<int>(header_.width);
    height_ = static_cast<int>(header_.height);
    opacity_ = header_.anyTransparency;
    // Room for three of the widest rows, so a row and the one above it
    // always fit with what is inflated after them.
    const size_t stored = static_cast<size_t>(header_.rowBytes(header_.width)) + 1;
    raw_.resize(std::max(kInflateBlock, 3 * stored) + kPadding);
    zeros_.assign(stored + kPadding, 0);
    data_.emplace(file_, path_, header_.firstImageChunk);
    inflater_.emplace(*data_, path_);
    file_.readAhead(threads);  // from here on the file is read in order
  }

protected:
  void decodeRows(uint8_t* first, size_t stride, int count) override {
    if (!converter_)
      converter_.emplace(header_, channels_ == 4);
    if (header_.interlaced) {
      readFromWhole(first, stride, count);
      return;
    }
    const uint64_t rowBytes = header_.rowBytes(header_.width);
    for (int i = 0; i < count; ++i) {
      uint8_t* row = nextRow(rowBytes);
      converter_->convert(row, first + stride * static_cast<size_t>(i), header_.width);
    }
    next_ += count;
    if (next_ == height_)
      inflater_->finish();
  }

private:
  // The next row of the current pass, `size` bytes after its filter byte,
  // unfiltered. The row above it stays where it is until the next call.
  uint8_t* nextRow(uint64_t size) {
    const size_t stored = static_cast<size_t>(size) + 1;
    if (end_ - start_ < stored) {
      // Keep the row above (when there is one) and what is already inflated.
      const size_t keep = prior_ ? stored : 0;
      const size_t from = start_ - keep;
      std::memmove(raw_.data(), raw_.data() + from, end_ - from);
      end_ -= from;
      start_ -= from;
      if (prior_)
        prior_ = raw_.data() + start_ - stored + 1;
      const size_t room = raw_.size() - kPadding - end_;
      end_ += inflater_->inflate(raw_.data() + end_, room);
      if (end_ - start_ < stored)
        ThrowDamagedPicture(path_, QStringLiteral("its image data ends early"));
    }
    uint8_t* row = raw_.data() + start_;
    const uint8_t* above = prior_ ? prior_ : zeros_.data();
    if (!png::Unfilter(row[0], row + 1, above, static_cast<size_t>(size), header_.bytesPerPixel()))
      ThrowDamagedPicture(path_, QStringLiteral("a row has the unknown filter type %1").arg(row[0]));
    start_ += stored;
    prior_ = row + 1;
    return row + 1;
  }

  // The seven passes of an interlaced picture, each filling in more of the
  // rows it touches.
  void readFromWhole(uint8_t* first, size_t stride, int count) {
    const size_t outBytes = static_cast<size_t>(channels_);
    if (!whole_) {
      whole_.emplace(width_, height_, channels_);
      static constexpr uint32_t kX[] = {0, 4, 0, 2, 0, 1, 0}, kDx[] = {8, 8, 4, 4, 2, 2, 1};
      static constexpr uint32_t kY[] = {0, 0, 4, 0, 2, 0, 1}, kDy[] = {8, 8, 8, 4, 4, 2, 2};
      std::vector<uint8_t> pixels;
      for (int pass = 0; pass < 7; ++pass) {
        if (header_.width <= kX[pass] || header_.height <= kY[pass])
          continue;
        const uint32_t passWidth = (header_.width - kX[pass] + kDx[pass] - 1) / kDx[pass];
        const uint64_t rowBytes = header_.rowBytes(passWidth);
        pixels.resize(passWidth * outBytes);
        prior_ = nullptr;  // each pass starts afresh
        for (uint32_t y = kY[pass]; y < header_.height; y += kDy[pass]) {
          converter_->convert(nextRow(rowBytes), pixels.data(), passWidth);
          uint8_t* out = whole_->row(static_cast<int>(y)) + kX[pass] * outBytes;
          for (uint32_t x = 0; x < passWidth; ++x, out += kDx[pass] * outBytes)
            std::memcpy(out, pixels.data() + x * outBytes, outBytes);
        }
      }
      inflater_->finish();
    }
    const size_t rowBytes = static_cast<size_t>(width_) * outBytes;
    for (int i = 0; i < count; ++i, ++next_)
      std::memcpy(first + stride * static_cast<size_t>(i), std::as_const(*whole_).row(next_), rowBytes);
  }

  QByteArray path_;
  FileWindow file_;
  Header header_;
  std::optional<PixelConverter> converter_;
  std::optional<ImageData> data_;
  std::optional<Inflater> inflater_;
  std::vector<uint8_t> raw_;  // inflated, filtered rows
  size_t start_ = 0;          // the next row's filter byte in raw_
  size_t end_ = 0;            // the end of what is inflated
  const uint8_t* prior_ = nullptr;
  std::vector<uint8_t> zeros_;        // the row above the first
  std::optional<GrowingRows> whole_;  // interlaced pictures only
  int next_ = 0;
};

}  // namespace

const OpenReader kOpenPng = OpenAs<PngReader>;

}  // namespace kantorel
