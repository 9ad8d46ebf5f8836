/*
 * Builds the residual files of levels 1 to 4: residlayout describes the columns of one file, and
 * two passes over the nested units supply the records. writeresidfiles runs the level-1 pass
 * first, which computes fitted values and residuals from the data, and then one shared walk for
 * levels 2 to 4 that writes posterior values already held in memory or in scratch files. Both
 * passes visit level-4, level-3 and level-2 units in the same nested order and read the scratch
 * files strictly in sequence, so a stream must be rewound before a pass and advanced for every
 * level-2 unit. The blocks of a record have to follow the order in which fileblocks lists the
 * columns.
 */
#include "veq4/results/resid4.h"

#include <cmath>
#include <cstring>

#include "common/base/programs.h"
#include "common/io/binio.h"
#include "common/io/outfiles.h"
#include "common/io/statfiles.h"
#include "common/report/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "veq4/estimation/passes.h"
#include "veq4/model/estimstate.h"
#include "veq4/model/runstate.h"
#include "veq4/results/resid4read.h"

namespace veq4 {

using veq::strfmt;

namespace {

using veq::ResidBlock;
using veq::ResidColumn;
using veq::ResidRole;

// Outermost level first, the order UnitIds also keeps; the level-3 file therefore uses the first
// two names and the level-4 file only the first.
const char* const kIdNames[3] = {"L4ID", "L3ID", "L2ID"};
const char* const kCountNames[3] = {"NJKL", "NKL", "NL"};

// L4ID, L3ID, L2ID in the files of levels 1 and 2; the enclosing units' IDs above.
int idcount(int level) { return level == 1 ? 3 : 5 - level; }

bool textkind(int kind) { return kind == veq::kResidSystat || kind == veq::kResidSas; }

ResidColumn column(const std::string& name, ResidRole role, const std::string& longname = "") {
  ResidColumn c;
  c.name = name;
  c.longname = longname;
  c.role = role;
  // The dictionary declares no missing value: every value of these files was computed.
  c.spssmissing = false;
  return c;
}

// Random effects of a level-2 (level 2), level-3 or level-4 unit.
int qof(int level) { return level == 2 ? sizes.q1 : level == 3 ? sizes.q2 : sizes.q3; }

// A label slot up to its last comma, without leading blanks, cut at the first blank.
std::string labelname(const std::string& slot) {
  // Only the last comma ends the name: "X,Y,Z" gives "X,Y", and a slot without a comma is taken
  // whole.
  size_t comma = slot.rfind(',');
  return veq::residcut(comma == std::string::npos ? slot : slot.substr(0, comma));
}

// The SPSS long name of EB column i of a level-2..4 file: "EB" and the names of the random
// effect's variables joined by "_", at most 32 characters; "" when the labels are not there.
std::string eblongname(int level, int i) {
  const std::vector<std::vector<std::string>>& l =
      level == 2 ? labels.taupi : level == 3 ? labels.taubeta : labels.taugamma;
  // A level-2 effect has one name, a level-3 effect two and a level-4 effect three. At level 3 the
  // names INTRCPT1 and INTRCPT2 give EBINTRCPT1_INTRCPT2; three names of 8 characters make 28,
  // still within the limit of 32.
  const size_t want = static_cast<size_t>(level - 1);
  if (static_cast<size_t>(i) >= l.size() || l[static_cast<size_t>(i)].size() < want) return "";
  std::string s = "EB";
  for (size_t n = 0; n < want; ++n) {
    if (n) s += "_";
    s += labelname(l[static_cast<size_t>(i)][n]);
  }
  return s.substr(0, 32);
}

// The chosen variables of file (1..4) at level (file..4) in the form of the kind.
ResidBlock chosenblock(int kind, int file, int level) {
  ResidBlock b;
  b.textfmt = "%11.5f";
  b.systatname = file == 1 ? "%s, " : "%s,";
  b.sasname = "%s ";
  for (int v : model.resid.list(file - 1, level - 1)) {
    const veq::VarName13& slot = mdm.names[level - 1].at(static_cast<size_t>(v));
    // strnlen bounds the read at 12 characters, so a slot filled to that length needs no
    // terminator there.
    std::string whole(slot.c, strnlen(slot.c, 12));
    // The text kinds get a fixed width of 8, padded on the left, so "SES" becomes five blanks and
    // SES. Binary kinds are cut to at most 8 characters without padding, and the remaining kinds
    // keep up to 12: ACHIEVEMENT stays whole there but is ACHIEVEM in the others.
    std::string name = textkind(kind) ? strfmt("%8.8s", slot.c)
                       : veq::residbinary(kind) ? veq::residcut(whole).substr(0, 8)
                                                : veq::residcut(whole);
    b.cols.push_back(column(name, ResidRole::Value));
  }
  return b;
}

// The block order is a contract with the code that fills the records: IDs with the leading
// columns, then EB and PV for levels 2 to 4, then one block of chosen variables per level from the
// file's own up to level 4. Level 1 thus has 1 + 4 = 5 blocks, level 2 has 3 + 3 = 6. Adding or
// moving a block here means changing writel1resid or unitrecord in the same way.
std::vector<ResidBlock> fileblocks(int kind, int level) {
  std::vector<ResidBlock> blocks(1);
  auto& head = blocks[0].cols;
  for (int i = 0; i < idcount(level); ++i) head.push_back(column(kIdNames[i], ResidRole::Id));
  if (level == 1) {
    for (const char* n : {"L1RESID", "FITVAL", "SIGMA"}) head.push_back(column(n, ResidRole::Value));
  } else {
    head.push_back(column(kCountNames[level - 2], ResidRole::Count));
    const int q = qof(level);
    ResidBlock eb, pv;
    for (int i = 0; i < q; ++i) eb.cols.push_back(column(strfmt("EB%d", i), ResidRole::Value, eblongname(level, i)));
    // Lower triangle row after row, the order packpv uses: q = 2 gives PV00, PV10, PV11, in
    // general q(q+1)/2 columns.
    for (int i = 0; i < q; ++i)
      for (int j = 0; j <= i; ++j) pv.cols.push_back(column(strfmt("PV%d%d", i, j), ResidRole::Value));
    for (ResidBlock* b : {&eb, &pv}) {
      b->formatwhenempty = true;
      b->systatname = "%s,";
      b->sasname = "%s ";
    }
    eb.slashed = true;
    pv.saswidth = "11.6";
    // Both blocks are added even when q is 0, because unitrecord also pushes its EB and PV cells
    // unconditionally and the later blocks must keep their positions.
    blocks.push_back(eb);
    blocks.push_back(pv);
  }
  for (int g = level; g <= kLevels; ++g) blocks.push_back(chosenblock(kind, level, g));
  return blocks;
}

// Builds the fixed opening part of the SYSTAT and SAS statements, which has to name the same
// columns as the first block of fileblocks. With character IDs at level 3 the SYSTAT input is
// "L4ID$,L3ID$,NKL," with format "2*$12,#10/", while SAS gets "L4ID L3ID NKL" with format "$12.
// $12. 10."; the SAS names carry no dollar sign, only the formats do.
veq::ResidTextHead texthead(int level) {
  veq::ResidTextHead h;
  const bool ch = mdm.numericids == 0;
  const char* dollar = ch ? "$" : "";
  const int nids = idcount(level);
  if (level == 1) {
    h.systatinput = strfmt("L4ID%s,L3ID%s,L2ID%s,L1RESID,FITVAL,SIGMA,\n", dollar, dollar, dollar);
    // Three IDs of width 12 and three values of width 11; numeric IDs turn this into
    // "3*#12,3*#11".
    h.systatformat = strfmt("3*%c12,3*#11", ch ? '$' : '#');
    h.systatmore = true;
    h.sasinput = "L4ID L3ID L2ID L1RESID FITVAL SIGMA\n";
    h.sasformat = strfmt("%s12. %s12. %s12. 3*11.5\n", dollar, dollar, dollar);
    return h;
  }
  for (int i = 0; i < nids; ++i) {
    h.systatinput += strfmt("%s%s,", kIdNames[i], dollar);
    h.sasinput += strfmt("%s ", kIdNames[i]);
    h.sasformat += strfmt("%s12. ", dollar);
  }
  h.systatinput += strfmt("%s,\n", kCountNames[level - 2]);
  h.sasinput += strfmt("%s\n", kCountNames[level - 2]);
  // The width 10 of the count goes with the countfmt "%10ld" set in residlayout; change them
  // together.
  h.systatformat = strfmt("%d*%c12,#10/", nids, ch ? '$' : '#');
  h.sasformat += "10.\n";
  return h;
}

// ---- records ----

std::vector<veq::ResidCell> cells(const double* v, size_t n, unsigned na = 0, bool (*when)(double) = nullptr) {
  // A value that meets the test keeps its number in the cell and only gains the flag na; without a
  // test all cells have flag 0.
  std::vector<veq::ResidCell> c;
  c.reserve(n);
  for (size_t i = 0; i < n; ++i) c.push_back(veq::ResidCell{v[i], when && when(v[i]) ? na : 0u});
  return c;
}

// An exact comparison is enough, since -99 has an exact representation as a double; -99.0001 is
// not flagged.
bool isminus99(double v) { return v == -99.0; }
bool ismissingcode(double v) { return v == veq::missingval; }

// The chosen values of a group: value k-1 of the unit's row for each chosen slot k.
std::vector<double> pick(const double* row, size_t width, const std::vector<int>& slots) {
  // Slots are 1-based, so slot 3 reads row[2]. Slot 0 turns into the largest size_t in the cast
  // and fails the width test, which makes it a missing value like a slot beyond the row or a null
  // row.
  std::vector<double> v;
  v.reserve(slots.size());
  for (int k : slots) v.push_back(row && static_cast<size_t>(k - 1) < width ? row[k - 1] : veq::missingval);
  return v;
}

// The lower triangle of the q x q matrix M, row after row, times sigma2.
std::vector<double> packpv(const double* M, int q) {
  // M is addressed by columns, element (i, j) at i + j*q, so q = 2 picks M[0], M[1], M[3]. With
  // sigma2 = 4 an M[1] of 0.5 is written as PV10 = 2.
  std::vector<double> pv;
  for (int i = 0; i < q; ++i)
    for (int j = 0; j <= i; ++j) pv.push_back(M[i + static_cast<size_t>(j) * q] * est.sigma2);
  return pv;
}

// Index 0 is level 4, 1 is level 3 and 2 is level 2. mdm.numericids decides for the whole run
// which of the two arrays is written out.
struct UnitIds {
  double num[3] = {};
  std::string text[3];
};

// Takes the first nids entries, outermost level first, and fills only one of the record's two ID
// lists.
void putids(veq::ResidRecord& r, const UnitIds& ids, int nids) {
  for (int i = 0; i < nids; ++i) {
    if (mdm.numericids) r.numids.push_back(ids.num[i]);
    else r.charids.push_back(ids.text[i]);
  }
}

// The level-4 and level-3 IDs of units l and k.
void higherids(UnitIds& ids, long l, long k) {
  // A level-4 record passes k = -1, which leaves the level-3 slot at its default; that is harmless
  // because idcount(4) is 1 and the slot is not written. The level-2 slot is left to the caller.
  if (mdm.numericids) {
    ids.num[0] = higher.l4idnum[static_cast<size_t>(l)];
    if (k >= 0) ids.num[1] = higher.l3idnum[static_cast<size_t>(k)];
  } else {
    ids.text[0] = higher.l4idtext[static_cast<size_t>(l)];
    if (k >= 0) ids.text[1] = higher.l3idtext[static_cast<size_t>(k)];
  }
}

// EB, PV and the count of one level-2..4 record, then its chosen groups.
void unitrecord(const veq::ResidFile& f, const UnitIds& ids, int level, long count, const double* eb,
                const std::vector<double>& pv, const std::vector<std::vector<double>>& groups) {
  veq::ResidRecord r;
  putids(r, ids, idcount(level));
  r.count = count;
  // The first block stays empty because its columns are only the IDs and the count, which have
  // fields of their own in the record. It still has to be there so that EB and PV land in the
  // second and third blocks.
  r.blocks.emplace_back();
  const int q = qof(level);
  // A value of exactly -99 reads as missing in free format.
  r.blocks.push_back(cells(eb, static_cast<size_t>(q), veq::kResidDot, isminus99));
  r.blocks.push_back(cells(pv.data(), pv.size(), veq::kResidDot, isminus99));
  for (const auto& g : groups) r.blocks.push_back(cells(g.data(), g.size()));
  veq::writeresidrecord(f, r);
}

// The unit count handed over is that of the file's own level: N1 records for level 1, N4 for level
// 4.
veq::ResidFile openlevel(int level) {
  const std::string& name = settings.resfilname[level - 1];
  veq::ResidLayout l = residlayout(level, name);
  const long n = level == 1 ? sizes.N1 : level == 2 ? sizes.N2 : level == 3 ? sizes.N3 : sizes.N4;
  return veq::openresidfile(name, l, n);
}

// Level-2, level-3 and level-4 records, walking the units in MDM order.
void writeunitfiles(veq::ResidFile* files) {
  const NestingWalk walk = nestingwalk();
  // A null pointer marks a level whose file was not opened; the walk then skips its records and,
  // for level 2, leaves the scratch files untouched.
  veq::ResidFile* f2 = files[1].fp ? &files[1] : nullptr;
  veq::ResidFile* f3 = files[2].fp ? &files[2] : nullptr;
  veq::ResidFile* f4 = files[3].fp ? &files[3] : nullptr;
  const int q1 = sizes.q1, q2 = sizes.q2, q3 = sizes.q3;
  const size_t K2 = static_cast<size_t>(sizes.K2), K3 = static_cast<size_t>(sizes.K3);
  const size_t K4 = static_cast<size_t>(sizes.K4);
  if (f2) {
    // The level-1 pass reads the EB file through to its end, so reading has to start over here.
    // The three files run in parallel, one entry per level-2 unit.
    rewindstream(posterior.l2ebfile, "level-2 EB scratch file");
    rewindstream(posterior.l2unitfile, "level-2 unit scratch file");
    rewindstream(posterior.l2pvfile, "level-2 posterior-variance scratch file");
  }
  // These checks come before the walk because it forms raw pointers into the arrays from l and k.
  // The posterior covariances are needed only for a file being written, but the EB residuals and
  // data are checked in either case.
  if (f3) needvalues(posterior.l3pv, static_cast<size_t>(walk.N3) * q2 * q2, "level-3 posterior covariances");
  if (f4) needvalues(posterior.l4pv, static_cast<size_t>(walk.N4) * q3 * q3, "level-4 posterior covariances");
  needvalues(posterior.l3eb, static_cast<size_t>(walk.N3) * q2, "level-3 EB residuals");
  needvalues(posterior.l4eb, static_cast<size_t>(walk.N4) * q3, "level-4 EB residuals");
  needvalues(higher.l3data, static_cast<size_t>(walk.N3) * K3, "level-3 data");
  needvalues(higher.l4data, static_cast<size_t>(walk.N4) * K4, "level-4 data");
  std::vector<int> g2[3], g3[2], g4 = model.resid.list(3, 3);
  for (int g = 0; g < 3; ++g) g2[g] = model.resid.list(1, 1 + g);
  for (int g = 0; g < 2; ++g) g3[g] = model.resid.list(2, 2 + g);
  std::vector<double> eb(static_cast<size_t>(q1)), pvm(static_cast<size_t>(q1) * q1), l2v(K2);
  // k counts level-3 units over the whole data and is not reset for a new level-4 unit: with 2 and
  // 3 level-3 units in the first two level-4 units, the second starts at k = 2.
  long k = 0;
  for (long l = 0; l < walk.N4; ++l) {
    const double* l4row = higher.l4data.data() + static_cast<size_t>(l) * K4;
    for (int a = 0; a < higher.l3per4[static_cast<size_t>(l)]; ++a, ++k) {
      veq::checkinterrupt();
      const double* l3row = higher.l3data.data() + static_cast<size_t>(k) * K3;
      UnitIds ids;
      higherids(ids, l, k);
      if (f2) {
        for (int j = 0; j < higher.l2per3[static_cast<size_t>(k)]; ++j) {
          // All three reads are made for each level-2 unit in this order; leaving one out would
          // pair later units with the wrong values.
          readdoubles(posterior.l2ebfile, eb.data(), eb.size(), "level-2 EB scratch file");
          L2Unit u = readl2unit(posterior.l2unitfile, l2v.data(), K2);
          readdoubles(posterior.l2pvfile, pvm.data(), pvm.size(), "level-2 posterior-variance scratch file");
          ids.num[2] = u.numid;
          ids.text[2] = u.textid;
          unitrecord(*f2, ids, 2, u.count, eb.data(), packpv(pvm.data(), q1),
                     {pick(l2v.data(), K2, g2[0]), pick(l3row, K3, g2[1]), pick(l4row, K4, g2[2])});
        }
      }
      // Written after the unit's level-2 records; the count is its number of level-2 units.
      if (f3) {
        unitrecord(*f3, ids, 3, higher.l2per3[static_cast<size_t>(k)],
                   posterior.l3eb.data() + static_cast<size_t>(k) * q2,
                   packpv(posterior.l3pv.data() + static_cast<size_t>(k) * q2 * q2, q2),
                   {pick(l3row, K3, g3[0]), pick(l4row, K4, g3[1])});
      }
    }
    if (f4) {
      UnitIds ids;
      // The ids of the inner loop are out of scope here, so the level-4 record gets its own set.
      higherids(ids, l, -1);
      unitrecord(*f4, ids, 4, higher.l3per4[static_cast<size_t>(l)], posterior.l4eb.data() + static_cast<size_t>(l) * q3,
                 packpv(posterior.l4pv.data() + static_cast<size_t>(l) * q3 * q3, q3), {pick(l4row, K4, g4)});
    }
  }
}

// ---- the level-1 pass ----

// Slots of the level-1 columns flagged for deletion: those of the model and those LEVEL1DELETION:
// names (0-based columns).
std::vector<int> flaggedcolumns(int K1) {
  // model.inmodel is indexed by the 1-based slot and model.deletion by the 0-based column; slot 4
  // in either list yields column 3. The test against 0 also takes in the outcome, which is marked
  // negative.
  std::vector<int> c;
  for (int v = 1; v <= K1; ++v) {
    const bool inmodel = static_cast<size_t>(v) < model.inmodel.size() && model.inmodel[static_cast<size_t>(v)] != 0;
    const bool listed = static_cast<size_t>(v - 1) < model.deletion.size() && model.deletion[static_cast<size_t>(v - 1)] == 2;
    if (inmodel || listed) c.push_back(v - 1);
  }
  return c;
}

// A slot without an entry gives 0, a code for which the level-1 pass subtracts nothing.
int centcode(int level, int slot) {
  const std::vector<int>& c = model.cent[level];
  return static_cast<size_t>(slot) < c.size() ? c[static_cast<size_t>(slot)] : 0;
}

// The level-3 and level-4 means of the level-1 columns (over the records kept) and of the
// level-2 values (each level-2 unit once) that centering codes 3 and 4 subtract.
struct HigherMeans {
  // One row per unit: K1 entries in the first two, K2 in the others. They hold sums during the
  // first pass and are divided into means as soon as a unit is complete.
  std::vector<double> l1by3, l1by4, l2by3, l2by4;
};

// Removes the records with the missing-value code in a flagged column (order kept); returns the
// records left.
int droprecords(double* data, int m, int K1, const std::vector<int>& flagged) {
  // Compacts in place: kept never exceeds r, so a move overwrites only records already examined.
  // With m = 4 and record 1 dropped, record 2 moves to 1, record 3 to 2, and 3 is returned.
  int kept = 0;
  for (int r = 0; r < m; ++r) {
    const double* rec = data + static_cast<size_t>(r) * K1;
    bool drop = false;
    for (int c : flagged) drop = drop || rec[c] == veq::missingval;
    if (drop) continue;
    if (kept != r) std::memmove(data + static_cast<size_t>(kept) * K1, rec, sizeof(double) * static_cast<size_t>(K1));
    ++kept;
  }
  return kept;
}

}  // namespace

veq::ResidLayout residlayout(int level, const std::string& file) {
  veq::ResidLayout l;
  l.kind = settings.resfiltype;
  l.level = level;
  l.numericids = mdm.numericids != 0;
  l.product = veq::programspec(veq::ProgramId::veq4).name;
  l.statarelease = 113;
  l.blocks = fileblocks(l.kind, level);
  // Has to follow fileblocks, since a chosen variable can share its name with a column in another
  // block and the names are compared over the complete list.
  veq::uniqueresidcolumns(l.blocks, l.kind, file);
  l.text = texthead(level);
  l.freeidfmt = "%.0lf";
  l.countfmt = "%10ld";
  l.countwritten = true;
  return l;
}

L1Access estimationaccess() { return L1Access{readunitblock, designrow}; }

// The fit is the fixed part plus the level-4, level-3 and level-2 random parts, and the residual
// is the outcome minus that fit. A linear run reads raw blocks and has to repeat the deletion and
// centering here before building the design. A non-linear run takes the work file as it stands,
// with IDs and chosen level-1 values from scratch files written alongside.
void writel1resid(const veq::ResidFile& f, const L1Access& access) {
  const NestingWalk walk = nestingwalk();
  const bool nonlinear = runflags.nonlinear != 0;
  // After the first rewrite the records hold w, y, z and the kept columns: the outcome is z.
  const bool rewritten = nonlinear && est.firstmacro == 0;
  const int K1 = sizes.K1, K2 = sizes.K2, K3 = sizes.K3, K4 = sizes.K4;
  const int p = sizes.p, q1 = sizes.q1, q2 = sizes.q2, q3 = sizes.q3;
  // Column 2 (0-based) is z in the order w, y, z; otherwise the 1-based outcome slot is turned
  // into a column.
  const int ycol = rewritten ? 2 : model.outcome - 1;
  if (K1 < 1 || ycol < 0 || ycol >= K1) veq::fatalexit(veq::kExitMessage, "The outcome is not a column of the level-1 data.");
  const double sigma = std::sqrt(est.sigma2);
  const size_t maxm = static_cast<size_t>(mdm.maxunitsize > 0 ? mdm.maxunitsize : 1);
  needvalues(posterior.l3eb, static_cast<size_t>(walk.N3) * q2, "level-3 EB residuals");
  needvalues(posterior.l4eb, static_cast<size_t>(walk.N4) * q3, "level-4 EB residuals");
  needvalues(higher.l3data, static_cast<size_t>(walk.N3) * K3, "level-3 data");
  needvalues(higher.l4data, static_cast<size_t>(walk.N4) * K4, "level-4 data");
  needvalues(est.gammas, static_cast<size_t>(p), "fixed effects");
  std::vector<int> groups[4];
  for (int g = 0; g < 4; ++g) groups[g] = model.resid.list(0, g);
  const size_t nextra = groups[0].size();

  // The data source: the MDM's unit blocks (linear run) or the work file (non-linear run).
  DataSource src = nonlinear ? openworkdata() : openmdmdata();
  std::vector<double> means(static_cast<size_t>(K1)), data(maxm * K1), l2v(static_cast<size_t>(K2));
  std::vector<double> x(maxm * p), z4(maxm * q3), z3(maxm * q2), z2(maxm * q1), r2(static_cast<size_t>(q1));
  std::vector<double> extra(maxm * nextra), l2raw(static_cast<size_t>(K2));
  char id1[16] = {}, id2[16] = {};
  std::vector<int> flagged;
  // The list stays empty for a non-linear run or when deletenow is set, and readblock then keeps
  // all records.
  if (!nonlinear && mdm.deletenow == 0) flagged = flaggedcolumns(K1);

  // Unit means of the model's columns over the records kept (the MDM holds those of all records).
  auto unitmeans = [&](int m) {
    for (int c = 0; c < K1; ++c) {
      if (static_cast<size_t>(c + 1) >= model.inmodel.size() || model.inmodel[static_cast<size_t>(c + 1)] == 0) continue;
      double s = 0.0;
      long n = 0;
      for (int r = 0; r < m; ++r) {
        const double v = data[static_cast<size_t>(r) * K1 + c];
        if (v == veq::missingval) continue;
        s += v;
        ++n;
      }
      // A unit left without records gets mean 0 instead of a division by zero.
      means[static_cast<size_t>(c)] = n ? s / static_cast<double>(n) : 0.0;
    }
  };
  // The order matters: the count is checked against the buffer size before records are moved, and
  // the means are recomputed only after the deletion, so that they cover the records kept. The m
  // handed back is the reduced count. A block that cannot be read ends the run.
  auto readblock = [&](int& m) {
    m = 0;
    if (!access.readblock(src.fp, &m, nonlinear ? 0 : 1, means.data(), data.data(), l2v.data(), id1, id2))
      veq::fatalexit(veq::kExitEof, src.name);
    if (m < 0 || static_cast<size_t>(m) > maxm) veq::fatalexit(veq::kExitEof, src.name);
    if (!flagged.empty()) m = droprecords(data.data(), m, K1, flagged);
    if (!nonlinear && mdm.deletenow == 0) unitmeans(m);
  };

  // Centering around level-3 and level-4 means needs them first: one pass over all units.
  bool need34 = false;
  // Only a linear run centers here, so a non-linear run never needs the additional pass.
  if (!nonlinear) {
    for (int c = 1; c <= K1; ++c) need34 = need34 || centcode(0, c) == 3 || centcode(0, c) == 4;
    for (int v = 1; v <= K2; ++v) need34 = need34 || centcode(1, v) == 3 || centcode(1, v) == 4;
  }
  HigherMeans hm;
  if (need34) {
    hm.l1by3.assign(static_cast<size_t>(walk.N3) * K1, 0.0);
    hm.l1by4.assign(static_cast<size_t>(walk.N4) * K1, 0.0);
    hm.l2by3.assign(static_cast<size_t>(walk.N3) * K2, 0.0);
    hm.l2by4.assign(static_cast<size_t>(walk.N4) * K2, 0.0);
    long k = 0;
    // Visits the units exactly as the main pass below does, so that rows k and l of the means
    // belong to the same units there.
    for (long l = 0; l < walk.N4; ++l) {
      long n4 = 0, u4 = 0;
      for (int a = 0; a < higher.l3per4[static_cast<size_t>(l)]; ++a, ++k) {
        veq::checkinterrupt();
        long n3 = 0;
        const int nj = higher.l2per3[static_cast<size_t>(k)];
        for (int j = 0; j < nj; ++j) {
          int m = 0;
          readblock(m);
          for (int r = 0; r < m; ++r)
            for (int c = 0; c < K1; ++c) {
              const double v = data[static_cast<size_t>(r) * K1 + c];
              hm.l1by3[static_cast<size_t>(k) * K1 + c] += v;
              hm.l1by4[static_cast<size_t>(l) * K1 + c] += v;
            }
          n3 += m;
          for (int v = 0; v < K2; ++v) {
            hm.l2by3[static_cast<size_t>(k) * K2 + v] += l2v[static_cast<size_t>(v)];
            hm.l2by4[static_cast<size_t>(l) * K2 + v] += l2v[static_cast<size_t>(v)];
          }
        }
        for (int c = 0; c < K1; ++c)
          if (n3) hm.l1by3[static_cast<size_t>(k) * K1 + c] /= static_cast<double>(n3);
        for (int v = 0; v < K2; ++v)
          if (nj) hm.l2by3[static_cast<size_t>(k) * K2 + v] /= nj;
        n4 += n3;
        u4 += nj;
      }
      // Divides by records, not by level-3 units: two level-3 units with 10 and 30 records and
      // means 2 and 6 give (20 + 180) / 40 = 5. Without records the entry stays 0.
      for (int c = 0; c < K1; ++c)
        if (n4) hm.l1by4[static_cast<size_t>(l) * K1 + c] /= static_cast<double>(n4);
      for (int v = 0; v < K2; ++v)
        if (u4) hm.l2by4[static_cast<size_t>(l) * K2 + v] /= static_cast<double>(u4);
    }
    // The main pass reads the same blocks again from the first one.
    seekdata(src);
  }
  const std::vector<double>& gm = higher.grandmeans;
  // The grand means hold the K1 level-1 columns first and the level-2 variables after them: with
  // K1 = 5, the second level-2 variable is entry 6. An index beyond the array gives 0, so nothing
  // is subtracted.
  auto grand = [&](size_t i) { return i < gm.size() ? gm[i] : 0.0; };

  rewindstream(posterior.l2ebfile, "level-2 EB scratch file");
  // A linear run takes the level-2 ID from the data block and the chosen level-1 values from the
  // record, so it needs neither of these two files.
  if (nonlinear) rewindstream(posterior.l2unitfile, "level-2 unit scratch file");
  if (nonlinear && nextra) rewindstream(posterior.l1extrafile, "level-1 values scratch file");
  long k = 0;
  for (long l = 0; l < walk.N4; ++l) {
    const double* l4row = higher.l4data.data() + static_cast<size_t>(l) * K4;
    const double* v4 = posterior.l4eb.data() + static_cast<size_t>(l) * q3;
    for (int a = 0; a < higher.l3per4[static_cast<size_t>(l)]; ++a, ++k) {
      const double* l3row = higher.l3data.data() + static_cast<size_t>(k) * K3;
      const double* u3 = posterior.l3eb.data() + static_cast<size_t>(k) * q2;
      UnitIds ids;
      higherids(ids, l, k);
      for (int j = 0; j < higher.l2per3[static_cast<size_t>(k)]; ++j) {
        veq::checkinterrupt();
        int m = 0;
        readblock(m);
        if (nonlinear) {
          L2Unit u = readl2unit(posterior.l2unitfile, l2raw.data(), static_cast<size_t>(K2));
          ids.num[2] = u.numid;
          ids.text[2] = u.textid;
          // The number of values read depends on m, so the work file block must be read first.
          if (nextra)
            readdoubles(posterior.l1extrafile, extra.data(), static_cast<size_t>(m) * nextra, "level-1 values scratch file");
        } else {
          // The block's first ID is the level-2 unit's own.
          if (mdm.numericids) {
            // With numeric IDs the 8 bytes of id1 are a double; copying them avoids reading a char
            // buffer through a double pointer.
            std::memcpy(&ids.num[2], id1, 8);
          } else {
            ids.text[2].assign(id1, strnlen(id1, 12));
          }
          // Code 2 subtracts the unit mean, 3 the level-3 mean, 4 the level-4 mean and 5 the grand
          // mean; a value of 7 with unit mean 5 becomes 2 under code 2. The change is made in
          // place, so the design and the level-1 values picked for the file both see the centered
          // column.
          for (int c = 0; c < K1; ++c) {
            const int code = centcode(0, c + 1);
            if (code < 2 || code > 5) continue;
            const double mean = code == 2   ? means[static_cast<size_t>(c)]
                                : code == 3 ? hm.l1by3[static_cast<size_t>(k) * K1 + c]
                                : code == 4 ? hm.l1by4[static_cast<size_t>(l) * K1 + c]
                                            : grand(static_cast<size_t>(c));
            for (int r = 0; r < m; ++r) data[static_cast<size_t>(r) * K1 + c] -= mean;
          }
          // Code 2 has no effect on level-2 variables. Here too the centered value is the one used
          // in the design and written to the file.
          for (int v = 0; v < K2; ++v) {
            const int code = centcode(1, v + 1);
            if (code < 3 || code > 5) continue;
            l2v[static_cast<size_t>(v)] -= code == 3   ? hm.l2by3[static_cast<size_t>(k) * K2 + v]
                                           : code == 4 ? hm.l2by4[static_cast<size_t>(l) * K2 + v]
                                                       : grand(static_cast<size_t>(K1 + v));
          }
        }
        // Read before the test for an empty unit: a unit with all records deleted still has its
        // entry in the EB file, and skipping it would give the following units the wrong
        // residuals.
        readdoubles(posterior.l2ebfile, r2.data(), r2.size(), "level-2 EB scratch file");
        if (m == 0) continue;
        // Neither working weights nor level-1 weights enter the fitted values.
        access.design(m, k, l, data.data(), l2v.data(), nullptr, x.data(), z4.data(), z3.data(), z2.data());
        for (int r = 0; r < m; ++r) {
          const double* rec = data.data() + static_cast<size_t>(r) * K1;
          double fit = 0.0;
          // The design arrays are stored record after record, so record r starts at r times the
          // number of effects. With an outcome of 14 and a final fit of 12.5, L1RESID is 1.5;
          // sigma is the same in all records.
          for (int i = 0; i < p; ++i) fit += x[static_cast<size_t>(r) * p + i] * est.gammas[static_cast<size_t>(i)];
          for (int i = 0; i < q3; ++i) fit += z4[static_cast<size_t>(r) * q3 + i] * v4[i];
          for (int i = 0; i < q2; ++i) fit += z3[static_cast<size_t>(r) * q2 + i] * u3[i];
          for (int i = 0; i < q1; ++i) fit += z2[static_cast<size_t>(r) * q1 + i] * r2[static_cast<size_t>(i)];
          const double head[3] = {rec[ycol] - fit, fit, sigma};
          veq::ResidRecord out;
          putids(out, ids, 3);
          out.blocks.push_back(cells(head, 3));
          // In a non-linear run the chosen values lie record after record: with nextra = 3, record
          // 2 takes entries 6 to 8.
          std::vector<double> l1vals = nonlinear ? std::vector<double>(extra.begin() + static_cast<long>(r * nextra),
                                                                       extra.begin() + static_cast<long>((r + 1) * nextra))
                                                 : pick(rec, static_cast<size_t>(K1), groups[0]);
          // A missing level-1 value is Stata's missing value.
          out.blocks.push_back(cells(l1vals.data(), l1vals.size(), veq::kResidNaStata, ismissingcode));
          const std::vector<double> g2 = pick(l2v.data(), static_cast<size_t>(K2), groups[1]);
          const std::vector<double> g3 = pick(l3row, static_cast<size_t>(K3), groups[2]);
          const std::vector<double> g4 = pick(l4row, static_cast<size_t>(K4), groups[3]);
          for (const auto* g : {&g2, &g3, &g4}) out.blocks.push_back(cells(g->data(), g->size()));
          veq::writeresidrecord(f, out);
        }
      }
    }
  }
  closedatasource(src);
  if (nonlinear && nextra && posterior.l1extrafile) {
    // Clearing the pointer keeps the closed stream from being used or closed again.
    veq::closescratch(posterior.l1extrafile);
    posterior.l1extrafile = nullptr;
  }
}

void writeresidfiles() {
  veq::ResidFile files[kLevels];
  if (settings.resfil[0]) {
    files[0] = openlevel(1);
    writel1resid(files[0], estimationaccess());
  }
  // Levels 2 to 4 are opened together because a single walk writes them all; when none is
  // requested, the walk and its data checks are skipped.
  for (int f = 1; f < kLevels; ++f)
    if (settings.resfil[f]) files[f] = openlevel(f + 1);
  if (settings.resfil[1] || settings.resfil[2] || settings.resfil[3]) writeunitfiles(files);
  for (veq::ResidFile& f : files) veq::closeresidfile(f);
}

}  // namespace veq4
