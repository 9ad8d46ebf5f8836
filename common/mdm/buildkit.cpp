#include "common/mdm/buildkit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/io/binio.h"
#include "common/io/outfiles.h"
#include "common/mdm/mdmtemplate.h"
#include "common/rawdata/rawkinds.h"
#include "common/rawdata/rawreaders.h"
#include "common/rawdata/stattransfer.h"
#include "common/report/report.h"
#include "common/base/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"

namespace veq {

void checkcomplete(int level, long records) {
  static_cast<void>(records);  // the readers count their own cases
  refusecutshort(level);
}

const char* rawkindname(int kind) {
  switch (kind) {
    case kRawAscii: return "ASCII";
    case kRawSystat: return "SYSTAT";
    case kRawSas: return "SAS transport";
    case kRawSpss: return "SPSS";
    case kRawStata: return "Stata";
    case kRawOther: return "Stat/Transfer";
    default: return "unknown";
  }
}

int chosenvars(int level) {
  const RawFileState& rf = createsettings.raw[level];
  if (createsettings.rawkind == kRawAscii) return rf.nvars;
  if (createsettings.rawkind == kRawSystat && !rf.sellist.empty()) return static_cast<int>(rf.sellist.size());
  int n = 0;
  for (const auto& v : rf.vars) n += v.select == kSelKeep ? 1 : 0;
  return n;
}

void refusenonfinite(const std::string& file, long record, const std::string& what) {
  std::printf("\n%s, record %ld: %s is not a finite number\n", file.c_str(), record, what.c_str());
  fatalexit(kExitMessage);
}

void closerawstream(int level) {
  RawFileState& rf = createsettings.raw[level];
  if (rf.fp) std::fclose(rf.fp);
  rf.fp = nullptr;
}

void closerawfile(int level) {
  closerawstream(level);
  RawReaderLevel& lv = rawreaders.level[level];
  if (lv.fp == nullptr || !lv.ownsfp) lv.fp = nullptr;
  if (lv.st.handle) ST_CloseFiles(lv.st.handle);
}

void refusebuildfiles(const char* stsname) {
  const MdmCreateSettings& cs = createsettings;
  RunFileNames files;
  files.inputs.push_back(cs.templatename);
  for (const RawFileState& rf : cs.raw) files.inputs.push_back(rf.fname);
  files.outputs = {cs.mdmname, stsname, kTemplateOut};
  files.rerun = kTemplateOut;
  files.rerunof = cs.templatename;
  refuserunfiles(files);
}

BuildFiles::~BuildFiles() {
  runrecord = nullptr;
  if (sts && !runrecorddiscarded) try {
      closeoutput(sts);
    } catch (const FatalExit&) {
    }
  if (scratch) closescratch(scratch);
}

FILE* BuildFiles::openstats(const char* stsname) {
  sts = openoutput(stsname, "w");
  runrecorddiscarded = false;
  runrecord = sts;
  return sts;
}

void BuildFiles::closestats() {
  FILE* fp = sts;
  sts = nullptr;
  runrecord = nullptr;
  closeoutput(fp);
}

void both(FILE* sts, const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  std::fputs(text.c_str(), sts);
}

void problemat(long record) {
  std::printf("problem at line %ld\n", record);
  fatalexit(kExitMessage);
}

void level1notsorted(FILE* sts, const std::string& idname) {
  both(sts, " It looks like your level-1 file is not sorted. Please sort this file\n by the " + idname + " and re-run.\n");
  fatalexit(kExitMessage);
}

VarStats::VarStats(int k)
    : n(static_cast<size_t>(k), 0), sum(static_cast<size_t>(k), 0.0), sumsq(static_cast<size_t>(k), 0.0),
      min(static_cast<size_t>(k), 1e36), max(static_cast<size_t>(k), -1e36), mean(static_cast<size_t>(k), 0.0) {}

void VarStats::add(size_t k, double v) {
  n[k] += 1;
  sum[k] += v;
  sumsq[k] += v * v;
  if (v < min[k]) min[k] = v;
  if (v > max[k]) max[k] = v;
}

void VarStats::meansbycount() {
  for (size_t k = 0; k < n.size(); ++k) mean[k] = n[k] ? sum[k] / static_cast<double>(n[k]) : 0.0;
}

void VarStats::meansover(double total) {
  for (size_t k = 0; k < n.size(); ++k) mean[k] = sum[k] / total;
}

void VarStats::print(FILE* fp, int level, const std::vector<VarName13>& names) const {
  descstats(fp, level, static_cast<int>(n.size()), names.data(), n.data(), mean.data(), sumsq.data(), min.data(),
            max.data());
}

void applymisscodes(std::vector<double>& records, size_t nv, const std::vector<double>& codes) {
  if (nv == 0) return;
  for (size_t i = 0; i < records.size(); ++i) {
    const size_t k = i % nv;
    if (k < codes.size() && records[i] == codes[k]) records[i] = missingval;
  }
}

namespace {

template <class Missing>
size_t dropmissingwith(std::vector<double>& records, size_t nrec, size_t nv, const MdmCreateSettings& cs, FILE* sts,
                       Missing missing) {
  for (size_t rr = nrec; rr-- > 0;) {
    size_t nmiss = 0;
    for (size_t k = 0; k < nv; ++k) nmiss += missing(records[rr * nv + k]) ? 1 : 0;
    if (nmiss == 0) continue;
    if (!cs.missingflag) {
      both(sts, "\nThere are missing data at level-1. Unable to continue.\n");
      fatalexit(kExitMessage);
    }
    if (nmiss == nv || cs.deletenow) {
      records.erase(records.begin() + static_cast<std::ptrdiff_t>(rr * nv),
                    records.begin() + static_cast<std::ptrdiff_t>((rr + 1) * nv));
      --nrec;
    }
  }
  return nrec;
}

template <class Missing>
void unitmeanswith(const std::vector<double>& records, size_t nrec, size_t nv, VarStats& stats,
                   std::vector<double>& means, Missing missing) {
  for (size_t k = 0; k < nv; ++k) {
    // VarStats::add in place, on copies held in registers over the unit's records.
    long n = stats.n[k];
    double sum = stats.sum[k], sumsq = stats.sumsq[k], lo = stats.min[k], hi = stats.max[k];
    double s = 0.0;
    for (size_t rr = 0; rr < nrec; ++rr) {
      const double v = records[rr * nv + k];
      if (missing(v)) continue;
      n += 1;
      sum += v;
      sumsq += v * v;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
      s += v;
    }
    stats.n[k] = n;
    stats.sum[k] = sum;
    stats.sumsq[k] = sumsq;
    stats.min[k] = lo;
    stats.max[k] = hi;
    means[k] = s / static_cast<double>(nrec);
  }
}

// Whether any of the n values counts as missing under one of the two usual rules, two values
// at a time: below -1e34 (ismissing), equal to the code (ismissingcode).
template <bool Below>
bool anymissingof(const double* x, size_t n) {
  size_t i = 0;
  bool any = false;
#ifdef __SSE2__
  const __m128d line = _mm_set1_pd(Below ? -1.0e34 : missingval);
  __m128d hit = _mm_setzero_pd();
  for (; i + 2 <= n; i += 2) {
    const __m128d v = _mm_loadu_pd(x + i);
    hit = _mm_or_pd(hit, Below ? _mm_cmplt_pd(v, line) : _mm_cmpeq_pd(v, line));
  }
  any = _mm_movemask_pd(hit) != 0;
#endif
  for (; i < n; ++i) any |= Below ? ismissing(x[i]) : x[i] == missingval;
  return any;
}

// unitmeanswith for a unit none of whose values is missing: every value counts. Two variables
// at a time in the two lanes of a register, each lane's sums taken record after record as in
// the scalar loop (min and max as `v < lo`, `v > hi` pick them).
void unitmeansfull(const double* x, size_t nrec, size_t nv, VarStats& stats, double* means) {
  size_t k = 0;
#ifdef __SSE2__
  for (; k + 2 <= nv; k += 2) {
    __m128d sum = _mm_loadu_pd(stats.sum.data() + k), sumsq = _mm_loadu_pd(stats.sumsq.data() + k);
    __m128d lo = _mm_loadu_pd(stats.min.data() + k), hi = _mm_loadu_pd(stats.max.data() + k);
    __m128d s = _mm_setzero_pd();
    const double* p = x + k;
    for (size_t rr = 0; rr < nrec; ++rr, p += nv) {
      const __m128d v = _mm_loadu_pd(p);
      sum = _mm_add_pd(sum, v);
      sumsq = _mm_add_pd(sumsq, _mm_mul_pd(v, v));
      lo = _mm_min_pd(v, lo);
      hi = _mm_max_pd(v, hi);
      s = _mm_add_pd(s, v);
    }
    _mm_storeu_pd(stats.sum.data() + k, sum);
    _mm_storeu_pd(stats.sumsq.data() + k, sumsq);
    _mm_storeu_pd(stats.min.data() + k, lo);
    _mm_storeu_pd(stats.max.data() + k, hi);
    stats.n[k] += static_cast<long>(nrec);
    stats.n[k + 1] += static_cast<long>(nrec);
    _mm_storeu_pd(means + k, _mm_div_pd(s, _mm_set1_pd(static_cast<double>(nrec))));
  }
#endif
  for (; k < nv; ++k) {
    double sum = stats.sum[k], sumsq = stats.sumsq[k], lo = stats.min[k], hi = stats.max[k];
    double s = 0.0;
    for (size_t rr = 0; rr < nrec; ++rr) {
      const double v = x[rr * nv + k];
      sum += v;
      sumsq += v * v;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
      s += v;
    }
    stats.n[k] += static_cast<long>(nrec);
    stats.sum[k] = sum;
    stats.sumsq[k] = sumsq;
    stats.min[k] = lo;
    stats.max[k] = hi;
    means[k] = s / static_cast<double>(nrec);
  }
}

}  // namespace

bool ismissingcode(double v) { return v == missingval; }

MissingRule rawmissing(MissingRule packagerule) {
  return createsettings.rawkind == kRawAscii ? &ismissingcode : packagerule;
}

// The usual rule (ismissing) is applied inline; any other through its pointer.
size_t dropmissingrecords(std::vector<double>& records, size_t nrec, size_t nv, const MdmCreateSettings& cs, FILE* sts,
                          MissingRule missing) {
  if (missing == &ismissing) {
    // Mostly a unit has no missing value at all: one look over its values says so.
    if (!anymissingof<true>(records.data(), nrec * nv)) return nrec;
    return dropmissingwith(records, nrec, nv, cs, sts, [](double v) { return ismissing(v); });
  }
  if (missing == &ismissingcode) {
    if (!anymissingof<false>(records.data(), nrec * nv)) return nrec;
    return dropmissingwith(records, nrec, nv, cs, sts, [](double v) { return v == missingval; });
  }
  return dropmissingwith(records, nrec, nv, cs, sts, missing);
}

void unitmeans(const std::vector<double>& records, size_t nrec, size_t nv, VarStats& stats, std::vector<double>& means,
               MissingRule missing) {
  // Mostly no value of the unit is missing: one look says so, and the sums need no test.
  if (missing == &ismissing) {
    if (nrec > 0 && !anymissingof<true>(records.data(), nrec * nv))
      return unitmeansfull(records.data(), nrec, nv, stats, means.data());
    return unitmeanswith(records, nrec, nv, stats, means, [](double v) { return ismissing(v); });
  }
  if (missing == &ismissingcode) {
    if (nrec > 0 && !anymissingof<false>(records.data(), nrec * nv))
      return unitmeansfull(records.data(), nrec, nv, stats, means.data());
    return unitmeanswith(records, nrec, nv, stats, means, [](double v) { return v == missingval; });
  }
  unitmeanswith(records, nrec, nv, stats, means, missing);
}

bool anymissing(const double* x, size_t n, MissingRule missing) {
  if (missing == &ismissing) return anymissingof<true>(x, n);
  if (missing == &ismissingcode) return anymissingof<false>(x, n);
  bool any = false;
  for (size_t i = 0; i < n; ++i) any = any || missing(x[i]);
  return any;
}

void unitmeanscomplete(const double* x, size_t nrec, size_t nv, VarStats& stats, double* means) {
  unitmeansfull(x, nrec, nv, stats, means);
}

void copyunitblocks(FILE* scratch, FILE* out, bool poll) {
  if (std::fflush(scratch) != 0 || std::fseek(scratch, 0, SEEK_SET) != 0) fatalexit(kExitTempFile);
  std::vector<char> chunk(1 << 16);
  size_t got;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), scratch)) > 0) {
    if (std::fwrite(chunk.data(), 1, got, out) != got) fatalexit(kExitDiskFull);
    if (poll) checkinterrupt();
  }
  if (std::ferror(scratch)) fatalexit(kExitEof);
}

namespace {

// Blocks are handed to the file a megabyte at a time.
constexpr size_t kBlockBuffer = size_t{1} << 20;

// n bytes at offset off of fd; false when a write fails or writes nothing.
bool writeall(int fd, const unsigned char* p, size_t n, uint64_t off) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(off));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    off += static_cast<uint64_t>(w);
  }
  return true;
}

// n bytes at offset off of fd; a failed or short write ends the run with code 5.
void writeat(int fd, const unsigned char* p, size_t n, uint64_t off) {
  if (!writeall(fd, p, n, off)) fatalexit(kExitDiskFull);
}

// Where the header's stream puts its bytes: the first `room` of them straight at the start of
// the file (the room left before the blocks), the others in memory until the blocks have moved
// up to make room for them.
struct HeaderSink {
  int fd;
  uint64_t room;
  uint64_t at = 0;  // the bytes written so far
  std::vector<unsigned char> beyond;
  bool failed = false;  // a write to the file failed
};

// n bytes at offset off of fd; a failed or short read ends the run with code 4.
void readat(int fd, unsigned char* p, size_t n, uint64_t off) {
  while (n > 0) {
    const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(off));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) fatalexit(kExitEof);
    p += r;
    n -= static_cast<size_t>(r);
    off += static_cast<uint64_t>(r);
  }
}

}  // namespace

UnitBlockWriter::~UnitBlockWriter() {
  if (scratch_) closescratch(scratch_);
}

void UnitBlockWriter::start(FILE* out, long headerbytes) {
  if (!buf_) buf_ = std::make_unique_for_overwrite<unsigned char[]>(kBlockBuffer);
  // Straight into the output only when it is a regular file that can also be read back (to
  // move the blocks when the header's size was not foreseen).
  struct stat st;
  if (out && headerbytes >= 0 && ::fstat(::fileno(out), &st) == 0 && S_ISREG(st.st_mode) &&
      (::fcntl(::fileno(out), F_GETFL) & O_ACCMODE) == O_RDWR) {
    fd_ = ::fileno(out);
    base_ = static_cast<uint64_t>(headerbytes);
    return;
  }
  scratch_ = openscratch();
}

void UnitBlockWriter::write(const void* p, size_t n) {
  if (used_ + n > kBlockBuffer && used_ != 0) flush();
  const auto* b = static_cast<const unsigned char*>(p);
  if (n >= kBlockBuffer) {
    put(b, n);
    return;
  }
  if (!buf_) buf_ = std::make_unique_for_overwrite<unsigned char[]>(kBlockBuffer);
  std::memcpy(buf_.get() + used_, b, n);
  used_ += n;
}

void UnitBlockWriter::unit(int32_t count, const double* means, size_t nmeans, const double* values, size_t nvalues) {
  const size_t n = 4 + 8 * (nmeans + nvalues);
  if (std::endian::native != std::endian::little || n >= kBlockBuffer) {
    UnitBlock b;
    b.begin(count);
    b.f64s(means, nmeans);
    b.f64s(values, nvalues);
    write(b);
    return;
  }
  if (used_ + n > kBlockBuffer && used_ != 0) flush();
  if (!buf_) buf_ = std::make_unique_for_overwrite<unsigned char[]>(kBlockBuffer);
  // The doubles' bytes are already in the file's order.
  unsigned char* at = buf_.get() + used_;
  store_u32le(at, static_cast<uint32_t>(count));
  if (nmeans) std::memcpy(at + 4, means, 8 * nmeans);
  if (nvalues) std::memcpy(at + 4 + 8 * nmeans, values, 8 * nvalues);
  used_ += n;
}

void UnitBlockWriter::put(const unsigned char* p, size_t n) {
  if (fd_ >= 0) writeat(fd_, p, n, base_ + written_);
  else put_bytes(scratch_, p, n);
  written_ += n;
}

void UnitBlockWriter::flush() {
  if (used_ == 0) return;
  put(buf_.get(), used_);
  used_ = 0;
}

void UnitBlockWriter::finish(FILE* out, const std::function<void(FILE*)>& writeheader, bool poll) {
  flush();
  if (fd_ < 0) {
    writeheader(out);
    FILE* scratch = scratch_;
    scratch_ = nullptr;
    copyunitblocks(scratch, out, poll);
    closescratch(scratch);
    return;
  }
  // The header through a stream of its own into the room left for it (no image of the whole
  // header in memory): its size says where the blocks must begin.
  HeaderSink sink{fd_, base_, 0, {}, false};
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char* p, size_t n) -> ssize_t {
    auto* h = static_cast<HeaderSink*>(cookie);
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    const size_t direct = h->at < h->room ? static_cast<size_t>(std::min<uint64_t>(n, h->room - h->at)) : 0;
    if (direct > 0 && !writeall(h->fd, b, direct, h->at)) {
      h->failed = true;
      return -1;
    }
    try {
      h->beyond.insert(h->beyond.end(), b + direct, b + n);
    } catch (const std::bad_alloc&) {
      return -1;  // the stream's write fails, as a full memory stream's would
    }
    h->at += n;
    return static_cast<ssize_t>(n);
  };
  FILE* mem = ::fopencookie(&sink, "w", io);
  if (!mem) fatalexit(kExitNoMemory);
  std::setvbuf(mem, nullptr, _IOFBF, 1 << 16);
  writeheader(mem);
  const bool closed = std::fclose(mem) == 0;
  if (sink.failed) fatalexit(kExitDiskFull);
  if (!closed) fatalexit(kExitNoMemory);
  const uint64_t to = sink.at;
  if (to != base_) {
    // The blocks move to sit right behind the header: forwards when they move down, from their
    // end backwards when they move up, so that no piece is overwritten before it is read.
    std::vector<unsigned char> piece(kBlockBuffer);
    const bool down = to < base_;
    for (uint64_t done = 0; done < written_;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlockBuffer, written_ - done));
      const uint64_t off = down ? done : written_ - done - n;
      readat(fd_, piece.data(), n, base_ + off);
      writeat(fd_, piece.data(), n, to + off);
      done += n;
      if (poll) checkinterrupt();
    }
    if (down && ::ftruncate(fd_, static_cast<off_t>(to + written_)) != 0) fatalexit(kExitDiskFull);
  }
  // The header's bytes beyond the room foreseen, in the room the blocks made for them.
  writeat(fd_, sink.beyond.data(), sink.beyond.size(), base_);
  fd_ = -1;
  if (std::fseek(out, 0, SEEK_END) != 0) fatalexit(kExitDiskFull);
}

void writebuildfooter(FILE* sts, const MdmCreateSettings& cs) {
  std::fprintf(sts, "MDM template:  %s\n", cs.templatename.c_str());
  std::fprintf(sts, "MDM file name: %s\n", cs.mdmname.c_str());
  std::fprintf(sts, "Date:          %s %d, %d\n", monthabbrev[runtime.tm_mon % 12], runtime.tm_mday,
               runtime.tm_year + 1900);
  std::fprintf(sts, "Time:          %02d:%02d:%02d\n", runtime.tm_hour, runtime.tm_min, runtime.tm_sec);
}

void extramessagesnote(const char* stsname) {
  std::printf("\nThere are extra messages in %s.  Please examine this file.\n\n", stsname);
}

}  // namespace veq
