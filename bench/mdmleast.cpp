// The least a two-level MDM build of gendemo's ASCII files must do, as one plain program: both
// files read in blocks, each line cut at its fixed columns (an ID of 6 places, then 3 number
// fields of 10 at level 1, one at level 2), the numbers converted exactly by the build's own
// conversion of such fields, the level-1 records grouped by their unit (the files are sorted), the
// unit sums and the overall sums, minima and maxima, each unit's count, records and means and
// its level-2 value written behind room for a header, then fsync and rename over the output.
// No checks, messages, statistics file or ID rules: a floor for the build's CPU time against
// one read of the files (bench/mdmleast.sh).
// usage: bench_mdmleast LEVEL1_FILE LEVEL2_FILE OUTPUT_FILE
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/rawdata/narrowfield.h"

namespace {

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
    if (!veq::asciiwholefield(b + 16, 10, &v)) return 3;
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
      // A block larger than the buffer goes straight to the file.
      if (n > ob.size()) {
        if (write(out, p, n) != static_cast<ssize_t>(n)) std::exit(5);
        return;
      }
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
      if (!veq::asciiwholefield(b + 16 + 10 * f, 10, &v[f])) return 3;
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
