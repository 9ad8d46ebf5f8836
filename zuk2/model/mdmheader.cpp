#include "zuk2/model/mdmheader.h"

#include <cstdint>
#include <cstdio>

#include "common/mdm/mdmfile.h"
#include "common/run/fatal.h"
#include "zuk2/model/notation.h"
#include "zuk2/model/runstate.h"

namespace zuk2 {

namespace {

const char* const kIntercepts[3] = {"INTRCPT1", "ICPTROW", "ICPTCOL"};

// A count of the header: 0 or more, else the file is damaged (code 4).
int headercount(veq::MdmReader& rd, const std::string& name) {
  const int32_t v = rd.i32();
  if (v < 0) veq::fatalexit(veq::kExitEof, name);
  return v;
}

// Refuses a block of a x b items of size bytes that the rest of the file cannot hold.
void needblock(veq::MdmReader& rd, uint64_t a, uint64_t b, uint64_t size) {
  if (b != 0 && a > UINT64_MAX / b) rd.need(UINT64_MAX, 1);
  rd.need(a * b, size);
}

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
  needblock(rd, static_cast<uint64_t>(units), static_cast<uint64_t>(nvars), 8);
  data.assign(static_cast<size_t>(units) * static_cast<size_t>(nvars), 0.0);
  rd.f64s(data.data(), data.size());
}

}  // namespace

void readmdmheader(FILE* fp, const std::string& name) {
  veq::MdmReader rd = veq::MdmReader::whole(fp, name);
  if (!rd.magic(kMdmMagic)) veq::fatalexit(veq::kExitMessage, "Not a valid mdm file.");
  mdm.version = rd.f32();
  // A NaN version counts as too old as well.
  if (!(static_cast<double>(mdm.version) >= kMdmOldestVersion))
    veq::fatalexit(veq::kExitMessage, "You will have to remake this mdm file.  Sorry!");
  counts.n1 = headercount(rd, name);
  counts.nrow = headercount(rd, name);
  counts.ncol = headercount(rd, name);
  counts.N1 = headercount(rd, name);
  counts.Nrow = headercount(rd, name);
  counts.Ncol = headercount(rd, name);
  mdm.missingflag = rd.i32();
  mdm.deletenow = rd.i32();
  const int32_t rawtype = rd.i32();
  mdm.numericids = rawtype < 0 ? 1 : 0;
  if (rawtype == INT32_MIN) veq::fatalexit(veq::kExitEof, name);
  mdm.rawtype = rawtype < 0 ? -rawtype : rawtype;
  mdm.maxunitsize = rd.i32();
  const int nvars[3] = {counts.n1, counts.nrow, counts.ncol};
  for (int l = 0; l < 3; ++l) {
    rd.need(static_cast<uint64_t>(nvars[l]) + 1, 13);
    // Slot 0 starts as the intercept's name; the file's slot is read over it.
    mdm.names[l].assign(1, veq::makename(kIntercepts[l]));
    veq::readmdmnames(rd, mdm.names[l], nvars[l] + 1);
  }
  const int namelen = headercount(rd, name);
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
  mdm.dataoffset = std::ftell(fp);
  setsymbols();
}

}  // namespace zuk2
