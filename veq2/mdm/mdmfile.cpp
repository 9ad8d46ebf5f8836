#include "veq2/mdm/mdmfile.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/mdm/headerlayout.h"
#include "common/mdm/mdmfile.h"
#include "common/run/fatal.h"
#include "common/io/names.h"
#include "common/rawdata/rawfile.h"
#include "common/run/runinit.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/model/mdmstate.h"

namespace veq2 {

using namespace veq;


namespace {

[[noreturn]] void badcount(const char* what, long long v) {
  std::printf("The MDM file is damaged: %s is %lld.\n", what, v);
  fatalexit(kExitMessage);
}

}  // namespace

void writemdmheader(FILE* fp) {
  const int n1 = counts.n1, n2 = counts.n2;
  const long J = counts.J;
  const bool vknown = mdmflags.rawkind == kRawVknown;
  MdmHeaderValues v = newmdmheader(ProgramId::veq2);
  v.setnvar(0, n1);
  v.setnvar(1, n2);
  v.setnrec(0, static_cast<int32_t>(counts.N));
  v.setnrec(1, static_cast<int32_t>(J));
  v.set(MdmField::missingflag, mdmflags.missingflag);
  v.set(MdmField::deletenow, mdmflags.deletenow);
  v.set(MdmField::mdmtype, mdmflags.mdmtype);
  v.set(MdmField::spatialflag, mdmflags.spatialflag);
  v.set(MdmField::nspatvar, mdmflags.nspatvar);
  v.set(MdmField::rawdatatype, (mdmflags.numericids && !vknown) ? -mdmflags.rawkind : mdmflags.rawkind);
  v.set(MdmField::maxunitsize, mdmflags.maxunitsize);
  v.names[0] = varnames.l1names;
  v.names[1] = varnames.l2names;
  for (int f = 0; f < 3; ++f) v.paths[f] = mdmflags.rawfilenames[f];
  writemdmheader(fp, ProgramId::veq2, v);
  // A known-variance file ends with the name lists; its unit records follow.
  if (vknown) return;
  for (int i = 0; i < n1; ++i) put_f64(fp, l2.l1means[static_cast<size_t>(i)]);
  for (int i = 0; i < n2; ++i) put_f64(fp, l2.l2means[static_cast<size_t>(i)]);
  // The unit table a few thousand entries a write, each ID and value in the bytes writemdmid and
  // put_f64 give it (the pieces stay small: a copy of a whole section would only add memory).
  constexpr size_t kPiece = 4096;
  std::vector<unsigned char> bytes;
  const auto f64s = [&](const double* v, size_t n) {
    for (size_t from = 0; from < n; from += kPiece) {
      const size_t m = std::min(kPiece, n - from);
      bytes.resize(8 * m);
      for (size_t k = 0; k < m; ++k) {
        uint64_t u;
        std::memcpy(&u, v + from + k, 8);
        store_u64le(bytes.data() + 8 * k, u);
      }
      put_bytes(fp, bytes.data(), bytes.size());
    }
  };
  const size_t units = J > 0 ? static_cast<size_t>(J) : 0;
  if (mdmflags.numericids) {
    f64s(l2.l2numids.data(), units);
  } else {
    for (size_t from = 0; from < units; from += kPiece) {
      const size_t m = std::min(kPiece, units - from);
      bytes.resize(13 * m);
      for (size_t j = 0; j < m; ++j) {
        std::memcpy(bytes.data() + 13 * j, l2.l2charids[from + j].c, 12);
        bytes[13 * j + 12] = '\0';
      }
      put_bytes(fp, bytes.data(), bytes.size());
    }
  }
  f64s(l2.l2data.data(), units * static_cast<size_t>(n2));
  if (mdmflags.spatialflag) {
    f64s(l2.spatdata.data(), units * static_cast<size_t>(mdmflags.nspatvar));
    put_f64(fp, l2.spatlow);
    put_f64(fp, l2.spathigh);
  }
}

long mdmheadersize(int n1, int n2, long J, bool numericids, bool spatial, int nspatvar) {
  MdmHeaderValues v = newmdmheader(ProgramId::veq2);
  v.setnvar(0, n1);
  v.setnvar(1, n2);
  v.set(MdmField::spatialflag, spatial ? 1 : 0);
  long n = static_cast<long>(mdmheaderbytes(ProgramId::veq2, v)) + 8L * n1 + 8L * n2;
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

  // 2-3. Magic and version. The checks in this program's words come before the fields that
  // depend on what they check.
  using F = MdmField;
  MdmHeaderReader h(rd, ProgramId::veq2, false);
  const MdmHeaderValues& hv = h.values();
  h.readthrough(F::magic);
  if (!h.magicok()) {
    std::printf("Not a valid ssm file: %s\n", runfiles.mdmname.c_str());
    fatalexit(kExitMessage);
  }
  h.readthrough(F::version);
  const double v = hv.version;
  if (h.tooold()) {
    std::printf("Sorry, you will have to remake this mdm file.\n");
    fatalexit(kExitMessage);
  }
  mdmflags.version = static_cast<float>(v);

  // 4-7. Counts and flags; mdmtype, spatialflag and nspatvar keep their values when the file
  // lacks them.
  h.readthrough(F::nrec2);
  const int32_t n1 = hv.nvar(0), n2 = hv.nvar(1);
  const int32_t N = hv.nrec(0), J = hv.nrec(1);
  if (n1 < 0) badcount("the number of level-1 variables", n1);
  if (n2 < 0) badcount("the number of level-2 variables", n2);
  if (N < 0) badcount("the number of level-1 records", N);
  if (J < 0) badcount("the number of level-2 units", J);
  counts.n1 = n1;
  counts.n2 = n2;
  counts.N = N;
  counts.J = J;
  mdmflags.manyunits = J > 10000 ? 1 : 0;
  h.readthrough(F::nspatvar);
  mdmflags.missingflag = hv.get(F::missingflag);
  mdmflags.deletenow = hv.get(F::deletenow);
  if (h.has(F::mdmtype)) mdmflags.mdmtype = hv.get(F::mdmtype);
  if (h.has(F::spatialflag)) mdmflags.spatialflag = hv.get(F::spatialflag);
  if (mdmflags.spatialflag) {
    mdmflags.nspatvar = hv.get(F::nspatvar);
    if (mdmflags.nspatvar < 0) badcount("the number of spatial variables", mdmflags.nspatvar);
    // Each unit's row of the neighbour table is in the file: so are nspatvar doubles at least.
    rd.need(static_cast<uint64_t>(J > 0 ? J : 1) * static_cast<uint64_t>(mdmflags.nspatvar), 8);
  }
  counts.nwork = N;
  counts.jwork = J;
  h.readthrough(F::maxunitsize);
  int32_t rawtype = hv.get(F::rawdatatype);
  if (rawtype == 1) {
    mdmflags.vknownmdm = 1;
    flags.vknownmdm = 1;
    mdmflags.numericids = 0;
  } else if (!splitrawkind(rawtype, rawtype, mdmflags.numericids)) {
    badcount("the raw-data type", rawtype);
  }
  mdmflags.rawkind = rawtype;
  mdmflags.maxunitsize = hv.get(F::maxunitsize);
  if (mdmflags.maxunitsize < 0) badcount("the largest unit size", mdmflags.maxunitsize);

  // 8. Name lists.
  rd.need(static_cast<uint64_t>(n1) + static_cast<uint64_t>(n2) + 2, 13);
  h.readthrough(F::names2);
  varnames.l1names = hv.names[0];
  varnames.l2names = hv.names[1];
  varnames.spatnames.assign(static_cast<size_t>(mdmflags.nspatvar), VarName13{});

  // 9. Raw file names (the third, of the spatial weight file, in the later spatial files).
  for (auto& s : mdmflags.rawfilenames) s.clear();
  if (!mdmflags.vknownmdm) {
    h.readthrough(F::pathlen);
    const int32_t L = hv.get(F::pathlen);
    if (L < 0) badcount("the length of the raw file names", L);
    const int nfields = (mdmflags.spatialflag && v > 6.281) ? 3 : 2;
    rd.need(static_cast<uint64_t>(L) * nfields, 1);
    h.readall();
    for (int f = 0; f < nfields; ++f) mdmflags.rawfilenames[f] = hv.paths[f];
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
  // The unit blocks must hold the records the header counts: fewer would pass unnoticed otherwise.
  if (!mdmflags.vknownmdm) {
    const uint64_t b = static_cast<uint64_t>(n1) * 8;
    if (!unitblocksmatch(fp, 0, static_cast<uint64_t>(J), {b, b}, static_cast<uint64_t>(N))) fatalexit(kExitEof);
  }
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
