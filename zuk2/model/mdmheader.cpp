#include "zuk2/model/mdmheader.h"

#include <cstdint>
#include <cstdio>

#include "common/mdm/mdmfile.h"
#include "common/report/strfmt.h"
#include "common/run/fatal.h"
#include "zuk2/model/notation.h"
#include "zuk2/model/runstate.h"

namespace zuk2 {

namespace {

const char* const kIntercepts[3] = {"INTRCPT1", "ICPTROW", "ICPTCOL"};

void readids(veq::MdmReader& rd, int n, UnitIds& ids) {
  ids.nums.clear();
  ids.names.clear();
  if (mdm.numericids) {
    rd.need(static_cast<uint64_t>(n), 8);
    ids.nums.resize(static_cast<size_t>(n));
    rd.f64s(ids.nums.data(), ids.nums.size());
  } else {
    rd.need(static_cast<uint64_t>(n), 13);
    ids.names.resize(static_cast<size_t>(n));
    for (auto& s : ids.names) rd.slot(s);
  }
}

void readdata(veq::MdmReader& rd, int units, int nvars, std::vector<double>& data) {
  rd.need(static_cast<uint64_t>(units), 8 * static_cast<uint64_t>(nvars));
  data.assign(static_cast<size_t>(units) * static_cast<size_t>(nvars), 0.0);
  rd.f64s(data.data(), data.size());
}

}  // namespace

void readmdmheader(FILE* fp, const std::string& name) {
  veq::MdmReader rd = veq::MdmReader::whole(fp, name);
  if (!rd.magic(kMdmMagic)) veq::fatalexit(veq::kExitMessage, veq::strfmt("Not a valid mdm file: %s", name.c_str()));
  mdm.version = rd.f32();
  // A NaN version counts as too old as well.
  if (!(static_cast<double>(mdm.version) >= kMdmOldestVersion))
    veq::fatalexit(veq::kExitMessage, "You will have to remake this mdm file.  Sorry!");
  counts.n1 = rd.count();
  counts.nrow = rd.count();
  counts.ncol = rd.count();
  counts.N1 = rd.count();
  counts.Nrow = rd.count();
  counts.Ncol = rd.count();
  mdm.missingflag = rd.i32();
  mdm.deletenow = rd.i32();
  mdm.rawtype = rd.rawkind(mdm.numericids);
  // The largest row unit cannot hold more records than the file.
  mdm.maxunitsize = rd.count();
  if (mdm.maxunitsize > counts.N1) veq::fatalexit(veq::kExitEof, name);
  const int nvars[3] = {counts.n1, counts.nrow, counts.ncol};
  for (int l = 0; l < 3; ++l) {
    rd.need(static_cast<uint64_t>(nvars[l]) + 1, 13);
    // Slot 0 starts as the intercept's name; the file's slot is read over it.
    mdm.names[l].assign(1, veq::makename(kIntercepts[l]));
    veq::readmdmnames(rd, mdm.names[l], nvars[l] + 1);
  }
  const int namelen = rd.count();
  rd.need(3, static_cast<uint64_t>(namelen));
  for (auto& raw : mdm.rawfilenames) raw = veq::readmdmpath(rd, static_cast<size_t>(namelen), static_cast<size_t>(namelen));
  const uint64_t nmeans = static_cast<uint64_t>(counts.n1) + counts.nrow + counts.ncol;
  rd.need(nmeans, 8);
  std::vector<double> means(nmeans);
  rd.f64s(means.data(), nmeans);
  mdm.l1means.assign(means.begin(), means.begin() + counts.n1);
  mdm.rowmeans.assign(means.begin() + counts.n1, means.begin() + counts.n1 + counts.nrow);
  mdm.colmeans.assign(means.begin() + counts.n1 + counts.nrow, means.end());
  readids(rd, counts.Nrow, mdm.rowids);
  readdata(rd, counts.Nrow, counts.nrow, mdm.rowdata);
  readids(rd, counts.Ncol, mdm.colids);
  readdata(rd, counts.Ncol, counts.ncol, mdm.coldata);
  // Behind the tables, the row-unit blocks: per level-1 record its column index and values, per
  // block its count and means (one block at least when there are records). The passes size their
  // record buffers by these counts.
  const uint64_t n1 = static_cast<uint64_t>(counts.n1), N1 = static_cast<uint64_t>(counts.N1);
  rd.needall({{N1, 4 + 8 * n1}, {N1 > 0 ? 1u : 0u, 4 + 8 * n1}});
  mdm.dataoffset = std::ftell(fp);
  setsymbols();
}

}  // namespace zuk2
