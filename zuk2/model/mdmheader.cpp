#include "zuk2/model/mdmheader.h"

#include <cstdint>
#include <cstdio>

#include "common/mdm/headerlayout.h"
#include "common/mdm/mdmfile.h"
#include "common/report/strfmt.h"
#include "common/run/fatal.h"
#include "zuk2/model/notation.h"
#include "zuk2/model/runstate.h"

namespace zuk2 {

namespace {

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
  using F = veq::MdmField;
  veq::MdmReader rd = veq::MdmReader::whole(fp, name);
  veq::MdmHeaderReader h(rd, veq::ProgramId::zuk2, true);
  h.readthrough(F::magic);
  if (!h.magicok()) veq::fatalexit(veq::kExitMessage, veq::strfmt("Not a valid mdm file: %s", name.c_str()));
  h.readthrough(F::version);
  mdm.version = static_cast<float>(h.values().version);
  if (h.tooold()) veq::fatalexit(veq::kExitMessage, "You will have to remake this mdm file.  Sorry!");
  h.readthrough(F::maxunitsize);
  const veq::MdmHeaderValues& v = h.values();
  counts.n1 = v.nvar(0);
  counts.nrow = v.nvar(1);
  counts.ncol = v.nvar(2);
  counts.N1 = v.nrec(0);
  counts.Nrow = v.nrec(1);
  counts.Ncol = v.nrec(2);
  mdm.missingflag = v.get(F::missingflag);
  mdm.deletenow = v.get(F::deletenow);
  if (!veq::splitrawkind(v.get(F::rawdatatype), mdm.rawtype, mdm.numericids)) rd.damaged();
  // The largest row unit cannot hold more records than the file.
  mdm.maxunitsize = v.get(F::maxunitsize);
  if (mdm.maxunitsize > counts.N1) rd.damaged();
  h.readall();
  for (int l = 0; l < 3; ++l) mdm.names[l] = v.names[l];
  for (int l = 0; l < 3; ++l) mdm.rawfilenames[l] = v.paths[l];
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
  // The blocks of the row units must hold the level-1 records the header counts.
  if (!veq::unitblocksmatch(fp, 0, static_cast<uint64_t>(counts.Nrow), {8 * n1, 4 + 8 * n1}, N1)) rd.damaged();
  setsymbols();
}

}  // namespace zuk2
