#include "zuk2/results/graphfile.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/io/binio.h"
#include "common/base/programs.h"
#include "common/io/graphfile.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/report/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "zuk2/model/estimstate.h"
#include "zuk2/model/runstate.h"
#include "zuk2/model/family.h"

namespace zuk2 {

namespace {

long filesize(FILE* fp, const std::string& path) {
  if (std::fseek(fp, 0, SEEK_END) != 0) veq::fatalexit(veq::kExitEof, path);
  const long size = std::ftell(fp);
  if (size < 0 || std::fseek(fp, 0, SEEK_SET) != 0) veq::fatalexit(veq::kExitEof, path);
  return size;
}

// Marks the variables of the row list (level 1) and the column list (level 2) that are factors of
// a fixed effect: the first nfactors factors of every record in use with a non-zero index.
void markfactors(std::vector<char>& rowvars, std::vector<char>& colvars) {
  for (int i = 0; i < kFixedTerms && FixedTermTable[i].inuse; ++i) {
    const TermRecord& f = FixedTermTable[i];
    const int32_t src[3] = {f.coefsrc, f.predsrc, f.pred2src};
    const int32_t var[3] = {f.coef, f.pred, f.pred2};
    for (int k = 0; k < f.nfactors && k < 3; ++k) {
      if (var[k] <= 0) continue;
      std::vector<char>& marks = src[k] == 1 ? rowvars : colvars;
      if ((src[k] == 1 || src[k] == 2) && static_cast<size_t>(var[k]) < marks.size()) marks[static_cast<size_t>(var[k])] = 1;
    }
  }
}

// The marked variables of the row (level 1) or column (level 2) list over their units in memory.
std::vector<veq::GraphVariable> unitblock(int level, const std::vector<char>& marks) {
  const std::vector<veq::VarName13>& names = mdm.names[level];
  const std::vector<double>& data = level == 1 ? mdm.rowdata : mdm.coldata;
  const size_t nvars = static_cast<size_t>(level == 1 ? counts.nrow : counts.ncol);
  const size_t units = nvars ? data.size() / nvars : 0;
  std::vector<veq::GraphVariable> block;
  for (size_t k = 1; k < marks.size() && k < names.size() && k <= nvars; ++k) {
    if (!marks[k]) continue;
    veq::GraphVariable v{names[k], {}, 0};
    v.values.reserve(units);
    for (size_t u = 0; u < units; ++u) v.values.push_back(data[u * nvars + k - 1]);
    block.push_back(std::move(v));
  }
  return block;
}

}  // namespace

std::vector<std::vector<double>> readlevel1columns(const Level1DataFile& file, const std::vector<int>& cols) {
  std::vector<std::vector<double>> values(cols.size());
  // Closed on every way out, also when a damaged file ends the run.
  std::unique_ptr<FILE, int (*)(FILE*)> hold(veq::openfile(file.path, "rb"), std::fclose);
  FILE* fp = hold.get();
  const long size = filesize(fp, file.path);
  const int64_t width = file.width;
  const int64_t catdoubles = file.ncat > 1 ? 4 * static_cast<int64_t>(file.ncat - 1) : 0;
  const int64_t perrecord = 4 + 8 * width + 8 * catdoubles;
  const bool givencounts = file.ncat > 1;
  std::vector<unsigned char> buf;
  long unit = 0;
  for (;;) {
    veq::checkinterrupt();
    int32_t n = 0;
    if (givencounts) {
      if (static_cast<size_t>(unit) >= file.counts.size()) break;
      n = file.counts[static_cast<size_t>(unit)];
    } else {
      if (std::ftell(fp) == size) break;
      n = veq::get_i32(fp);  // a count cut short is damage (code 4)
    }
    const int64_t left = size - std::ftell(fp);
    // A count that the rest of the file cannot hold is damage, never the size of a buffer.
    if (n < 0 || static_cast<int64_t>(n) * perrecord > left) veq::fatalexit(veq::kExitEof, file.path);
    if (std::fseek(fp, 4L * n, SEEK_CUR) != 0) veq::fatalexit(veq::kExitEof, file.path);
    buf.resize(static_cast<size_t>(n) * static_cast<size_t>(width) * 8);
    veq::get_bytes(fp, buf.data(), buf.size());
    for (int32_t r = 0; r < n; ++r) {
      for (size_t c = 0; c < cols.size(); ++c) {
        const int col = cols[c];
        if (col < 0 || col >= width) continue;
        const uint64_t bits = veq::load_u64le(buf.data() + (static_cast<size_t>(r) * width + col) * 8);
        double x;
        static_assert(sizeof x == sizeof bits);
        std::memcpy(&x, &bits, sizeof x);
        if (!std::isfinite(x))
          veq::fatalexit(veq::kExitMessage,
                         veq::strfmt("The level-1 data file %s holds a value that is not a number: row unit %ld, "
                                     "record %d, column %d.\n",
                                     file.path.c_str(), unit + 1, r + 1, col + 1));
        values[c].push_back(x);
      }
    }
    if (catdoubles && std::fseek(fp, static_cast<long>(8 * catdoubles * n), SEEK_CUR) != 0)
      veq::fatalexit(veq::kExitEof, file.path);
    ++unit;
  }
  return values;
}

void writegraphfile() {
  const std::string& name = settings.graphname;
  if (name.empty()) return;  // no GRAPHGAMMAS: file asked for
  veq::refusesamefile(name, runfiles.mdmname);
  veq::refusesamefile(name, runfiles.cmdname);
  veq::refusesamefile(name, runfiles.l1dataname);
  if (!veq::listingisconsole()) veq::refusesamefile(name, veq::outname);

  // Level 1: the variables whose in-model flag is 1 (in any equation of a multinomial run).
  const int n1 = counts.n1;
  std::vector<int> cols;
  std::vector<veq::GraphVariable> l1;
  for (int k = 1; k <= n1 && k < lists.l1slots && static_cast<size_t>(k) < mdm.names[0].size(); ++k) {
    bool used = false;
    for (int b = 0; b < lists.blocks; ++b)
      if (lists.sel(b, k) == 1) used = true;
    if (!used) continue;
    cols.push_back(k - 1);
    l1.push_back(veq::GraphVariable{mdm.names[0][static_cast<size_t>(k)], {}, 0});
  }
  if (!l1.empty() && runfiles.l1dataname.empty()) {
    // The fit holds its level-1 data in memory: one row of l1data.n1 values per record.
    const size_t width = static_cast<size_t>(l1data.n1);
    const size_t nrec = width ? l1data.values.size() / width : 0;
    for (size_t r = 0; r < nrec; ++r) {
      veq::checkinterrupt();
      for (size_t v = 0; v < l1.size(); ++v)
        if (static_cast<size_t>(cols[v]) < width) l1[v].values.push_back(l1data.values[r * width + static_cast<size_t>(cols[v])]);
    }
  } else if (!l1.empty()) {
    Level1DataFile file;
    file.path = runfiles.l1dataname;
    file.width = n1;
    if (outcomefamily().categorical()) {
      file.ncat = settings.ncat;
      file.counts = runfiles.l1datacounts;
    }
    std::vector<std::vector<double>> values = readlevel1columns(file, cols);
    for (size_t v = 0; v < l1.size(); ++v) l1[v].values = std::move(values[v]);
  }
  std::vector<char> rowmarks(static_cast<size_t>(counts.nrow) + 1, 0), colmarks(static_cast<size_t>(counts.ncol) + 1, 0);
  markfactors(rowmarks, colmarks);

  FILE* fp = veq::openoutput(name, "wb");
  const size_t nf = est.Gammas.size();
  veq::putgraphhead(fp, veq::programspec(veq::ProgramId::zuk2).graphtag, static_cast<int>(nf));
  veq::putgraphvalues(fp, est.Gammas, nf);
  // A variable without values (no records or units) is described by missing values throughout.
  veq::putgraphblock(fp, l1, veq::missingval);
  veq::putgraphblock(fp, unitblock(1, rowmarks), veq::missingval);
  veq::putgraphblock(fp, unitblock(2, colmarks), veq::missingval);
  veq::closeoutput(fp);
}

}  // namespace zuk2
