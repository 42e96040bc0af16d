// TIFF pictures through libtiff: the first page of the file, grey (either
// way round), RGB, RGB with opacity, palette and CMYK pictures of 1 to 16
// bits a sample, their samples side by side or in planes, and JPEG-coded ones
// as RGB. A stripped file is read strip by strip, a tiled one a row of tiles
// at a time, so memory follows a strip or a tile row, never the picture; a
// file whose strip is the whole picture is read row by row where its coding
// allows. Pictures whose Orientation tag asks for a turn are decoded whole
// and served turned, as JPEG's EXIF orientation is.

#include "split/read/picture_reader.h"

#include "split/base/helper_thread.h"

#include <tiffio.h>
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace kantorel {
namespace {

// A strip larger than this is read row by row, where its coding allows.
constexpr uint64_t kLargestStrip = uint64_t{8} << 20;

// The most bytes of pixels one byte of each coding can stand for: none, of
// course, one; PackBits 128 from a run of two; LZW at most 4096 from a 9-bit
// code; Deflate 1032; the rest (JPEG, zstd, LZMA, CCITT, ...) more generously.
uint64_t BestRatio(uint16_t compression) {
  switch (compression) {
  case COMPRESSION_NONE:
    return 1;
  case COMPRESSION_PACKBITS:
    return 64;
  case COMPRESSION_LZW:
    return 4096;
  case COMPRESSION_ADOBE_DEFLATE:
  case COMPRESSION_DEFLATE:
    return 1032;
  default:
    return 65536;
  }
}

struct Client {
  fs::InputFile file;
  int64_t position = 0;
  char message[256] = {};
};

tmsize_t ReadProc(thandle_t handle, void* out, tmsize_t size) {
  auto* c = static_cast<Client*>(handle);
  try {
    const size_t got = c->file.readAt(out, static_cast<size_t>(size), c->position);
    c->position += static_cast<int64_t>(got);
    return static_cast<tmsize_t>(got);
  } catch (const std::system_error&) {
    return -1;
  }
}
tmsize_t WriteProc(thandle_t, void*, tmsize_t) {
  return -1;
}
toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* c = static_cast<Client*>(handle);
  int64_t base = 0;
  if (whence == SEEK_CUR)
    base = c->position;
  else if (whence == SEEK_END)
    base = c->file.size();
  c->position = base + static_cast<int64_t>(offset);
  return static_cast<toff_t>(c->position);
}
int CloseProc(thandle_t) {
  return 0;
}
toff_t SizeProc(thandle_t handle) {
  return static_cast<toff_t>(static_cast<Client*>(handle)->file.size());
}
int MapProc(thandle_t, void**, toff_t*) {
  return 0;
}
void UnmapProc(thandle_t, void*, toff_t) {}

// libtiff's errors are kept for the failure's text; its warnings (unknown
// tags and the like) change nothing in the pixels.
int OnError(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* c = static_cast<Client*>(user);
  std::vsnprintf(c->message, sizeof c->message, format, args);
  return 1;
}
int OnWarning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// A reading of the file through libtiff, with its own position and its own
// place for libtiff's error.
struct Handle {
  Client client;
  std::unique_ptr<TIFF, TiffCloser> tif;

  explicit Handle(fs::InputFile file) : client{std::move(file)} {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &client);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &client);
    tif.reset(TIFFClientOpenExt("picture", "r", &client, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                MapProc, UnmapProc, options));
    TIFFOpenOptionsFree(options);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// Where a band of rows (a strip, or a row of tiles) lies and how big it is.
struct Layout {
  int width = 0;
  int height = 0;
  uint32_t planes = 1;
  bool tiled = false;
  int bandRows = 1;
  uint32_t tileWidth = 0;
  uint32_t tileRows = 0;
  uint64_t tilesAcross = 0;
  uint64_t tileRowBytes = 0;
  uint64_t rowBytes = 0;  // of a row of one plane in the band

  size_t planeBytes() const { return static_cast<size_t>(rowBytes) * static_cast<size_t>(bandRows); }
  int bands() const { return (height + bandRows - 1) / bandRows; }
};

// Decodes part `part` of `parts` of band `band`, every plane of it, into
// `out`, which holds planeBytes() a plane: the whole strip, or a share of
// the row of tiles. `tile` is room for one tile. False, with libtiff's error
// in the handle, when the file's data is damaged.
bool DecodeBand(Handle& handle, const Layout& l, int band, uint8_t* out, std::vector<uint8_t>& tile,
                int part = 0, int parts = 1) {
  TIFF* tif = handle.tif.get();
  const int first = band * l.bandRows;
  const int rows = std::min(l.height - first, l.bandRows);
  const size_t planeBytes = l.planeBytes();
  if (!l.tiled) {
    const uint32_t stripsPerPlane = TIFFNumberOfStrips(tif) / l.planes;
    for (uint32_t p = 0; p < l.planes; ++p)
      if (TIFFReadEncodedStrip(tif, static_cast<uint32_t>(band) + p * stripsPerPlane, out + planeBytes * p,
                               static_cast<tmsize_t>(planeBytes)) < 0)
        return false;
    return true;
  }
  const size_t tileBytes = static_cast<size_t>(l.tileRowBytes) * l.tileRows;
  tile.resize(tileBytes);
  const uint64_t from = l.tilesAcross * static_cast<uint64_t>(part) / static_cast<uint64_t>(parts);
  const uint64_t to = l.tilesAcross * static_cast<uint64_t>(part + 1) / static_cast<uint64_t>(parts);
  for (uint32_t p = 0; p < l.planes; ++p)
    for (uint64_t t = from; t < to; ++t) {
      const uint32_t x = static_cast<uint32_t>(t * l.tileWidth);
      const uint32_t index =
          TIFFComputeTile(tif, x, static_cast<uint32_t>(first), 0, static_cast<uint16_t>(p));
      if (TIFFReadEncodedTile(tif, index, tile.data(), static_cast<tmsize_t>(tileBytes)) < 0)
        return false;
      for (int y = 0; y < rows; ++y)
        std::memcpy(out + planeBytes * p + l.rowBytes * static_cast<size_t>(y) + t * l.tileRowBytes,
                    tile.data() + l.tileRowBytes * static_cast<size_t>(y), l.tileRowBytes);
    }
  return true;
}

// Threads of the split's budget (up to two), each with its own reading of
// the file, decoding the bands after the one being read: decoding is most
// of a split's work, and bands are independent of each other. Strips are
// decoded one by each thread; a row of tiles, larger, by every thread and
// the reader's own, a share of its tiles each. The reader, asking for a band
// no thread has begun, decodes it itself, so that the decoding is shared
// with the work the reader's thread does besides (encoding, when the split
// has no other thread for it). At most two bands are in hand beside the one
// being read.
class BandsAhead {
public:
  BandsAhead(const fs::InputFile& file, const Layout& layout, ThreadBudget& threads) : layout_(layout) {
    for (int i = 0; i < kMostThreads; ++i) {
      auto handle = std::make_unique<Handle>(file.reopen());
      if (!handle->tif)
        break;
      Handle& own = *handle;
      handles_.push_back(std::move(handle));
      if (!helpers_[static_cast<size_t>(i)].start(threads, [this, &own](std::stop_token) { work(own); }))
        break;
      ++threads_;
    }
  }
  ~BandsAhead() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
  }
  BandsAhead(const BandsAhead&) = delete;
  BandsAhead& operator=(const BandsAhead&) = delete;

  // The threads decoding; none when the budget or the system gave none.
  int threads() const { return threads_; }

  // Band `band` (asked for in order), decoded; or libtiff's error. The band
  // read before is handed back, to be decoded into again: the buffers are
  // made once, never given back to the system and taken anew (which leaves
  // them held by the threads' memory arenas).
  std::variant<std::vector<uint8_t>, QString> take(int band, std::vector<uint8_t> before, Handle& caller) {
    std::unique_lock lock(mutex_);
    if (!started_) {
      started_ = true;
      parts_ = layout_.tiled ? static_cast<int>(std::min<uint64_t>(threads() + 1, layout_.tilesAcross)) : 1;
      inHand_ = layout_.tiled ? 1 : threads() + 1;
    }
    if (!before.empty())
      spare_.push_back(std::move(before));
    wanted_ = band;
    changed_.notify_all();
    // Rather than wait, the caller decodes a part of a band no thread has
    // begun, the band it waits for or one after it: decoding is shared out
    // as it goes.
    for (;;) {
      const auto found = bands_.find(band);
      if (found != bands_.end() && found->second.partsLeft == 0)
        break;
      if (nextJob_ / parts_ < layout_.bands() && nextJob_ / parts_ <= wanted_ + inHand_)
        runJob(lock, caller, callerTile_);
      else
        changed_.wait(lock);
    }
    Band& done = bands_[band];
    std::variant<std::vector<uint8_t>, QString> result;
    if (done.failure.isEmpty())
      result = std::move(done.pixels);
    else
      result = done.failure;
    bands_.erase(band);
    return result;
  }

private:
  static constexpr int kMostThreads = 2;

  struct Band {
    std::vector<uint8_t> pixels;
    int partsLeft = 0;
    QString failure;
  };

  // Claims the next part of a band, decodes it with `handle` and records how
  // it went; called and returns with the lock held.
  void runJob(std::unique_lock<std::mutex>& lock, Handle& handle, std::vector<uint8_t>& tile) {
    const int parts = parts_;
    const int band = nextJob_ / parts;
    const int part = nextJob_ % parts;
    ++nextJob_;
    uint8_t* out = nullptr;
    {
      Band& entry = bands_[band];
      if (part == 0) {
        entry.partsLeft = parts;
        if (!spare_.empty()) {
          entry.pixels = std::move(spare_.back());
          spare_.pop_back();
        }
        try {
          entry.pixels.resize(layout_.planeBytes() * layout_.planes);
        } catch (const std::bad_alloc&) {
          entry.failure = QStringLiteral("there is not enough memory to decode it");
        }
      }
      out = entry.pixels.data();
    }
    lock.unlock();
    handle.client.message[0] = 0;
    QString failure;
    if (out && !DecodeBand(handle, layout_, band, out, tile, part, parts))
      failure = QString::fromLocal8Bit(handle.client.message[0] ? handle.client.message
                                                                : "its pixel data cannot be read");
    lock.lock();
    Band& entry = bands_[band];
    if (!failure.isEmpty() && entry.failure.isEmpty())
      entry.failure = failure;
    --entry.partsLeft;
    changed_.notify_all();
  }

  void work(Handle& handle) {
    std::vector<uint8_t> tile;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] {
        return stopping_ ||
               (started_ && nextJob_ / parts_ < layout_.bands() && nextJob_ / parts_ <= wanted_ + inHand_);
      });
      if (stopping_)
        return;
      runJob(lock, handle, tile);
    }
  }

  const Layout layout_;
  int parts_ = 1;   // of a band, one for each thread that decodes it
  int inHand_ = 1;  // bands decoded beyond the one being read
  std::vector<std::unique_ptr<Handle>> handles_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, Band> bands_;  // begun and not yet taken
  std::vector<std::vector<uint8_t>> spare_;
  std::vector<uint8_t> callerTile_;
  int nextJob_ = 0;  // band * parts_ + part
  int wanted_ = 0;   // the band being read
  bool started_ = false;
  bool stopping_ = false;
  int threads_ = 0;
  std::array<HelperThread, kMostThreads> helpers_;  // last: stopped before what their work uses goes
};

enum class Colour { kGrey, kGreyInverted, kRgb, kPalette, kCmyk };

class TiffReader final : public PictureReader {
public:
  TiffReader(fs::InputFile file, const QByteArray& path, ThreadBudget& threads)
      : path_(path), main_(std::move(file)), threads_(threads) {
    if (!main_.tif)
      fail(QStringLiteral("its header is damaged"));
    TIFF* tif = main_.tif.get();
    uint32_t width = 0, height = 0;
    uint16_t photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT, compression = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) ||
        width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
      fail(QStringLiteral("it has no valid size"));
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits_);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples_);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
      photometric = samples_ >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
      // libjpeg turns these into RGB itself.
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      photometric = PHOTOMETRIC_RGB;
    }
    // The colour forms read, and the samples their colour takes.
    static constexpr struct {
      uint16_t photometric;
      Colour colour;
      int samples;
    } kForms[] = {{PHOTOMETRIC_MINISBLACK, Colour::kGrey, 1},
                  {PHOTOMETRIC_MINISWHITE, Colour::kGreyInverted, 1},
                  {PHOTOMETRIC_RGB, Colour::kRgb, 3},
                  {PHOTOMETRIC_PALETTE, Colour::kPalette, 1},
                  {PHOTOMETRIC_SEPARATED, Colour::kCmyk, 4}};
    const auto* form = std::find_if(std::begin(kForms), std::end(kForms),
                                    [&](const auto& f) { return f.photometric == photometric; });
    if (form == std::end(kForms))
      fail(QStringLiteral("its colour form (photometric interpretation %1) is not supported")
               .arg(photometric));
    colour_ = form->colour;
    const int colourSamples = form->samples;
    const bool depthFits =
        bits_ == 8 || bits_ == 16 ||
        ((bits_ == 1 || bits_ == 2 || bits_ == 4) &&
         (colour_ == Colour::kGrey || colour_ == Colour::kGreyInverted || colour_ == Colour::kPalette) &&
         samples_ == 1);
    // Samples of no stated format (SampleFormat 4) are read as unsigned, as
    // the unsigned ones they are in practice.
    if (!depthFits || (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID) ||
        samples_ < colourSamples)
      fail(QStringLiteral("its samples (%1 of %2 bits) are not supported").arg(samples_).arg(bits_));
    if (colour_ == Colour::kPalette) {
      uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
      if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b))
        fail(QStringLiteral("it has no palette"));
      readPalette(r, g, b);
    }
    // The first extra sample is the opacity when it says so.
    uint16_t extraCount = 0;
    uint16_t* extraKinds = nullptr;
    if (samples_ > colourSamples && TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) &&
        extraCount > 0 && extraKinds[0] != EXTRASAMPLE_UNSPECIFIED) {
      alphaSample_ = colourSamples;
      premultiplied_ = extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    orientation_ = orientation;
    planes_ = planar == PLANARCONFIG_SEPARATE ? samples_ : 1;
    width_ = static_cast<int>(width);
    height_ = static_cast<int>(height);
    opacity_ = alphaSample_ >= 0;
    planSections(compression);
  }

  // Bands of a picture this large are decoded ahead, on threads of the budget.
  static constexpr uint64_t kDecodedAhead = uint64_t{16} << 20;

protected:
  void decodeRows(uint8_t* first, size_t stride, int count) override {
    for (int i = 0; i < count; ++i, ++next_) {
      if (next_ >= bandEnd_)
        readBand();
      convertRow(next_ - bandStart_, first + stride * static_cast<size_t>(i));
    }
  }

private:
  [[noreturn]] void fail(const QString& reason) const {
    const char* message = main_.client.message;
    ThrowLoadFailure(
        path_, message[0] ? reason + QStringLiteral(" (") + QString::fromLocal8Bit(message) + u')' : reason);
  }
  [[noreturn]] void damaged() const {
    const char* message = main_.client.message;
    ThrowDamagedPicture(path_, message[0] ? QString::fromLocal8Bit(message)
                                          : QStringLiteral("its pixel data cannot be read"));
  }

  // Old writers stored 8-bit palettes where 16-bit ones belong.
  void readPalette(const uint16_t* r, const uint16_t* g, const uint16_t* b) {
    const size_t entries = size_t{1} << bits_;
    bool eightBit = true;
    for (size_t i = 0; i < entries; ++i)
      eightBit = eightBit && r[i] < 256 && g[i] < 256 && b[i] < 256;
    palette_.resize(entries);
    for (size_t i = 0; i < entries; ++i) {
      const auto eight = [eightBit](uint16_t v) { return static_cast<uint8_t>(eightBit ? v : v >> 8); };
      palette_[i] = {eight(r[i]), eight(g[i]), eight(b[i])};
    }
  }

  // Where the rows come from: how many rows a band (a strip or a row of
  // tiles) holds, and whether the file can hold what its header claims.
  void planSections(uint16_t compression) {
    TIFF* tif = main_.tif.get();
    Layout& l = layout_;
    l.width = width_;
    l.height = height_;
    l.planes = planes_;
    l.tiled = TIFFIsTiled(tif);
    const uint64_t pixelBits = uint64_t{bits_} * (planes_ > 1 ? 1 : samples_);
    uint64_t decoded = 0;
    if (l.tiled) {
      uint32_t tileWidth = 0, tileLength = 0;
      TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
      TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
      if (tileWidth == 0 || tileLength == 0)
        fail(QStringLiteral("its tiles have no size"));
      // Tiles are laid side by side a byte at a time; TIFF has their width
      // a multiple of 16, so that none ends inside a byte.
      if (tileWidth * pixelBits % 8 != 0)
        fail(QStringLiteral("its tiles end inside a byte"));
      l.tileWidth = tileWidth;
      l.tileRows = tileLength;
      l.bandRows = static_cast<int>(std::min<uint32_t>(tileLength, static_cast<uint32_t>(height_)));
      l.tilesAcross = (static_cast<uint64_t>(width_) + tileWidth - 1) / tileWidth;
      const uint64_t tilesDown = (static_cast<uint64_t>(height_) + tileLength - 1) / tileLength;
      l.tileRowBytes = (tileWidth * pixelBits + 7) / 8;
      decoded = l.tilesAcross * tilesDown * planes_ * l.tileRowBytes * tileLength;
      l.rowBytes = (l.tilesAcross * tileWidth * pixelBits + 7) / 8;
    } else {
      uint32_t rowsPerStrip = 0;
      TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
      l.bandRows = static_cast<int>(std::clamp<uint32_t>(rowsPerStrip, 1, static_cast<uint32_t>(height_)));
      l.rowBytes = (static_cast<uint64_t>(width_) * pixelBits + 7) / 8;
      decoded = static_cast<uint64_t>(height_) * planes_ * l.rowBytes;
    }
    // Each strip or tile must lie in the file, and all of them together be
    // enough for the pixels at the coding's best.
    const uint32_t sections = l.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const uint64_t fileSize = static_cast<uint64_t>(main_.client.file.size());
    unsigned __int128 capacity = 1024;  // headers of the coded data
    for (uint32_t s = 0; s < sections; ++s) {
      int error = 0;
      const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, s, &error);
      const uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, s, &error);
      if (error || offset > fileSize || bytes > fileSize - offset)
        fail(QStringLiteral("the file is cut short: its pixel data lies beyond its end"));
      capacity += static_cast<unsigned __int128>(bytes) * BestRatio(compression);
    }
    if (capacity < decoded)
      fail(QStringLiteral("the file is too short to hold a picture of %1 × %2 pixels")
               .arg(width_)
               .arg(height_));
    // A strip of the whole picture is read row by row where libtiff can.
    byRow_ = !l.tiled && planes_ == 1 && static_cast<uint64_t>(l.bandRows) * l.rowBytes > kLargestStrip &&
             (compression == COMPRESSION_NONE || compression == COMPRESSION_LZW ||
              compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE ||
              compression == COMPRESSION_PACKBITS);
    if (byRow_)
      l.bandRows = 1;
  }

  // Reads the band holding row next_, every plane of it, into band_.
  void readBand() {
    const Layout& l = layout_;
    const int band = next_ / l.bandRows;
    bandStart_ = band * l.bandRows;
    bandEnd_ = std::min(height_, bandStart_ + l.bandRows);
    if (byRow_) {
      band_.resize(l.planeBytes());
      if (TIFFReadScanline(main_.tif.get(), band_.data(), static_cast<uint32_t>(bandStart_), 0) < 0)
        damaged();
      return;
    }
    if (!ahead_ && band == 0 && l.bands() >= 4 && l.planeBytes() * l.planes * l.bands() >= kDecodedAhead) {
      try {
        ahead_ = std::make_unique<BandsAhead>(main_.client.file, l, threads_);
      } catch (const std::system_error&) {
        // The file cannot be read again: read on this thread alone, then.
      }
      if (ahead_ && ahead_->threads() == 0)
        ahead_.reset();
    }
    if (ahead_) {
      auto decoded = ahead_->take(band, std::move(band_), main_);
      if (auto* failure = std::get_if<QString>(&decoded))
        ThrowDamagedPicture(path_, *failure);
      band_ = std::move(std::get<std::vector<uint8_t>>(decoded));
      return;
    }
    band_.resize(l.planeBytes() * l.planes);
    if (!DecodeBand(main_, l, band, band_.data(), tile_))
      damaged();
  }

  // Sample k of pixel x in the band's row y, at its own depth.
  unsigned sample(int y, uint32_t x, int k) const {
    const size_t planeBytes = layout_.planeBytes();
    const uint8_t* row = band_.data() + layout_.rowBytes * static_cast<size_t>(y);
    size_t index = static_cast<size_t>(x) * samples_ + static_cast<size_t>(k);
    if (planes_ > 1) {
      row += planeBytes * static_cast<size_t>(k);
      index = x;
    }
    if (bits_ == 8)
      return row[index];
    if (bits_ == 16) {
      uint16_t v;
      std::memcpy(&v, row + index * 2, 2);  // libtiff hands them over in the machine's order
      return v;
    }
    const int perByte = 8 / bits_;
    return (row[index / perByte] >> ((perByte - 1 - static_cast<int>(index % perByte)) * bits_)) &
           ((1u << bits_) - 1);
  }
  uint8_t eight(unsigned v) const {
    if (bits_ == 16)
      return static_cast<uint8_t>((v * 255 + 32895) >> 16);
    return bits_ == 8 ? static_cast<uint8_t>(v) : static_cast<uint8_t>(v * 255 / ((1u << bits_) - 1));
  }

  void convertRow(int y, uint8_t* out) const {
    const uint8_t* row = band_.data() + layout_.rowBytes * static_cast<size_t>(y);
    // The common forms, 8-bit samples side by side, go straight through.
    if (bits_ == 8 && planes_ == 1 && alphaSample_ < 0 && colour_ == Colour::kRgb && samples_ == 3) {
      SwapRedAndBlue(row, out, width_);
      return;
    }
    if (bits_ == 8 && planes_ == 1 && alphaSample_ < 0 && colour_ == Colour::kRgb) {
      for (int x = 0; x < width_; ++x, row += samples_, out += 3) {
        out[0] = row[2];
        out[1] = row[1];
        out[2] = row[0];
      }
      return;
    }
    if (bits_ == 8 && planes_ == 1 && alphaSample_ < 0 && colour_ == Colour::kGrey) {
      for (int x = 0; x < width_; ++x, row += samples_, out += 3)
        std::memset(out, row[0], 3);
      return;
    }
    for (int x = 0; x < width_; ++x, out += channels_) {
      const uint32_t ux = static_cast<uint32_t>(x);
      uint8_t r = 0, g = 0, b = 0;
      switch (colour_) {
      case Colour::kGrey:
        r = g = b = eight(sample(y, ux, 0));
        break;
      case Colour::kGreyInverted:
        r = g = b = static_cast<uint8_t>(255 - eight(sample(y, ux, 0)));
        break;
      case Colour::kRgb:
        r = eight(sample(y, ux, 0));
        g = eight(sample(y, ux, 1));
        b = eight(sample(y, ux, 2));
        break;
      case Colour::kPalette: {
        const auto& entry = palette_[sample(y, ux, 0)];
        r = entry[0];
        g = entry[1];
        b = entry[2];
        break;
      }
      case Colour::kCmyk: {
        const unsigned k = 255u - eight(sample(y, ux, 3));
        r = static_cast<uint8_t>(((255u - eight(sample(y, ux, 0))) * k + 127) / 255);
        g = static_cast<uint8_t>(((255u - eight(sample(y, ux, 1))) * k + 127) / 255);
        b = static_cast<uint8_t>(((255u - eight(sample(y, ux, 2))) * k + 127) / 255);
        break;
      }
      }
      if (alphaSample_ < 0) {
        out[0] = b;
        out[1] = g;
        out[2] = r;
        continue;
      }
      PutPixel(out, channels_, b, g, r, eight(sample(y, ux, alphaSample_)), premultiplied_);
    }
  }

  QByteArray path_;
  Handle main_;
  uint16_t bits_ = 1;
  uint16_t samples_ = 1;
  uint32_t planes_ = 1;
  Colour colour_ = Colour::kGrey;
  std::vector<std::array<uint8_t, 3>> palette_;
  int alphaSample_ = -1;
  bool premultiplied_ = false;
  Layout layout_;
  bool byRow_ = false;
  int bandStart_ = 0;
  int bandEnd_ = 0;
  std::vector<uint8_t> band_;
  std::vector<uint8_t> tile_;
  ThreadBudget& threads_;
  std::unique_ptr<BandsAhead> ahead_;  // decoding ahead, for large pictures
  int next_ = 0;
};

}  // namespace

const OpenReader kOpenTiff = OpenAs<TiffReader>;

}  // namespace kantorel
