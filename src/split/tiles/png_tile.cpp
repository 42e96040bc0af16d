// PNG tiles, written for speed: every row gets the same filter, chosen once
// for photographs, and the data is deflated by ISA-L's igzip at its fastest
// level that still looks for matches. Adaptive filtering and slow deflate levels would
// gain a few percent of size for many times the time.

#include "common/failure.h"
#include "split/tiles/commit_tile.h"
#include "split/tiles/encoders.h"

#include <QtEndian>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kantorel {
namespace {

constexpr uint8_t kPaeth = 4;
constexpr size_t kInputBuffer = size_t{1} << 17;   // filtered rows gathered before deflating
constexpr size_t kOutputBuffer = size_t{1} << 16;  // an IDAT chunk

// The PNG predictor: of the pixel to the left (a), above (b) and above left
// (c), the one nearest to a + b - c. Written without branches, so that the
// compiler makes the loop wide.
inline uint8_t Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  const int ab = pa <= pb ? a : b;
  const int pab = pa <= pb ? pa : pb;
  return static_cast<uint8_t>(pab <= pc ? ab : c);
}

// Deflates a stream into zlib format; what comes out is handed on through
// `sink` a buffer at a time.
class Deflater {
public:
  Deflater() {
    isal_deflate_init(&stream_);
    levelBuffer_.resize(ISAL_DEF_LVL1_DEFAULT);
    stream_.level = 1;
    stream_.level_buf = levelBuffer_.data();
    stream_.level_buf_size = static_cast<uint32_t>(levelBuffer_.size());
    stream_.gzip_flag = IGZIP_ZLIB;
    stream_.flush = NO_FLUSH;
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  template <class Sink>
  void deflate(const uint8_t* data, size_t size, bool last, uint8_t* out, size_t outSize, Sink&& sink) {
    stream_.next_in = const_cast<uint8_t*>(data);
    stream_.avail_in = static_cast<uint32_t>(size);
    stream_.end_of_stream = last ? 1 : 0;
    do {
      stream_.next_out = out;
      stream_.avail_out = static_cast<uint32_t>(outSize);
      if (isal_deflate(&stream_) != COMP_OK)
        ThrowEncoderFailure(gdiplus_status::kInvalidParameter, QStringLiteral("the deflate stream broke"));
      sink(out, outSize - stream_.avail_out);
    } while (stream_.avail_in > 0 || stream_.avail_out == 0 ||
             (last && stream_.internal_state.state != ZSTATE_END));
  }

private:
  isal_zstream stream_{};
  std::vector<uint8_t> levelBuffer_;
};

// The chunks' CRC-32, the one zlib computes; ISA-L's is several times
// faster.
uint32_t Crc(uint32_t crc, const uint8_t* data, size_t size) {
  return crc32_gzip_refl(crc, data, size);
}

class PngTile final : public TileEncoder {
public:
  PngTile(const TileTarget& target, int width, int height, int channels)
      : name_(target.name),
        file_(OpenEncoderOutput(target)),
        width_(width),
        channels_(channels),
        rowBytes_(static_cast<size_t>(width) * static_cast<size_t>(channels)) {
    previous_.assign(rowBytes_, 0);
    row_.resize(rowBytes_);
    input_.reserve(kInputBuffer + rowBytes_ + 1);
    output_.resize(kOutputBuffer);
    uint8_t header[13];
    qToBigEndian(static_cast<uint32_t>(width), header);
    qToBigEndian(static_cast<uint32_t>(height), header + 4);
    header[8] = 8;                      // bits a channel
    header[9] = channels == 4 ? 6 : 2;  // RGBA or RGB
    header[10] = 0;                     // deflate
    header[11] = 0;                     // the five filters
    header[12] = 0;                     // not interlaced
    write("\x89PNG\r\n\x1a\n", 8);
    chunk("IHDR", header, sizeof header);
  }

  void writeRows(const uint8_t* first, size_t stride, int count) override {
    for (int i = 0; i < count; ++i) {
      toRgb(first + stride * static_cast<size_t>(i));
      const size_t at = input_.size();
      input_.resize(at + 1 + rowBytes_);
      filter(input_.data() + at);
      row_.swap(previous_);
      if (input_.size() >= kInputBuffer)
        deflate(false);
    }
  }

  void finish() override {
    deflate(true);
    chunk("IEND", nullptr, 0);
    CommitTile(*file_, name_);
  }

private:
  void toRgb(const uint8_t* in) {
    uint8_t* out = row_.data();
    if (channels_ == 4) {
      for (int x = 0; x < width_; ++x, in += 4, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = in[3];
      }
    } else {
      for (int x = 0; x < width_; ++x, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
    }
  }

  // Paeth, the filter that serves photographs best on its own; the first
  // row's "above" is zeros, as PNG has it.
  void filter(uint8_t* out) const {
    const uint8_t* row = row_.data();
    const uint8_t* above = previous_.data();
    const auto bpp = static_cast<size_t>(channels_);
    *out++ = kPaeth;
    for (size_t i = 0; i < bpp; ++i)
      out[i] = static_cast<uint8_t>(row[i] - Paeth(0, above[i], 0));
    size_t i = bpp;
#ifdef __SSE2__
    // Eight bytes at a time, widened to 16 bits.
    const __m128i zero = _mm_setzero_si128();
    const auto load = [&](const uint8_t* p) {
      return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    };
    const auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    const auto pick = [](__m128i mask, __m128i ifSet, __m128i ifClear) {
      return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
    };
    for (; i + 8 <= rowBytes_; i += 8) {
      const __m128i a = load(row + i - bpp);
      const __m128i b = load(above + i);
      const __m128i c = load(above + i - bpp);
      const __m128i bc = _mm_sub_epi16(b, c);
      const __m128i ac = _mm_sub_epi16(a, c);
      const __m128i pa = abs16(bc);
      const __m128i pb = abs16(ac);
      const __m128i pc = abs16(_mm_add_epi16(bc, ac));
      const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
      const __m128i predicted = pick(notA, pick(_mm_cmpgt_epi16(pb, pc), c, b), a);
      const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + i));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i),
                       _mm_sub_epi8(x, _mm_packus_epi16(predicted, predicted)));
    }
#endif
    for (; i < rowBytes_; ++i)
      out[i] = static_cast<uint8_t>(row[i] - Paeth(row[i - bpp], above[i], above[i - bpp]));
  }

  void deflate(bool last) {
    deflater_.deflate(input_.data(), input_.size(), last, output_.data(), output_.size(),
                      [this](const uint8_t* data, size_t size) {
                        if (size > 0)
                          chunk("IDAT", data, size);
                      });
    input_.clear();
  }

  void chunk(const char* type, const uint8_t* data, size_t size) {
    uint8_t head[8];
    qToBigEndian(static_cast<uint32_t>(size), head);
    std::memcpy(head + 4, type, 4);
    uint32_t crc = Crc(0, head + 4, 4);
    if (size > 0)
      crc = Crc(crc, data, size);
    uint8_t tail[4];
    qToBigEndian(static_cast<uint32_t>(crc), tail);
    write(head, sizeof head);
    if (size > 0)
      write(data, size);
    write(tail, sizeof tail);
  }

  void write(const void* data, size_t size) {
    try {
      file_->write(data, size);
    } catch (...) {
      RethrowAsEncoderFailure(name_);
    }
  }

  QByteArray name_;
  std::unique_ptr<TileOutput> file_;
  int width_;
  int channels_;
  size_t rowBytes_;
  std::vector<uint8_t> row_;       // the row being filtered, R, G, B (, A)
  std::vector<uint8_t> previous_;  // the row above it
  std::vector<uint8_t> input_;     // filtered rows waiting for deflate
  std::vector<uint8_t> output_;
  Deflater deflater_;
};

}  // namespace

std::unique_ptr<TileEncoder> OpenPngTile(const TileTarget& target, int width, int height, int channels) {
  return MakeTile<PngTile>(target, width, height, channels);
}

}  // namespace kantorel
