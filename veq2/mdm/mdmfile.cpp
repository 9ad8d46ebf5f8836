#include "veq2/mdm/mdmfile.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/run/fatal.h"
#include "common/io/names.h"
#include "common/rawdata/rawfile.h"
#include "common/run/runinit.h"
#include "common/run/version.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/model/mdmstate.h"

namespace veq2 {

using namespace veq;


namespace {

// The version this program writes: the version text converted to the nearest float.
float fileversion() { return kVersionFloat; }

VarName13 interceptname(const char* s) {
  VarName13 n;
  std::memset(n.c, ' ', 12);
  std::memcpy(n.c, s, std::strlen(s));
  n.c[12] = '\0';
  return n;
}

void putnames(FILE* fp, const std::vector<VarName13>& names, int count, const char* intercept) {
  for (int i = 0; i < count; ++i) {
    VarName13 n = (i < static_cast<int>(names.size())) ? names[static_cast<size_t>(i)] : blankname;
    if (i == 0) n = interceptname(intercept);
    n.c[12] = '\0';
    put_bytes(fp, n.c, 13);
  }
}

void putpathfield(FILE* fp, const std::string& s) {
  char buf[kMdmPathLen];
  std::memset(buf, 0, sizeof buf);
  std::memcpy(buf, s.data(), s.size() < kMdmPathLen - 1 ? s.size() : kMdmPathLen - 1);
  put_bytes(fp, buf, sizeof buf);
}

// Reads of the header: every byte that a count announces must be in the file before a buffer
// is sized by it, so that a damaged or hostile header ends the run instead of overrunning.
struct HeaderReader {
  FILE* fp;
  uint64_t left;  // bytes from the current position to the end of the file

  void need(uint64_t count, uint64_t size) {
    if (size != 0 && count > left / size) fatalexit(kExitEof);
  }
  void bytes(void* p, size_t n) {
    need(n, 1);
    get_bytes(fp, p, n);
    left -= n;
  }
  int32_t i32() {
    need(4, 1);
    left -= 4;
    return get_i32(fp);
  }
  float f32() {
    need(4, 1);
    left -= 4;
    return get_f32(fp);
  }
  void f64s(double* p, uint64_t n) {
    need(n, 8);
    std::vector<unsigned char> b(static_cast<size_t>(n) * 8);
    get_bytes(fp, b.data(), b.size());
    left -= b.size();
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t u = load_u64le(b.data() + 8 * i);
      std::memcpy(&p[i], &u, 8);
    }
  }
};

[[noreturn]] void badcount(const char* what, long long v) {
  std::printf("The MDM file is damaged: %s is %lld.\n", what, v);
  fatalexit(kExitMessage);
}

}  // namespace

void writemdmheader(FILE* fp) {
  const int n1 = counts.n1, n2 = counts.n2;
  const long J = counts.J;
  const bool vknown = mdmflags.rawkind == kRawVknown;
  put_bytes(fp, kMdmMagic, 6);
  put_f32(fp, fileversion());
  put_i32(fp, n1);
  put_i32(fp, n2);
  put_i32(fp, static_cast<int32_t>(counts.N));
  put_i32(fp, static_cast<int32_t>(J));
  put_i32(fp, mdmflags.missingflag);
  put_i32(fp, mdmflags.deletenow);
  put_i32(fp, mdmflags.mdmtype);
  put_i32(fp, mdmflags.spatialflag);
  if (mdmflags.spatialflag) put_i32(fp, mdmflags.nspatvar);
  put_i32(fp, (mdmflags.numericids && !vknown) ? -mdmflags.rawkind : mdmflags.rawkind);
  put_i32(fp, mdmflags.maxunitsize);
  putnames(fp, varnames.l1names, n1 + 1, "INTRCPT1");
  putnames(fp, varnames.l2names, n2 + 1, "INTRCPT2");
  if (vknown) return;
  put_i32(fp, kMdmPathLen);
  putpathfield(fp, mdmflags.rawfilenames[0]);
  putpathfield(fp, mdmflags.rawfilenames[1]);
  if (mdmflags.spatialflag) putpathfield(fp, mdmflags.rawfilenames[2]);
  for (int i = 0; i < n1; ++i) put_f64(fp, l2.l1means[static_cast<size_t>(i)]);
  for (int i = 0; i < n2; ++i) put_f64(fp, l2.l2means[static_cast<size_t>(i)]);
  for (long j = 0; j < J; ++j) {
    if (mdmflags.numericids) {
      put_f64(fp, l2.l2numids[static_cast<size_t>(j)]);
    } else {
      VarName13 id = l2.l2charids[static_cast<size_t>(j)];
      id.c[12] = '\0';
      put_bytes(fp, id.c, 13);
    }
  }
  for (size_t k = 0; k < static_cast<size_t>(J) * static_cast<size_t>(n2); ++k) put_f64(fp, l2.l2data[k]);
  if (mdmflags.spatialflag) {
    for (size_t k = 0; k < static_cast<size_t>(J) * static_cast<size_t>(mdmflags.nspatvar); ++k)
      put_f64(fp, l2.spatdata[k]);
    put_f64(fp, l2.spatlow);
    put_f64(fp, l2.spathigh);
  }
}

void writeunitblock(FILE* fp, int n1, int count, const double* means, const double* records) {
  put_i32(fp, count);
  std::vector<unsigned char> b((static_cast<size_t>(count) + 1) * static_cast<size_t>(n1) * 8);
  size_t k = 0;
  auto store = [&](double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    store_u64le(b.data() + 8 * k++, u);
  };
  for (int i = 0; i < n1; ++i) store(means[i]);
  for (size_t i = 0; i < static_cast<size_t>(count) * static_cast<size_t>(n1); ++i) store(records[i]);
  put_bytes(fp, b.data(), b.size());
}

void readmdmheaderfrom(FILE* fp) {
  // 1. Run settings that a new file invalidates.
  mdmflags.vknownmdm = 0;
  flags.vknownmdm = 0;
  settings.lev1weightvar = 0;
  settings.lev2weightvar = 0;
  mdmflags.manyunits = 0;
  if (std::fseek(fp, 0, SEEK_END) != 0) fatalexit(kExitEof);
  long size = std::ftell(fp);
  if (size < 0 || std::fseek(fp, 0, SEEK_SET) != 0) fatalexit(kExitEof);
  HeaderReader rd{fp, static_cast<uint64_t>(size)};

  // 2-3. Magic and version.
  char magic[6];
  if (rd.left < 6 || std::fread(magic, 1, 6, fp) != 6 || std::memcmp(magic, kMdmMagic, 6) != 0) {
    std::printf("Not a valid ssm file.\n");
    fatalexit(kExitMessage);
  }
  rd.left -= 6;
  const float version = rd.f32();
  const double v = static_cast<double>(version);
  if (!(v >= 5.3295)) {
    std::printf("Sorry, you will have to remake this mdm file.\n");
    fatalexit(kExitMessage);
  }
  mdmflags.version = version;

  // 4-7. Counts and flags.
  const int32_t n1 = rd.i32(), n2 = rd.i32(), N = rd.i32(), J = rd.i32();
  if (n1 < 0) badcount("the number of level-1 variables", n1);
  if (n2 < 0) badcount("the number of level-2 variables", n2);
  if (N < 0) badcount("the number of level-1 records", N);
  if (J < 0) badcount("the number of level-2 units", J);
  counts.n1 = n1;
  counts.n2 = n2;
  counts.N = N;
  counts.J = J;
  mdmflags.manyunits = J > 10000 ? 1 : 0;
  mdmflags.missingflag = rd.i32();
  mdmflags.deletenow = rd.i32();
  if (v > 5.349) mdmflags.mdmtype = rd.i32();
  if (v > 6.209) mdmflags.spatialflag = rd.i32();
  if (mdmflags.spatialflag) {
    mdmflags.nspatvar = rd.i32();
    if (mdmflags.nspatvar < 0) badcount("the number of spatial variables", mdmflags.nspatvar);
    // Each unit's row of the neighbour table is in the file: so are nspatvar doubles at least.
    rd.need(static_cast<uint64_t>(J > 0 ? J : 1) * static_cast<uint64_t>(mdmflags.nspatvar), 8);
  }
  counts.nwork = N;
  counts.jwork = J;
  int32_t rawtype = rd.i32();
  if (rawtype == 1) {
    mdmflags.vknownmdm = 1;
    flags.vknownmdm = 1;
    mdmflags.numericids = 0;
  } else if (rawtype < 0) {
    if (rawtype == INT32_MIN) badcount("the raw-data type", rawtype);
    mdmflags.numericids = 1;
    rawtype = -rawtype;
  } else {
    mdmflags.numericids = 0;
  }
  mdmflags.rawkind = rawtype;
  mdmflags.maxunitsize = rd.i32();
  if (mdmflags.maxunitsize < 0) badcount("the largest unit size", mdmflags.maxunitsize);

  // 8. Name lists.
  rd.need(static_cast<uint64_t>(n1) + static_cast<uint64_t>(n2) + 2, 13);
  varnames.l1names.assign(static_cast<size_t>(n1) + 1, blankname);
  varnames.l2names.assign(static_cast<size_t>(n2) + 1, blankname);
  varnames.l1names[0] = interceptname("INTRCPT1");
  varnames.l2names[0] = interceptname("INTRCPT2");
  varnames.spatnames.assign(static_cast<size_t>(mdmflags.nspatvar), VarName13{});
  for (auto* list : {&varnames.l1names, &varnames.l2names})
    for (auto& n : *list) {
      rd.bytes(n.c, 13);
      n.c[12] = '\0';
    }

  // 9. Raw file names.
  for (auto& s : mdmflags.rawfilenames) s.clear();
  if (!mdmflags.vknownmdm) {
    const int32_t L = rd.i32();
    if (L < 0) badcount("the length of the raw file names", L);
    const int nfields = (mdmflags.spatialflag && v > 6.281) ? 3 : 2;
    rd.need(static_cast<uint64_t>(L) * nfields, 1);
    std::vector<char> field(static_cast<size_t>(L) + 1, '\0');
    for (int f = 0; f < nfields; ++f) {
      rd.bytes(field.data(), static_cast<size_t>(L));
      field[static_cast<size_t>(L)] = '\0';
      mdmflags.rawfilenames[f] = field.data();
    }
    createsettings.n2 = n2;
  }

  // 10-11. Grand means, unit IDs, level-2 data, spatial table.
  const uint64_t uJ = static_cast<uint64_t>(J);
  if (mdmflags.vknownmdm) {
    // Each unit of a known-variance file is one record: ID, statistics, variances, level-2 values.
    const uint64_t rec = 13 + 8 * (static_cast<uint64_t>(n1) + static_cast<uint64_t>(n1) * (n1 + 1) / 2 + n2);
    rd.need(uJ, rec);
  } else {
    rd.need(uJ, static_cast<uint64_t>(n2) * 8 + (mdmflags.numericids ? 8 : 13));
  }
  l2.l2data.assign(static_cast<size_t>(uJ * static_cast<uint64_t>(n2)), 0.0);
  l2.l2numids.clear();
  l2.l2charids.clear();
  l2.spatdata.clear();
  l2idlist.clear();
  l2idlist.numeric = mdmflags.numericids != 0;
  if (!mdmflags.vknownmdm) {
    l2.l1means.assign(static_cast<size_t>(n1), 0.0);
    l2.l2means.assign(static_cast<size_t>(n2), 0.0);
    rd.f64s(l2.l1means.data(), static_cast<uint64_t>(n1));
    rd.f64s(l2.l2means.data(), static_cast<uint64_t>(n2));
    if (mdmflags.numericids) {
      l2.l2numids.assign(static_cast<size_t>(uJ), 0.0);
      rd.f64s(l2.l2numids.data(), uJ);
      l2idlist.nums = l2.l2numids;
    } else {
      l2.l2charids.assign(static_cast<size_t>(uJ), blankname);
      for (auto& id : l2.l2charids) {
        rd.bytes(id.c, 13);
        id.c[12] = '\0';
      }
      l2idlist.names = l2.l2charids;
    }
    rd.f64s(l2.l2data.data(), uJ * static_cast<uint64_t>(n2));
    if (mdmflags.spatialflag) {
      rd.need(uJ, static_cast<uint64_t>(mdmflags.nspatvar) * 8);
      l2.spatdata.assign(static_cast<size_t>(uJ * static_cast<uint64_t>(mdmflags.nspatvar)), 0.0);
      rd.f64s(l2.spatdata.data(), uJ * static_cast<uint64_t>(mdmflags.nspatvar));
      double lh[2];
      rd.f64s(lh, 2);
      l2.spatlow = lh[0];
      l2.spathigh = lh[1];
    }
  }

  // The largest unit must fit in what follows: callers size their record buffers by it.
  if (n1 > 0) rd.need(static_cast<uint64_t>(mdmflags.maxunitsize), static_cast<uint64_t>(n1) * 8);
  // The unit blocks behind the header: per unit its record count and n1 means, per record n1
  // values. A header claiming more records or units than the file holds is refused here.
  if (!mdmflags.vknownmdm) {
    const double blocks = 4.0 * J + 8.0 * n1 * J + 8.0 * n1 * static_cast<double>(N);
    if (blocks > static_cast<double>(rd.left)) fatalexit(kExitEof);
  }

  // 12-13.
  mdmflags.dataoffset = std::ftell(fp);
  if (mdmflags.missingflag == 0) mdmflags.deletenow = 1;
}

void readmdmheader() {
  if (!runfiles.mdmfile) fatalexit(kExitNoFile);
  readmdmheaderfrom(runfiles.mdmfile);
}

int readunitblockfrom(FILE* fp, int n1, int* count, double* means, double* records) {
  int32_t c;
  if (!try_get_i32(fp, c)) return 0;
  if (c < 0 || c > mdmflags.maxunitsize) {
    std::printf("The MDM file is damaged: a unit holds %ld records (at most %d allowed).\n",
                static_cast<long>(c), mdmflags.maxunitsize);
    fatalexit(kExitMessage);
  }
  *count = c;
  const size_t nmeans = static_cast<size_t>(n1 > 0 ? n1 : 0);
  const size_t nvals = static_cast<size_t>(c) * nmeans;
  std::vector<unsigned char> b((nmeans + nvals) * 8);
  get_bytes(fp, b.data(), b.size());
  for (size_t i = 0; i < nmeans; ++i) {
    uint64_t u = load_u64le(b.data() + 8 * i);
    std::memcpy(&means[i], &u, 8);
  }
  for (size_t i = 0; i < nvals; ++i) {
    uint64_t u = load_u64le(b.data() + 8 * (nmeans + i));
    std::memcpy(&records[i], &u, 8);
  }
  return 1;
}

int readunitblock(int n1, int* count, double* means, double* records) {
  return readunitblockfrom(runfiles.mdmfile, n1, count, means, records);
}

}  // namespace veq2
