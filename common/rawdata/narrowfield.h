// A number field of at most 16 places written the way fixed-width files write it (blanks, an
// optional minus, digits with at most one point, up to the field's end), converted whole from
// one 16-byte load: the ASCII reader's short road for such fields.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veq {

#if defined(__SSE2__)
namespace narrow {
// 16 zero bytes, then 16 of all ones: the 16 bytes from kRise + n have their last n set.
alignas(16) inline constexpr unsigned char kRise[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                                 0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

inline __m128i lastbytes(int n) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRise + n)); }
}  // namespace narrow

// A number field of width places (1 to 16) that ends at e, the 16 bytes before e readable,
// written the way fixed-width files are: blanks, an optional minus, digits with at most one
// point, up to the field's end. Its value into *v, the correctly rounded double the field
// stands for (as strtod reads it); false, *v untouched, for every other field.
[[gnu::always_inline]] inline bool asciiwholefield(const char* e, int width, double* v) {
  static constexpr double kPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e - 16));
  const __m128i infield = narrow::lastbytes(width);
  // Each place less '0' (wrapping around below it): the digits are the places left at 9 or less.
  const __m128i value = _mm_sub_epi8(x, _mm_set1_epi8('0'));
  const __m128i isdigit = _mm_and_si128(infield, _mm_cmpeq_epi8(_mm_min_epu8(value, _mm_set1_epi8(9)), value));
  const auto places = [&](char c) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(c))));
  };
  const unsigned field = static_cast<unsigned>(_mm_movemask_epi8(infield));
  const unsigned digits = static_cast<unsigned>(_mm_movemask_epi8(isdigit));
  const unsigned point = places('.') & field;
  // Blanks and the places before the field: k of them first, no more after; the places from k
  // on a minus at k at most, then digits and one point at most.
  const unsigned lead = places(' ') | (field ^ 0xFFFFu);
  const unsigned next = lead + 1;  // the place k
  const unsigned minus = places('-') & next;
  if (((lead & next) | ((lead ^ 0xFFFFu) ^ minus ^ digits ^ point) | (point & (point - 1))) != 0 || digits == 0)
    return false;
  // The digits' values, zero elsewhere; those before the point move up one place, over it, so
  // that the digits stand together at the end.
  __m128i d = _mm_and_si128(value, isdigit);
  int frac = 0;
  if (point) {
    const int at = __builtin_ctz(point);
    frac = 15 - at;
    const __m128i after = narrow::lastbytes(16 - at);
    d = _mm_or_si128(_mm_slli_si128(_mm_andnot_si128(after, d), 1), _mm_and_si128(after, d));
  }
  // The 16 digits as one number: pairs, fours, eights (the first place the highest). A pair a b
  // is a + 256 b as a 16-bit lane; times 10 * 256 + 1 its high byte is 10 a + b.
  const __m128i pairs = _mm_srli_epi16(_mm_mullo_epi16(d, _mm_set1_epi16(10 * 256 + 1)), 8);
  const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));  // 100 * first + second
  // 10000 * first + second
  const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x00012710));
  const uint64_t both = static_cast<uint64_t>(_mm_cvtsi128_si64(eights));
  // With a point the field holds 15 digits at most, m < 10^15 < 2^53 and m / 10^k is one correctly
  // rounded division; without one, m is rounded once when converted.
  const uint64_t m = (both & 0xFFFFFFFFu) * 100000000u + (both >> 32);
  double r = static_cast<double>(m);
  if (frac > 0) r /= kPow10[frac];
  *v = minus ? -r : r;
  return true;
}
#endif

}  // namespace veq
