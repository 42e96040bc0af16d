#include "split/pyramid/halving.h"

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kantorel {
namespace {

// A pair of neighbouring pixels of two rows, `n` channels each, summed with
// the rounding of a four-pixel mean. The same sum serves the last column of
// an odd width and the last row of an odd height: a pixel counted twice
// gives the mean of what exists, rounded as a two-pixel mean is.
template <int n>
inline void HalvePixels(const uint8_t* a, const uint8_t* b, uint8_t* out, int pairs, bool oddEnd) {
  for (int i = 0; i < pairs; ++i, a += 2 * n, b += 2 * n, out += n)
    for (int c = 0; c < n; ++c)
      out[c] = static_cast<uint8_t>((a[c] + a[c + n] + b[c] + b[c + n] + 2) >> 2);
  if (oddEnd)
    for (int c = 0; c < n; ++c)
      out[c] = static_cast<uint8_t>((2 * a[c] + 2 * b[c] + 2) >> 2);
}

#ifdef __SSE2__
// Four-channel pixels, two output pixels at a time: the rows are added as
// 16-bit lanes, then each pixel to its right-hand neighbour.
int HalveFour(const uint8_t* a, const uint8_t* b, uint8_t* out, int pairs) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i two = _mm_set1_epi16(2);
  int i = 0;
  for (; i + 2 <= pairs; i += 2) {
    const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * i));
    const __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * i));
    const __m128i low = _mm_add_epi16(_mm_unpacklo_epi8(top, zero), _mm_unpacklo_epi8(bottom, zero));
    const __m128i high = _mm_add_epi16(_mm_unpackhi_epi8(top, zero), _mm_unpackhi_epi8(bottom, zero));
    // low: pixels 0 and 1, high: pixels 2 and 3, four lanes each.
    const __m128i sum0 = _mm_add_epi16(low, _mm_srli_si128(low, 8));
    const __m128i sum1 = _mm_add_epi16(high, _mm_srli_si128(high, 8));
    const __m128i both = _mm_unpacklo_epi64(sum0, sum1);
    const __m128i mean = _mm_srli_epi16(_mm_add_epi16(both, two), 2);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * i), _mm_packus_epi16(mean, mean));
  }
  return i;
}
#endif

}  // namespace

void HalveRows(const uint8_t* upper, const uint8_t* lower, uint8_t* out, int width, int channels) {
  const int pairs = width / 2;
  const bool oddEnd = width % 2 == 1;
  if (channels == 3) {
    HalvePixels<3>(upper, lower, out, pairs, oddEnd);
    return;
  }
  int done = 0;
#ifdef __SSE2__
  done = HalveFour(upper, lower, out, pairs);
#endif
  HalvePixels<4>(upper + 8 * done, lower + 8 * done, out + 4 * done, pairs - done, oddEnd);
}

}  // namespace kantorel
