#include "split/read/png_filters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__) && defined(__x86_64__)
#define KANTOREL_SSE2 1
#include <emmintrin.h>
#endif

namespace kantorel::png {
namespace {

inline uint8_t PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

void UnfilterInTurn(int filter, uint8_t* row, const uint8_t* prior, size_t size, size_t step) {
  if (filter == 1) {
    for (size_t i = step; i < size; ++i)
      row[i] = static_cast<uint8_t>(row[i] + row[i - step]);
  } else if (filter == 3) {
    for (size_t i = 0; i < std::min(step, size); ++i)
      row[i] = static_cast<uint8_t>(row[i] + (prior[i] >> 1));
    for (size_t i = step; i < size; ++i)
      row[i] = static_cast<uint8_t>(row[i] + ((row[i - step] + prior[i]) >> 1));
  } else {
    for (size_t i = 0; i < std::min(step, size); ++i)
      row[i] = static_cast<uint8_t>(row[i] + prior[i]);
    for (size_t i = step; i < size; ++i)
      row[i] = static_cast<uint8_t>(row[i] + PaethPredictor(row[i - step], prior[i], prior[i - step]));
  }
}

#if KANTOREL_SSE2
// A pixel of 3, 4, 6 or 8 bytes in the low bytes of a word of 4 or 8, loaded
// and stored whole: straight from memory into a register, no byte at a time.
// The bytes of the word past the pixel are the next pixel's (or those after
// the row), and are stored back as they were loaded. Each pixel is loaded
// before the one to its left is stored: a load that overlapped the store
// just made would wait for it.
template <int kBytes>
struct Pixels {
  using Word = std::conditional_t<(kBytes <= 4), uint32_t, uint64_t>;
  static constexpr Word kMask = kBytes == sizeof(Word) ? ~Word{0} : (Word{1} << (8 * kBytes)) - 1;

  static Word Load(const uint8_t* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
  }
  static __m128i Vector(Word w) {
    if constexpr (sizeof(Word) == 4)
      return _mm_cvtsi32_si128(static_cast<int>(w));
    else
      return _mm_cvtsi64_si128(static_cast<long long>(w));
  }
  static Word ToWord(__m128i v) {
    if constexpr (sizeof(Word) == 4)
      return static_cast<Word>(_mm_cvtsi128_si32(v));
    else
      return static_cast<Word>(_mm_cvtsi128_si64(v));
  }
  static void Store(uint8_t* p, __m128i v, Word loaded) {
    const Word w = (ToWord(v) & kMask) | (loaded & ~kMask);
    std::memcpy(p, &w, sizeof w);
  }
};

// Each pixel is its filtered bytes plus what `predict` makes of the pixel
// to its left (a) and the one above (b), both unfiltered.
template <int kBytes, class Predict>
void UnfilterEach(uint8_t* row, const uint8_t* prior, size_t size, Predict predict) {
  using P = Pixels<kBytes>;
  __m128i a = _mm_setzero_si128();
  typename P::Word x = P::Load(row);
  for (size_t i = 0; i < size; i += kBytes) {
    const typename P::Word next = P::Load(row + i + kBytes);
    a = _mm_add_epi8(P::Vector(x), predict(a, P::Vector(P::Load(prior + i))));
    P::Store(row + i, a, x);
    x = next;
  }
}

// Sub and Average work on bytes; Paeth, whose distances need nine bits, on
// 16-bit lanes.
template <int kBytes>
void UnfilterPixels(int filter, uint8_t* row, const uint8_t* prior, size_t size) {
  if (filter == 1) {
    UnfilterEach<kBytes>(row, prior, size, [](__m128i a, __m128i) { return a; });
  } else if (filter == 3) {
    // (a + b) >> 1: the rounded-up mean, less the bit it rounded up by.
    const __m128i one = _mm_set1_epi8(1);
    UnfilterEach<kBytes>(row, prior, size, [one](__m128i a, __m128i b) {
      return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    });
  } else {
    const __m128i zero = _mm_setzero_si128();
    __m128i c = zero;  // the pixel above the one to the left, in 16-bit lanes
    UnfilterEach<kBytes>(row, prior, size, [zero, &c](__m128i a8, __m128i b8) {
      const __m128i a = _mm_unpacklo_epi8(a8, zero);
      const __m128i b = _mm_unpacklo_epi8(b8, zero);
      const __m128i bc = _mm_sub_epi16(b, c);
      const __m128i ac = _mm_sub_epi16(a, c);
      const __m128i abc = _mm_add_epi16(bc, ac);
      const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
      const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
      const __m128i pc = _mm_max_epi16(abc, _mm_sub_epi16(zero, abc));
      const __m128i least = _mm_min_epi16(pa, _mm_min_epi16(pb, pc));
      const __m128i takeA = _mm_cmpeq_epi16(pa, least);
      const __m128i takeB = _mm_cmpeq_epi16(pb, least);
      const __m128i bOrC = _mm_or_si128(_mm_and_si128(takeB, b), _mm_andnot_si128(takeB, c));
      c = b;
      const __m128i predicted = _mm_or_si128(_mm_and_si128(takeA, a), _mm_andnot_si128(takeA, bOrC));
      return _mm_packus_epi16(predicted, predicted);
    });
  }
}

void UnfilterUp(uint8_t* row, const uint8_t* prior, size_t size) {
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(x, b));
  }
  for (; i < size; ++i)
    row[i] = static_cast<uint8_t>(row[i] + prior[i]);
}
#else
void UnfilterUp(uint8_t* row, const uint8_t* prior, size_t size) {
  for (size_t i = 0; i < size; ++i)
    row[i] = static_cast<uint8_t>(row[i] + prior[i]);
}
#endif

}  // namespace

bool Unfilter(int filter, uint8_t* row, const uint8_t* prior, size_t size, int bytesPerPixel) {
  switch (filter) {
  case 0:
    return true;
  case 2:
    UnfilterUp(row, prior, size);
    return true;
  case 1:
  case 3:
  case 4:
    break;
  default:
    return false;
  }
#if KANTOREL_SSE2
  // Pixels of 3, 4, 6 and 8 bytes (8 and 16 bits a sample, colour with or
  // without opacity, or grey with it) a whole pixel at a time.
  using Unfilterer = void (*)(int, uint8_t*, const uint8_t*, size_t);
  static constexpr Unfilterer kByPixelBytes[] = {nullptr,           nullptr,           nullptr,
                                                 UnfilterPixels<3>, UnfilterPixels<4>, nullptr,
                                                 UnfilterPixels<6>, nullptr,           UnfilterPixels<8>};
  if (bytesPerPixel >= 0 && bytesPerPixel <= 8 && kByPixelBytes[bytesPerPixel]) {
    kByPixelBytes[bytesPerPixel](filter, row, prior, size);
    return true;
  }
#endif
  UnfilterInTurn(filter, row, prior, size, static_cast<size_t>(bytesPerPixel));
  return true;
}

}  // namespace kantorel::png
