// JPEG tiles made of a picture's own quantized blocks (see
// read/block_picture.h for how the blocks are read): each tile's blocks are
// Huffman-coded anew with the picture's quantization tables and, where they
// serve, its own Huffman tables.

#include "common/failure.h"
#include "split/base/block_coding.h"
#include "split/tiles/commit_tile.h"
#include "split/tiles/encoders.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <QByteArray>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

namespace kantorel {
namespace {

using JCOEF = int16_t;                 // as libjpeg stores a coefficient
constexpr size_t kMaxComponents = 10;  // libjpeg's MAX_COMPONENTS

// ----------------------------------------------------------- writing ----

constexpr size_t kCodedBuffer = 1 << 15;
// The most bytes one block can take (64 codes of up to 27 bits), and the
// eight a code writes at once.
constexpr size_t kBlockRoom = 256;

// For each byte of a mask of a block's coefficients in natural order, the
// same coefficients as a mask in zigzag order.
const std::array<std::array<uint64_t, 256>, 8>& ZigzagMasks() {
  static const auto masks = [] {
    std::array<uint8_t, kCoefficients> zigzagOf{};
    for (size_t k = 0; k < kCoefficients; ++k)
      zigzagOf[kNatural[k]] = static_cast<uint8_t>(k);
    std::array<std::array<uint64_t, 256>, 8> made{};
    for (size_t byte = 0; byte < 8; ++byte)
      for (size_t value = 0; value < 256; ++value)
        for (size_t bit = 0; bit < 8; ++bit)
          if (value >> bit & 1)
            made[byte][value] |= uint64_t{1} << zigzagOf[byte * 8 + bit];
    return made;
  }();
  return masks;
}

// A mask of the block's AC coefficients that are not 0, bit k standing for
// zigzag position k: found in natural order eight at a time, then reordered
// a byte at a time.
inline uint64_t NonzeroAc(const JCOEF* block) {
  uint64_t natural = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  uint64_t zeros = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i low =
        _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block) + 2 * i), zero);
    const __m128i high =
        _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block) + 2 * i + 1), zero);
    zeros |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)))} << (16 * i);
  }
  natural = ~zeros;
#else
  for (size_t n = 0; n < kCoefficients; ++n)
    natural |= uint64_t{block[n] != 0} << n;
#endif
  natural &= ~uint64_t{1};  // not the DC coefficient
  const auto& masks = ZigzagMasks();
  uint64_t zigzag = 0;
  for (size_t byte = 0; byte < 8; ++byte)
    zigzag |= masks[byte][natural >> (8 * byte) & 0xFF];
  return zigzag;
}

// Coded bits on their way out: the low `count` bits of `held` (fewer than
// eight between codes), and where the next whole byte goes.
struct Bits {
  uint64_t held;
  int count;
  uint8_t* at;
};

// Appends a code of up to 32 bits. Without a branch: the pending bits are
// written out as eight bytes every time, and only the whole ones kept.
inline void PutBits(Bits& bits, uint64_t code, int size) {
  bits.held = bits.held << size | code;
  bits.count += size;  // at least 1: every code has a bit
  const uint64_t word = __builtin_bswap64(bits.held << (64 - bits.count));
  std::memcpy(bits.at, &word, 8);
  bits.at += bits.count >> 3;
  bits.count &= 7;
}

// The symbol (run, size of the value) and the value's bits, as one code.
inline void PutValue(Bits& bits, const BlockCoding::HuffmanTable& table, int run, int value, int most) {
  const unsigned magnitude = static_cast<unsigned>(value < 0 ? -value : value);
  const int size = magnitude == 0 ? 0 : 32 - __builtin_clz(magnitude);
  const uint32_t code = table.codes[static_cast<size_t>(run << 4 | size)];
  if (size > most || code == 0)
    ThrowEncoderFailure(gdiplus_status::kInvalidParameter,
                        QStringLiteral("the picture's Huffman tables cannot code one of its blocks"));
  const uint32_t valueBits = static_cast<uint32_t>(value < 0 ? value - 1 : value) & ((1u << size) - 1);
  PutBits(bits, uint64_t{code & 0xFFFF} << size | valueBits, static_cast<int>(code >> 16) + size);
}

// DC: the difference from the last block of the component; AC: each
// coefficient that is not 0, with the run of 0s before it.
inline void CodeBlock(Bits& bits, const JCOEF* block, int& lastDc, const BlockCoding::HuffmanTable& dc,
                      const BlockCoding::HuffmanTable& ac) {
  const int difference = block[0] - lastDc;
  lastDc = block[0];
  PutValue(bits, dc, 0, difference, 11);
  uint64_t nonzero = NonzeroAc(block);
  int last = 0;
  while (nonzero != 0) {
    const int k = __builtin_ctzll(nonzero);
    nonzero &= nonzero - 1;
    int run = k - last - 1;
    last = k;
    for (; run > 15; run -= 16)
      PutValue(bits, ac, 15, 0, 10);  // sixteen 0s
    PutValue(bits, ac, run, block[kNatural[static_cast<size_t>(k)]], 10);
  }
  if (last != kCoefficients - 1)
    PutValue(bits, ac, 0, 0, 10);  // the rest are 0s
}

class BlockTile final : public TileEncoder {
public:
  BlockTile(const TileTarget& target, int width, int height, const BlockCoding& coding)
      : name_(target.name),
        file_(OpenEncoderOutput(target)),
        coding_(coding),
        unitColumns_((width + coding.unit.width - 1) / coding.unit.width),
        coded_(new uint8_t[kCodedBuffer + kBlockRoom]) {
    writeHeaders(width, height);
  }

  void writeRows(const uint8_t* first, size_t stride, int count) override {
    // The bits in flight are held in locals while blocks are coded, where
    // the compiler keeps them in registers.
    Bits bits{held_, count_, coded_.get() + at_};
    for (int i = 0; i < count; ++i) {
      const auto* block = reinterpret_cast<const JCOEF*>(first + stride * static_cast<size_t>(i));
      for (int u = 0; u < unitColumns_; ++u) {
        for (size_t c = 0; c < coding_.components.size(); ++c) {
          const BlockCoding::Component& component = coding_.components[c];
          const BlockCoding::HuffmanTable& dc = coding_.dcTables[static_cast<size_t>(component.dc)];
          const BlockCoding::HuffmanTable& ac = coding_.acTables[static_cast<size_t>(component.ac)];
          for (int b = 0; b < component.h * component.v; ++b, block += kCoefficients) {
            if (bits.at > coded_.get() + kCodedBuffer) {
              at_ = static_cast<size_t>(bits.at - coded_.get());
              flushCoded();
              bits.at = coded_.get();
            }
            CodeBlock(bits, block, lastDc_[c], dc, ac);
          }
        }
      }
    }
    held_ = bits.held;
    count_ = bits.count;
    at_ = static_cast<size_t>(bits.at - coded_.get());
  }

  void finish() override {
    // The last bits, padded with ones to a whole byte.
    if (count_ > 0) {
      Bits bits{held_, count_, coded_.get() + at_};
      const int pad = 8 - count_;
      PutBits(bits, (uint64_t{1} << pad) - 1, pad);
      at_ = static_cast<size_t>(bits.at - coded_.get());
    }
    flushCoded();
    write(QByteArray("\xff\xd9", 2));  // end of image
    CommitTile(*file_, name_);
  }

private:
  // Coded data goes out with a 0 after every 0xFF byte, so that none reads
  // as a marker; such bytes are rare, and looked for a buffer at a time.
  void flushCoded() {
    const uint8_t* from = coded_.get();
    const uint8_t* end = from + at_;
    QByteArray out;
    out.reserve(static_cast<qsizetype>(at_) + 64);
    while (from < end) {
      const auto* ff = static_cast<const uint8_t*>(std::memchr(from, 0xFF, static_cast<size_t>(end - from)));
      const uint8_t* upTo = ff ? ff + 1 : end;
      out.append(reinterpret_cast<const char*>(from), upTo - from);
      if (ff)
        out.append('\0');
      from = upTo;
    }
    write(out);
    at_ = 0;
  }

  void write(const QByteArray& bytes) {
    try {
      file_->write(bytes.constData(), static_cast<size_t>(bytes.size()));
    } catch (...) {
      RethrowAsEncoderFailure(name_);
    }
  }

  void writeHeaders(int width, int height) {
    QByteArray h;
    const auto byte = [&](int value) { h += static_cast<char>(value); };
    const auto marker = [&](int code) {
      byte(0xFF);
      byte(code);
    };
    const auto put16 = [&](int value) {
      byte(value >> 8);
      byte(value & 0xFF);
    };
    marker(0xD8);
    if (coding_.jfif) {
      marker(0xE0);
      put16(16);
      h += QByteArray("JFIF", 5);
      h += QByteArray(reinterpret_cast<const char*>(coding_.jfifFields.data()), 7);
      put16(0);  // no thumbnail
    }
    if (coding_.adobe) {
      marker(0xEE);
      put16(14);
      h += "Adobe";
      put16(100);  // version
      put16(0);    // flags
      put16(0);
      byte(coding_.adobeTransform);
    }
    bool extended = false;  // 16-bit quantization or more than two tables of a kind
    for (size_t slot = 0; slot < 4; ++slot) {
      if (!coding_.quantUsed[slot])
        continue;
      const auto& table = coding_.quant[slot];
      const bool sixteen = std::any_of(table.begin(), table.end(), [](uint16_t q) { return q > 255; });
      extended = extended || sixteen;
      marker(0xDB);
      put16(2 + 1 + (sixteen ? 128 : 64));
      byte((sixteen ? 0x10 : 0) | static_cast<int>(slot));
      for (size_t k = 0; k < kCoefficients; ++k) {
        if (sixteen)
          byte(table[kNatural[k]] >> 8);
        byte(table[kNatural[k]] & 0xFF);
      }
    }
    extended = extended || coding_.dcTables.size() > 2 || coding_.acTables.size() > 2;
    marker(extended ? 0xC1 : 0xC0);
    put16(8 + 3 * static_cast<int>(coding_.components.size()));
    byte(8);
    put16(height);
    put16(width);
    byte(static_cast<int>(coding_.components.size()));
    for (const auto& component : coding_.components) {
      byte(component.id);
      byte(component.h << 4 | component.v);
      byte(component.quant);
    }
    const auto putTables = [&](const std::vector<BlockCoding::HuffmanTable>& tables, int kind) {
      for (size_t i = 0; i < tables.size(); ++i) {
        marker(0xC4);
        put16(2 + 1 + 16 + static_cast<int>(tables[i].values.size()));
        byte(kind << 4 | static_cast<int>(i));
        for (size_t k = 1; k <= 16; ++k)
          byte(tables[i].bits[k]);
        for (const uint8_t value : tables[i].values)
          byte(value);
      }
    };
    putTables(coding_.dcTables, 0);
    putTables(coding_.acTables, 1);
    marker(0xDA);
    put16(6 + 2 * static_cast<int>(coding_.components.size()));
    byte(static_cast<int>(coding_.components.size()));
    for (const auto& component : coding_.components) {
      byte(component.id);
      byte(component.dc << 4 | component.ac);
    }
    byte(0);  // spectral selection 0..63
    byte(63);
    byte(0);  // no successive approximation
    write(h);
  }

  QByteArray name_;
  std::unique_ptr<TileOutput> file_;
  const BlockCoding& coding_;
  int unitColumns_;
  std::unique_ptr<uint8_t[]> coded_;  // coded bytes, before the 0s after 0xFF bytes
  size_t at_ = 0;
  uint64_t held_ = 0;  // see Bits
  int count_ = 0;
  std::array<int, kMaxComponents> lastDc_{};
};

}  // namespace

std::unique_ptr<TileEncoder> OpenBlockTile(const TileTarget& target, int width, int height,
                                           const BlockCoding& coding) {
  return MakeTile<BlockTile>(target, width, height, coding);
}

}  // namespace kantorel
