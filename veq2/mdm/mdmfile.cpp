#include "veq2/mdm/mdmfile.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/mdm/mdmfile.h"
#include "common/run/fatal.h"
#include "common/io/names.h"
#include "common/rawdata/rawfile.h"
#include "common/run/runinit.h"
#include "common/base/version.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/model/mdmstate.h"

namespace veq2 {

using namespace veq;


namespace {

// The version this program writes: the version text converted to the nearest float.
float fileversion() { return kVersionFloat; }

// The counts of the open MDM state in the kit's form: n1, n2 and N, J.
MdmLevelCounts levelcounts() {
  MdmLevelCounts c;
  c.nlevels = 2;
  c.nvars[0] = counts.n1;
  c.nvars[1] = counts.n2;
  c.nunits[0] = counts.N;
  c.nunits[1] = counts.J;
  return c;
}

[[noreturn]] void badcount(const char* what, long long v) {
  std::printf("The MDM file is damaged: %s is %lld.\n", what, v);
  fatalexit(kExitMessage);
}

}  // namespace

void writemdmheader(FILE* fp) {
  const int n1 = counts.n1, n2 = counts.n2;
  const long J = counts.J;
  const bool vknown = mdmflags.rawkind == kRawVknown;
  writemdmcounts(fp, kMdmMagic, fileversion(), levelcounts());
  put_i32(fp, mdmflags.missingflag);
  put_i32(fp, mdmflags.deletenow);
  put_i32(fp, mdmflags.mdmtype);
  put_i32(fp, mdmflags.spatialflag);
  if (mdmflags.spatialflag) put_i32(fp, mdmflags.nspatvar);
  put_i32(fp, (mdmflags.numericids && !vknown) ? -mdmflags.rawkind : mdmflags.rawkind);
  put_i32(fp, mdmflags.maxunitsize);
  writemdmnames(fp, varnames.l1names, n1 + 1, "INTRCPT1", true);
  writemdmnames(fp, varnames.l2names, n2 + 1, "INTRCPT2", true);
  if (vknown) return;
  writemdmpaths(fp, mdmflags.rawfilenames, mdmflags.spatialflag ? 3 : 2);
  for (int i = 0; i < n1; ++i) put_f64(fp, l2.l1means[static_cast<size_t>(i)]);
  for (int i = 0; i < n2; ++i) put_f64(fp, l2.l2means[static_cast<size_t>(i)]);
  // The unit table in one write per section, each ID and value in the bytes writemdmid and put_f64
  // give it.
  std::vector<unsigned char> bytes;
  const auto f64s = [&](const double* v, size_t n) {
    bytes.resize(8 * n);
    for (size_t k = 0; k < n; ++k) {
      uint64_t u;
      std::memcpy(&u, v + k, 8);
      store_u64le(bytes.data() + 8 * k, u);
    }
    put_bytes(fp, bytes.data(), bytes.size());
  };
  const size_t units = J > 0 ? static_cast<size_t>(J) : 0;
  if (mdmflags.numericids) {
    f64s(l2.l2numids.data(), units);
  } else {
    bytes.resize(13 * units);
    for (size_t j = 0; j < units; ++j) {
      std::memcpy(bytes.data() + 13 * j, l2.l2charids[j].c, 12);
      bytes[13 * j + 12] = '\0';
    }
    put_bytes(fp, bytes.data(), bytes.size());
  }
  f64s(l2.l2data.data(), units * static_cast<size_t>(n2));
  if (mdmflags.spatialflag) {
    f64s(l2.spatdata.data(), units * static_cast<size_t>(mdmflags.nspatvar));
    put_f64(fp, l2.spatlow);
    put_f64(fp, l2.spathigh);
  }
}

long mdmheadersize(int n1, int n2, long J, bool numericids, bool spatial, int nspatvar) {
  long n = 6 + 4 + 4 * 4 + 4 * 4 + (spatial ? 4 : 0) + 4 + 4 + 13L * (n1 + 1) + 13L * (n2 + 1);
  n += 4 + static_cast<long>(kMdmPathLen) * (spatial ? 3 : 2) + 8L * n1 + 8L * n2;
  n += J * ((numericids ? 8 : 13) + 8L * n2);
  if (spatial) n += J * 8L * nspatvar + 16;
  return n;
}

void writeunitblock(FILE* fp, int n1, int count, const double* means, const double* records) {
  storeunit(fp, n1, count, means, records);
}

void readmdmheaderfrom(FILE* fp) {
  // 1. Run settings that a new file invalidates.
  mdmflags.vknownmdm = 0;
  flags.vknownmdm = 0;
  settings.lev1weightvar = 0;
  settings.lev2weightvar = 0;
  mdmflags.manyunits = 0;
  // Every byte that a count announces must be in the file before a buffer is sized by it, so
  // that a damaged or hostile header ends the run instead of overrunning.
  MdmReader rd = MdmReader::whole(fp, "");

  // 2-3. Magic and version.
  if (!rd.magic(kMdmMagic)) {
    std::printf("Not a valid ssm file: %s\n", runfiles.mdmname.c_str());
    fatalexit(kExitMessage);
  }
  const float version = rd.f32();
  const double v = static_cast<double>(version);
  if (!(v >= 5.3295)) {
    std::printf("Sorry, you will have to remake this mdm file.\n");
    fatalexit(kExitMessage);
  }
  mdmflags.version = version;

  // 4-7. Counts and flags.
  MdmLevelCounts c;
  c.nlevels = 2;
  readmdmcounts(rd, c);
  const int32_t n1 = c.nvars[0], n2 = c.nvars[1];
  const int32_t N = static_cast<int32_t>(c.nunits[0]), J = static_cast<int32_t>(c.nunits[1]);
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
  readmdmnames(rd, varnames.l1names, n1 + 1);
  readmdmnames(rd, varnames.l2names, n2 + 1);
  varnames.spatnames.assign(static_cast<size_t>(mdmflags.nspatvar), VarName13{});

  // 9. Raw file names.
  for (auto& s : mdmflags.rawfilenames) s.clear();
  if (!mdmflags.vknownmdm) {
    const int32_t L = rd.i32();
    if (L < 0) badcount("the length of the raw file names", L);
    const int nfields = (mdmflags.spatialflag && v > 6.281) ? 3 : 2;
    rd.need(static_cast<uint64_t>(L) * nfields, 1);
    for (int f = 0; f < nfields; ++f)
      mdmflags.rawfilenames[f] = readmdmpath(rd, static_cast<size_t>(L), static_cast<size_t>(L));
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
      for (auto& id : l2.l2charids) rd.slot(id);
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
    if (blocks > static_cast<double>(rd.left())) fatalexit(kExitEof);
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
  if (!readunitcount(fp, c)) return 0;
  if (c < 0 || c > mdmflags.maxunitsize) {
    std::printf("The MDM file is damaged: a unit holds %ld records (at most %d allowed).\n",
                static_cast<long>(c), mdmflags.maxunitsize);
    fatalexit(kExitMessage);
  }
  *count = c;
  MdmReader rd(fp, "");
  readunitrecords(rd, n1, c, means, records);
  return 1;
}

int readunitblock(int n1, int* count, double* means, double* records) {
  return readunitblockfrom(runfiles.mdmfile, n1, count, means, records);
}

}  // namespace veq2
