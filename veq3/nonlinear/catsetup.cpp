// The set-up of a multinomial or ordinal run: deletion and centring of the level-1 data, the
// categories of the outcome, the starting probabilities and the first working data.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/io/binio.h"
#include "common/stats/categories.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/linalg/matcheck.h"
#include "common/linalg/matrix.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "veq3/nonlinear/catwork.h"
#include "veq3/estimation/design.h"
#include "veq3/model/exitcodes.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/modelterms.h"
#include "veq3/model/runstate.h"
#include "veq3/model/family.h"

namespace veq3 {

using namespace veq;

// Turns the raw level-1 and level-2 data into the first working-data file and fills catwork, which
// the later passes read. The categories are known only after the last record, so setupcategories
// first parks the filtered and centred records in a scratch file. It then sorts the categories,
// derives the starting values and reads the scratch file back to write the working records.
// writecatrecord and readcatrecord, like putid and getid, are mirror images and must change
// together.
CategoryWork catwork;

namespace {

// A text ID always takes 13 bytes, cut at 12 characters and padded with zeros, so every record of
// a run has the same length.
void putid(FILE* fp, const UnitId& u) {
  if (mdm.numericids) {
    put_f64(fp, u.num);
  } else {
    char c[13] = {};
    std::memcpy(c, u.text.data(), std::min<size_t>(u.text.size(), 12));
    put_bytes(fp, c, 13);
  }
}

UnitId getid(FILE* fp) {
  UnitId u;
  if (mdm.numericids) {
    u.num = get_f64(fp);
  } else {
    // One byte more than is read, so the text ends at a zero even if all 13 bytes are filled.
    char c[14] = {};
    get_bytes(fp, c, 13);
    u.text = c;
  }
  return u;
}

// Called with "more" when a value finds no slot during reading, and with "less" when a slot is
// unused or empty afterwards. It does not return.
[[noreturn]] void categorycount(const char* which) {
  std::printf("There are %s than the specified %ld categories of %8.8s!\n", which, static_cast<long>(settings.ncat),
              mdm.names[0][static_cast<size_t>(model.outcome)].c);
  fatalexit(kExitMessage);
}

}  // namespace

// The field order here is the file format. With numeric IDs, A = 2 and nx = 3, a record is 2 IDs
// and 4 * 2 + 3 = 11 doubles, 104 bytes in all.
void writecatrecord(FILE* fp, const CategoryRecord& r) {
  putid(fp, r.id3);
  putid(fp, r.id2);
  for (const std::vector<double>* v : {&r.z, &r.eta, &r.ystar, &r.p, &r.x})
    for (double d : *v) put_f64(fp, d);
}

// Neither A nor nx is stored in the record, so the caller must pass the values used in writing; a
// wrong one would shift every later read.
void readcatrecord(FILE* fp, int A, int nx, CategoryRecord& r) {
  r.id3 = getid(fp);
  r.id2 = getid(fp);
  for (std::vector<double>* v : {&r.z, &r.eta, &r.ystar, &r.p}) {
    v->resize(A);
    for (int k = 0; k < A; ++k) (*v)[k] = get_f64(fp);
  }
  r.x.resize(nx);
  for (int k = 0; k < nx; ++k) r.x[k] = get_f64(fp);
}

void setupcategories() {
  const int n1 = counts.n1, n2 = counts.n2, N3 = counts.N3;
  const int M = settings.ncat;
  const int kind = outcomefamily().catkind();
  // On a repeated set-up the old scratch file is closed first, as the next line drops the only
  // pointer to it held here.
  if (catwork.level2rows) closescratch(catwork.level2rows);
  catwork = CategoryWork{};
  CategoryWork& cw = catwork;
  cw.M = M;
  cw.A = M - 1;
  const int A = cw.A;
  // Slots count from 1 and data columns from 0, hence the v - 1 wherever a value is fetched.
  for (int v = 1; v <= n1; ++v)
    if (model.sel(0, v) > 0) cw.xslots.push_back(v);
  cw.nx = static_cast<int>(cw.xslots.size());
  bool l2group = false;
  for (int w = 1; w <= n2; ++w)
    if (model.l2cent[static_cast<size_t>(w)] == 1) l2group = true;
  // Run-time deletion on the variables of the deletion basis.
  const std::vector<int> delmark = deletionmarks();
  const bool anydel = !delmark.empty();
  const int outcol = model.outcome - 1;
  CategoryTable table;
  table.reset(M);
  cw.l3count.assign(std::max(0, N3), 0);
  FILE* first = openscratch();
  cw.level2rows = openscratch();
  FILE* fp = runfiles.mdmfile;
  std::fseek(fp, mdm.datastart, SEEK_SET);
  std::vector<double> means(std::max(1, n1)),
      recs(static_cast<size_t>(std::max(1, mdm.maxunitsize)) * std::max(1, n1)), l2v(std::max(1, n2)), l3m;
  std::vector<int> sel(std::max(1, n1), 1);
  UnitId id3, id2;
  int cnt = 0, k3 = -1;
  while (readunitblock(n1, &cnt, 1, means.data(), recs.data(), l2v.data(), &id3, &id2)) {
    checkinterrupt();
    int n = cnt;
    if (anydel) n = keeprecords(recs.data(), cnt, n1, delmark);
    // A unit emptied by deletion is dropped before anything is stored for it, which keeps l3count,
    // l2count and the level-2 rows in step.
    if (n <= 0) continue;
    // The means that came with the block cover all cnt records. After a deletion they are
    // recomputed, so that centring uses the mean of the kept records.
    if (anydel && n != cnt) colmeans(n, n1, recs.data(), sel.data(), means.data());
    for (int i = 0; i < n; ++i)
      for (int v = 1; v <= n1; ++v) {
        double& x = recs[static_cast<size_t>(i) * n1 + (v - 1)];
        // Code 1 subtracts the unit's mean and 2 the grand mean: a value of 5 with means 3 and 4
        // becomes 2 or 1. Any other code leaves the value alone.
        if (model.l1cent[static_cast<size_t>(v)] == 1) x -= means[v - 1];
        else if (model.l1cent[static_cast<size_t>(v)] == 2) x -= mdm.grandmeans[0][v - 1];
      }
    if (l2group) l3unitmeans(id3, l2v.data(), l3m);
    for (int w = 1; w <= n2; ++w) {
      if (model.l2cent[static_cast<size_t>(w)] == 1) l2v[w - 1] -= l3m[w - 1];
      else if (model.l2cent[static_cast<size_t>(w)] == 2) l2v[w - 1] -= mdm.grandmeans[1][w - 1];
    }
    for (int i = 0; i < n; ++i)
      if (table.classify(recs[static_cast<size_t>(i) * n1 + outcol]) < 0) categorycount("more");
    // The count goes to this unit's own level-3 entry, found by ID in the MDM's level-3 table,
    // so a level-3 unit without records keeps 0 and moves no later unit.
    int k = std::max(k3, 0);
    while (k < N3 && !sameunitid(level3tableid(k), id3)) ++k;
    // The search resumed at the previous match, which is cheap while blocks follow the table's
    // order. A miss is repeated from entry 0 before the ID is reported as missing.
    if (k >= N3) {
      k = 0;
      while (k < N3 && !sameunitid(level3tableid(k), id3)) ++k;
      if (k >= N3) fatalexit(kExitMessage, "The mdm file " + runfiles.mdmname + " holds a level-3 ID missing from its level-3 table.");
    }
    k3 = k;
    cw.l3count[static_cast<size_t>(k)] += 1;
    cw.l2count.push_back(n);
    // The second loop reads these fields back in exactly this order: both IDs, the outcome, then
    // the predictors of xslots.
    for (int i = 0; i < n; ++i) {
      const double* r = recs.data() + static_cast<size_t>(i) * n1;
      putid(first, id3);
      putid(first, id2);
      put_f64(first, r[outcol]);
      for (int v : cw.xslots) put_f64(first, r[v - 1]);
    }
    for (int w = 0; w < n2; ++w) put_f64(cw.level2rows, l2v[w]);
    cw.nrecords += n;
  }
  // A category coded -1 is a used slot like any other: the used slots are counted.
  if (table.used < M) categorycount("less");
  for (int c = 0; c < M; ++c)
    if (table.counts[static_cast<size_t>(c)] == 0) categorycount("less");
  // Must come before the copies, labels and starting values below, so that all of them use the
  // same ascending category order.
  table.sortvalues();
  cw.values = table.values;
  cw.counts = table.counts;
  derived.catlabels.clear();
  for (const VarName13& l : table.labels()) {
    std::string s = leftnamestr(l);
    // For an all-blank label find_last_not_of returns npos, and npos + 1 wraps to 0, which gives
    // an empty label.
    derived.catlabels.push_back(s.substr(0, s.find_last_not_of(' ') + 1));
  }
  startingvalues(kind, table.counts, cw.eta0, cw.prob0);
  // Only a test: the inverse is thrown away, but a starting matrix that cannot be inverted ends
  // the run before any working data are written.
  if (kind == catmultinomial) {
    std::vector<double> V(static_cast<size_t>(A) * A), Vi(V.size()), work(std::max(3, A * (A + 1) / 2));
    catmatrix(V.data(), cw.prob0.data());
    if (syminvdet(A, V.data(), Vi.data(), work.data(), A, A) != 0) {
      std::printf("The level-1 weight matrix is near singular. Unable to continue.\n");
      fatalexit(kExitL1WeightSingular);
    }
  }
  // The first working data: z from the starting logits and each record's indicators.
  std::fflush(first);
  std::rewind(first);
  // Written under the second name and moved to the first only when complete, the name from which
  // the passes read.
  FILE* out = openfile(usetempname(workname2), "wb");
  for (int c : cw.l3count) put_i32(out, c);
  CategoryRecord rec;
  // Every record starts from the same logits and probabilities, so they are set once; IDs,
  // predictors, indicators and z change per record.
  rec.eta = cw.eta0;
  rec.p = cw.prob0;
  rec.z.assign(A, 0.0);
  rec.x.resize(cw.nx);
  for (long i = 0; i < cw.nrecords; ++i) {
    // True at records 0, 4096, 8192 and so on, which keeps the interrupt check cheap.
    if ((i & 4095) == 0) checkinterrupt();
    rec.id3 = getid(first);
    rec.id2 = getid(first);
    const double v = get_f64(first);
    for (int j = 0; j < cw.nx; ++j) rec.x[j] = get_f64(first);
    rec.ystar = catindicators(kind, M, table.find(v));
    if (workingoutcome(kind, A, rec.eta.data(), rec.ystar.data(), rec.p.data(), rec.z.data()) != 0) {
      std::printf("The level-1 weight matrix is near singular. Unable to continue.\n");
      fatalexit(kExitL1WeightSingular);
    }
    writecatrecord(out, rec);
  }
  // Buffered data may reach the disk only at the close, so a full disk can first show up here.
  if (std::fclose(out) != 0) fatalexit(kExitDiskFull);
  closescratch(first);
  std::fseek(fp, mdm.datastart, SEEK_SET);
  // The old file goes first because a rename onto an existing name fails on some platforms.
  std::remove(usetempname(workname1).c_str());
  if (std::rename(workname2.c_str(), workname1.c_str()) != 0) fatalexit(kExitTempFile);
  settings.fixsigma2 = 1.0;
}

// out needs room for (ncat - 1) squared doubles and p holds ncat - 1 entries: three categories
// give a 2 x 2 matrix.
void catmatrix(double* out, const double* p) {
  catweight(outcomefamily().catkind(), settings.ncat - 1, p, out);
}

}  // namespace veq3
