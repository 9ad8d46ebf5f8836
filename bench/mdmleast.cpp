// The least a two-level MDM build of gendemo's ASCII files must do, as one plain program: both
// files read in blocks, each line cut at its fixed columns (an ID of 6 places, then 3 number
// fields of 10 at level 1, one at level 2), the numbers converted exactly (m / 10^k, as the
// build's reader does), the level-1 records grouped by their unit (the files are sorted), the
// unit sums and the overall sums, minima and maxima, each unit's count, records and means and
// its level-2 value written behind room for a header, then fsync and rename over the output.
// No checks, messages, statistics file or ID rules: a floor for the build's CPU time against
// one read of the files (bench/mdmleast.sh).
// usage: bench_mdmleast LEVEL1_FILE LEVEL2_FILE OUTPUT_FILE
#include <emmintrin.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

alignas(16) const unsigned char kRise[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                             0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

__m128i lastbytes(int n) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRise + n)); }

// A field of `width` places ending at e (16 readable bytes before e): blanks, a minus, digits
// and one point. False for anything else.
inline bool field(const char* e, int width, double* v) {
  static constexpr double kPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e - 16));
  const __m128i infield = lastbytes(width);
  const __m128i value = _mm_sub_epi8(x, _mm_set1_epi8('0'));
  const __m128i isdigit = _mm_and_si128(infield, _mm_cmpeq_epi8(_mm_min_epu8(value, _mm_set1_epi8(9)), value));
  const auto places = [&](char c) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(c))));
  };
  const unsigned inside = static_cast<unsigned>(_mm_movemask_epi8(infield));
  const unsigned digits = static_cast<unsigned>(_mm_movemask_epi8(isdigit));
  const unsigned point = places('.') & inside;
  const unsigned lead = places(' ') | (inside ^ 0xFFFFu);
  const unsigned next = lead + 1;
  const unsigned minus = places('-') & next;
  if (((lead & next) | ((lead ^ 0xFFFFu) ^ minus ^ digits ^ point) | (point & (point - 1))) != 0 || digits == 0)
    return false;
  __m128i d = _mm_and_si128(value, isdigit);
  int frac = 0;
  if (point) {
    const int at = __builtin_ctz(point);
    frac = 15 - at;
    const __m128i after = lastbytes(16 - at);
    d = _mm_or_si128(_mm_slli_si128(_mm_andnot_si128(after, d), 1), _mm_and_si128(after, d));
  }
  const __m128i pairs = _mm_srli_epi16(_mm_mullo_epi16(d, _mm_set1_epi16(10 * 256 + 1)), 8);
  const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
  const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x00012710));
  const uint64_t both = static_cast<uint64_t>(_mm_cvtsi128_si64(eights));
  const uint64_t m = (both & 0xFFFFFFFFu) * 100000000u + (both >> 32);
  double r = static_cast<double>(m);
  if (frac > 0) r /= kPow10[frac];
  *v = minus ? -r : r;
  return true;
}

// Lines of a file read a megabyte at a time, 16 bytes of room before each line.
struct Lines {
  int fd;
  std::vector<char> buf = std::vector<char>((1 << 20) + 64);
  size_t pos = 0, end = 0;
  bool eof = false;
  explicit Lines(const char* name) : fd(open(name, O_RDONLY)) {
    if (fd < 0) std::exit(2);
  }
  bool next(const char*& b) {
    for (;;) {
      const char* s = buf.data() + 16 + pos;
      if (const char* nl = static_cast<const char*>(std::memchr(s, '\n', end - pos))) {
        b = s;
        pos += static_cast<size_t>(nl - s) + 1;
        return true;
      }
      if (eof) return false;
      const size_t left = end - pos;
      std::memmove(buf.data() + 16, s, left);
      const ssize_t r = read(fd, buf.data() + 16 + left, buf.size() - 64 - left);
      if (r <= 0) eof = true;
      pos = 0;
      end = left + (r > 0 ? static_cast<size_t>(r) : 0);
      if (eof && left == 0) return false;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::vector<uint64_t> ids;
  std::vector<double> w;
  const char* b;
  for (Lines l2(argv[2]); l2.next(b);) {
    uint64_t k = 0;
    std::memcpy(&k, b, 6);
    double v;
    if (!field(b + 16, 10, &v)) return 3;
    ids.push_back(k);
    w.push_back(v);
  }
  char tmp[4096];
  std::snprintf(tmp, sizeof tmp, "%s.XXXXXX", argv[3]);
  const int out = mkstemp(tmp);
  if (out < 0) return 4;
  std::vector<char> ob(1 << 22);
  size_t on = 4096;  // room for the header
  const auto put = [&](const void* p, size_t n) {
    if (on + n > ob.size()) {
      if (write(out, ob.data(), on) != static_cast<ssize_t>(on)) std::exit(5);
      on = 0;
    }
    std::memcpy(ob.data() + on, p, n);
    on += n;
  };
  double sum[3] = {}, sq[3] = {}, lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  std::vector<double> rec;
  rec.reserve(1 << 12);
  size_t unit = 0;
  uint64_t cur = ~uint64_t{0};
  long n = 0;
  const auto finish = [&] {
    const size_t nr = rec.size() / 3;
    if (nr == 0) return;
    double s[4] = {};
    for (size_t i = 0; i < rec.size(); i += 3)
      for (int k = 0; k < 3; ++k) {
        const double v = rec[i + static_cast<size_t>(k)];
        s[k] += v;
        sum[k] += v;
        sq[k] += v * v;
        lo[k] = v < lo[k] ? v : lo[k];
        hi[k] = v > hi[k] ? v : hi[k];
      }
    const int32_t c = static_cast<int32_t>(nr);
    put(&c, 4);
    for (int k = 0; k < 3; ++k) s[k] /= static_cast<double>(nr);
    s[3] = w[unit];
    put(s, sizeof s);
    put(rec.data(), rec.size() * sizeof(double));
    rec.clear();
  };
  for (Lines l1(argv[1]); l1.next(b);) {
    uint64_t k = 0;
    std::memcpy(&k, b, 6);
    if (k != cur) {
      finish();
      while (unit < ids.size() && ids[unit] != k) ++unit;
      if (unit == ids.size()) return 6;
      cur = k;
    }
    double v[3];
    for (int f = 0; f < 3; ++f)
      if (!field(b + 16 + 10 * f, 10, &v[f])) return 3;
    rec.insert(rec.end(), v, v + 3);
    ++n;
  }
  finish();
  if (write(out, ob.data(), on) != static_cast<ssize_t>(on)) return 5;
  double head[13] = {static_cast<double>(n)};
  for (int k = 0; k < 3; ++k) {
    head[1 + k] = sum[k];
    head[4 + k] = sq[k];
    head[7 + k] = lo[k];
    head[10 + k] = hi[k];
  }
  if (pwrite(out, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) || fsync(out) != 0 || close(out) != 0)
    return 5;
  return std::rename(tmp, argv[3]) == 0 ? 0 : 5;
}
