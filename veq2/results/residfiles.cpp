/*
 * Builds the level-1 and level-2 residual files of a finished fit, in one of five formats, and
 * hands some of the same quantities to other code as plain vectors. For a file, the column names
 * are made first, then a layout with formats and recode text, and then one record per level-1 case
 * or per unit. Names, layout and rows are built by separate functions that share the same block
 * order and the same tests for optional columns, so a change to one must be made in the others.
 * The numbers come from the shared estimation state; linear runs also need the level-1 records
 * stored by residcapture beforehand. The stored unit matrices are rewound and then read in unit
 * order.
 */
#include "veq2/results/residfiles.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/base/programs.h"
#include "common/io/binio.h"
#include "common/stats/distrib.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/linalg/matcheck.h"
#include "common/io/outfiles.h"
#include "common/resid/residfile.h"
#include "common/report/output.h"
#include "common/run/runinit.h"
#include "common/io/statfiles.h"
#include "common/report/strfmt.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/pql.h"
#include "common/linalg/matrix.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/results/vartests.h"
#include "veq2/model/mdmstate.h"
#include "veq2/nonlinear/catsetup.h"
#include "veq2/nonlinear/workdata.h"
#include "veq2/model/family.h"

namespace veq2 {

using veq::dot;
using veq::matmulc;
using veq::mv;

// Entry j belongs to unit j. The level-1 writer reads the records in linear runs; non-linear and
// multi-category runs take theirs from their working data.
ResidRecords residrecords;

// Appends a copy of one unit's n records of n1 values each, with its n1 means. Nothing here stores
// a unit number, so the calls must come once per unit and in unit order. The width n1 is kept once
// for all units, and the readers derive each unit's record count from it.
void residcapture(int n, int n1, const double* recs, const double* means) {
  residrecords.n1 = n1;
  residrecords.recs.emplace_back(recs, recs + static_cast<size_t>(n) * n1);
  residrecords.means.emplace_back(means, means + n1);
}

namespace {

enum Kind { kFree = veq::kResidFree, kSystat = veq::kResidSystat, kSas = veq::kResidSas, kSpss = veq::kResidSpss, kStata = veq::kResidStata };

// Column names of one residual file, block by block (level 1: head, L1, L2a; level 2: head, EB,
// OL, FV, EC, PV, PVC, L2b). SPSS files also carry the long names of the numbered columns.
struct ColumnNames {
  // The position of a block has meaning: residlayout picks formats by block number (5 and 6 are PV
  // and PVC at level 2) and takes the OL names from block 2. A block without columns therefore
  // stays in the list as an empty one.
  std::vector<std::vector<std::string>> blocks;
  // Runs parallel to blocks, but is filled just for level-2 SPSS files. An empty inner list means
  // that the block's short names are also the ones shown.
  std::vector<std::vector<std::string>> longnames;
};

// A name without its leading blanks, cut at its first blank.
std::string cut(const veq::VarName13& n) { return veq::residcut(std::string(n.c, strnlen(n.c, 12))); }

// The first 8 places of a slot without their leading and trailing blanks (printed "%8.8s", so
// a name stands right-justified as in its slot).
std::string slot8(const veq::VarName13& n) {
  // Takes 8 places of the slot before trimming, so leading blanks use up room: six blanks followed
  // by SES give "SE". Unlike cut, it keeps blanks inside the name.
  std::string s = veq::strfmt("%8.8s", n.c);
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return std::string();
  size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

// The free-format and SYSTAT names read as they stand in other packages: no blanks inside.
std::string noblanks(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

// A coefficient whose row in l2map starts with -99 has no FV and EC columns. The names and the
// level-2 rows both apply this test; if they differed, the values would shift against their
// headings.
bool keptcoef(int q) { return mia.l2map[static_cast<size_t>(coefrow(q)) * mc.n2p] != -99; }

bool multinomial() { return flags.catmodel && outcomefamily().kind == veq::FamilyKind::multinomial; }

// Name of level-1 coefficient q: a multi-category run keeps only its random coefficients' names
// in the model's list, so the name comes from the coefficient's level-1 slot.
const veq::VarName13& coefnm(const veq::VarName13* names, int q) {
  if (!flags.catmodel) return names[q];
  int per = mc.ncoef > 0 ? mc.ncoef : 1;
  // Coefficients are numbered set by set. With ncoef = 3, q = 4 is coefficient 1 of set 1, so the
  // slot is est.coefslot[1] and the same name serves each equation set.
  return varnames.l1names[est.coefslot[q % per]];
}

// Category label of equation set k of a multinomial model, as cut for a name.
std::string catcut(int k) {
  if (k < 0 || k >= static_cast<int>(flags.catnames.size())) return std::string();
  return cut(flags.catnames[k]);
}
// Counts from 0; the names that show a category number add 1. Without coefficients per set the
// result is 0, which also avoids a division by zero.
int coefset(int q) { return mc.ncoef > 0 ? q / mc.ncoef : 0; }

// Decides whether LNTOTVAR, OLSRSVAR and MDRSVAR exist. The names, the layout text and the rows
// each ask here, which keeps their column counts equal.
bool varstatsin() { return !flags.pqlmodel && settings.fixsigma2 == 0.0; }

// Fitted coefficients W_j gamma of unit j (Q values).
void fittedcoefs(long j, std::vector<double>& fv) {
  int Q = est.Q, F = est.F;
  // W holds F values per coefficient, so the entry for coefficient q and gamma c is W[c + q*F].
  // The work array full is larger because designrow also needs room for the ndropped columns.
  std::vector<double> W(static_cast<size_t>(Q) * F), full(static_cast<size_t>(Q) * (F + cons.ndropped + 1));
  designrow(F, Q, j, full.data(), W.data());
  fv.assign(Q, 0.0);
  for (int q = 0; q < Q; ++q)
    for (int c = 0; c < F; ++c) fv[q] += W[c + static_cast<size_t>(q) * F] * est.gamma[c];
}

// Names of the chosen level-1 variables (the kept names in a non-linear run's working layout).
veq::VarName13 l1chosenname(int k) {
  // A position beyond the end of extranames falls back to the MDM's own level-1 name.
  bool kept = flags.pqlmodel && pqlwork.working && static_cast<size_t>(k) < pqlwork.extranames.size();
  return kept ? pqlwork.extranames[k] : varnames.l1names[mia.l1use[k]];
}

// Dedupes the names of all blocks together: a name that repeats an earlier one gets a digit.
void dedupe(std::vector<std::vector<std::string>>& blocks, size_t maxlen) {
  // The blocks are joined into one list so that a name is compared with those of other blocks too.
  // The new names are dealt back by position, so uniquenames has to return the same number in the
  // same order.
  std::vector<std::string> all;
  for (auto& b : blocks) all.insert(all.end(), b.begin(), b.end());
  all = veq::uniquenames(all, maxlen);
  size_t k = 0;
  for (auto& b : blocks)
    for (auto& s : b) s = all[k++];
}

// Makes the names for one kind of file and one level. A random coefficient INTRCPT1 gives EBINTRCP
// in free format and SYSTAT (six places after the prefix), EB0 with the long name EBINTRCPT1 in
// SPSS, and EBINTRCPT1 in SAS and Stata. The order in which names are pushed is the order in which
// the row writers push their values.
ColumnNames columnnames(int kind, int level, const veq::VarName13* names) {
  ColumnNames cn;
  int f = est.f;
  auto chosen = [&](const veq::VarName13& n) {
    // SYSTAT and SAS names follow the 8 places of the slot, SPSS names are cut at the first blank
    // and then at 8 characters, and the other kinds keep the whole cut name.
    if (kind == kSystat || kind == kSas) return slot8(n);
    std::string s = cut(n);
    return kind == kSpss ? s.substr(0, 8) : s;
  };
  if (level == 1) {
    std::vector<std::string> head = {"L2ID", "L1RESID", "FITVAL", "SIGMA"}, l1, l2a;
    if (multinomial()) {
      // One residual and one fitted probability per category but the last.
      head = {"L2ID"};
      // With three categories the head is L2ID, L1RES_1, L1RES_2, FITVAL_1, FITVAL_2, SIGMA.
      // writecatl1resid pushes its residuals and probabilities in this order, catwork.hz of each,
      // so hz has to be C - 1.
      int C = flags.ncategories;
      for (int k = 1; k < C; ++k) head.push_back(veq::strfmt("L1RES_%d", k));
      for (int k = 1; k < C; ++k) head.push_back(veq::strfmt("FITVAL_%d", k));
      head.push_back("SIGMA");
    }
    for (int k = 0; k < mc.nl1res; ++k) l1.push_back(chosen(l1chosenname(k)));
    for (int k = 0; k < mc.nl2use; ++k) l2a.push_back(chosen(varnames.l2names[mia.l2use[k]]));
    cn.blocks = {head, l1, l2a};
  } else {
    std::vector<std::string> head = {kind == kSpss || kind == kStata ? "L2ID" : "ID", "NJ", "CHIPCT", "MDIST"};
    if (varstatsin()) head.insert(head.end(), {"LNTOTVAR", "OLSRSVAR", "MDRSVAR"});
    std::vector<std::string> eb, ol, fv, ec, pv, pvc, l2b;
    std::vector<std::string> leb, lol, lfv, lec, lpv, lpvc;
    auto rc = [&](int a) { return cut(coefnm(names, est.randcoef[a])); };
    // A multinomial model puts the category before the name.
    auto rcm = [&](int a) {
      return multinomial() ? catcut(coefset(est.randcoef[a])) + veq::strfmt("%5.5s", rc(a).c_str()) : rc(a);
    };
    // The category label of random coefficient a in a multinomial model, else "".
    auto cat = [&](int a) { return multinomial() ? catcut(coefset(est.randcoef[a])) : std::string(); };
    for (int a = 0; a < f; ++a) {
      if (multinomial() && (kind == kFree || kind == kSystat)) {
        eb.push_back("EB" + rcm(a));
        ol.push_back("OL" + rcm(a));
      } else if (kind == kFree || kind == kSystat) {
        eb.push_back(veq::strfmt("EB%6.6s", rc(a).c_str()));
        ol.push_back(veq::strfmt("OL%6.6s", rc(a).c_str()));
      } else if (kind == kSpss) {
        eb.push_back(veq::strfmt("EB%d", a));
        ol.push_back(veq::strfmt("OL%d", a));
        leb.push_back("EB" + cat(a) + rc(a));
        lol.push_back("OL" + cat(a) + rc(a));
      } else {
        eb.push_back("EB" + cat(a) + rc(a));
        ol.push_back("OL" + cat(a) + rc(a));
      }
    }
    for (int q = 0, k = 0; q < est.Q; ++q) {
      // k counts kept coefficients and q counts them all, so the SPSS numbers run without gaps: if
      // q = 1 is dropped, q = 0 and q = 2 become FV0 and FV1.
      if (!keptcoef(q)) continue;
      std::string c = cut(coefnm(names, q));
      // A multinomial model puts the category number (from 1) before the name.
      std::string num = multinomial() ? std::to_string(coefset(q) + 1) : std::string();
      if (multinomial() && (kind == kFree || kind == kSystat)) {
        fv.push_back(veq::strfmt("FV%d%5.5s", coefset(q) + 1, c.c_str()));
        ec.push_back(veq::strfmt("EC%d%5.5s", coefset(q) + 1, c.c_str()));
      } else if (kind == kFree || kind == kSystat) {
        fv.push_back(veq::strfmt("FV%6.6s", c.c_str()));
        ec.push_back(veq::strfmt("EC%6.6s", c.c_str()));
      } else if (kind == kSpss) {
        fv.push_back(veq::strfmt("FV%d", k));
        ec.push_back(veq::strfmt("EC%d", k));
        lfv.push_back("FV" + num + c);
        lec.push_back("EC" + num + c);
      } else {
        fv.push_back("FV" + num + c);
        ec.push_back("EC" + num + c);
      }
      ++k;
    }
    // Walks the lower triangle row by row, so element (a, b) has number a(a+1)/2 + b; (2, 1) is
    // PV4. The row writer and pvcpacked use the same order.
    for (int a = 0, k = 0; a < f; ++a)
      for (int b = 0; b <= a; ++b, ++k) {
        if (kind == kSpss) {
          pv.push_back(veq::strfmt("PV%d", k));
          pvc.push_back(veq::strfmt("PVC%d", k));
          std::string pair = (multinomial() ? cat(a) + "_" : std::string()) + rc(a) + "_" + rc(b);
          lpv.push_back("PV" + pair);
          lpvc.push_back("PVC" + pair);
        } else if (multinomial()) {
          // Only the row coefficient's category goes into the name. Pairs that differ just in the
          // category of b therefore start out with equal names and are told apart by the digit
          // that dedupe adds.
          pv.push_back("PV" + cat(a) + rc(a) + rc(b));
          pvc.push_back("PVC" + cat(a) + rc(a) + rc(b));
        } else {
          pv.push_back("PV" + rc(a) + rc(b));
          pvc.push_back("PVC" + rc(a) + rc(b));
        }
      }
    // Full maximum likelihood has no PVC columns, and writeresidfiles leaves their values out
    // under the same setting. The names are cleared but the block keeps its place, so L2b remains
    // block 7.
    if (settings.fullml) pvc.clear(), lpvc.clear();
    for (int k = 0; k < mc.nl2res; ++k) l2b.push_back(chosen(varnames.l2names[mia.l2resuse[k]]));
    cn.blocks = {head, eb, ol, fv, ec, pv, pvc, l2b};
    if (kind == kSpss) cn.longnames = {{}, leb, lol, lfv, lec, lpv, lpvc, {}};
  }
  // "EB%6.6s" right-justifies a short name; the name lists of free format and SYSTAT hold it
  // without the blanks, as the SAS program does.
  if (kind == kFree || kind == kSystat)
    for (auto& b : cn.blocks)
      for (auto& s : b) s = noblanks(s);
  // The character ID of an SPSS file takes two slots; the second has no name of its own.
  size_t maxlen = kind == kSpss || kind == kSystat ? 8 : (kind == kStata ? 32 : 64);
  dedupe(cn.blocks, maxlen);
  if (kind == kSpss && cn.longnames.size() == cn.blocks.size()) {
    // Long names are the names the reader shows: they must not repeat a short name either.
    std::vector<std::vector<std::string>> shown = cn.blocks;
    // Puts the long name in place of the short one wherever there is one, so the comparison covers
    // what a reader sees, including head and L2b columns that have just a short name. Only the
    // long names are copied back afterwards; the short ones are already settled.
    for (size_t b = 0; b < shown.size(); ++b)
      for (size_t i = 0; i < cn.longnames[b].size(); ++i) shown[b][i] = cn.longnames[b][i];
    dedupe(shown, 64);
    for (size_t b = 0; b < shown.size(); ++b)
      for (size_t i = 0; i < cn.longnames[b].size(); ++i) cn.longnames[b][i] = shown[b][i];
  }
  return cn;
}

}  // namespace

// ---- the file's layout ----

veq::ResidLayout residlayout(int kind, int level, const std::vector<std::vector<std::string>>& blocks,
                             const std::vector<std::vector<std::string>>& longnames) {
  // Turns the names into the description that the file writer works from: a role for each column,
  // formats for each block, and the SYSTAT and SAS input, format and recode text. The level-1
  // branches return early, since the recode text belongs to level 2. The blocks must come as
  // columnnames orders them, with a non-empty head.
  veq::ResidLayout l;
  l.kind = kind;
  l.level = level;
  l.numericids = mdmflags.numericids != 0;
  l.product = veq::programspec(veq::ProgramId::veq2).name;
  l.statarelease = 113;
  for (size_t b = 0; b < blocks.size(); ++b) {
    veq::ResidBlock k;
    for (size_t i = 0; i < blocks[b].size(); ++i) {
      veq::ResidColumn c;
      c.name = blocks[b][i];
      if (b < longnames.size() && i < longnames[b].size()) c.longname = longnames[b][i];
      // The ID, and NJ at level 2, travel in fields of the record and not among its cells. A row's
      // first block therefore starts at L1RESID (or L1RES_1) at level 1 and at CHIPCT at level 2.
      if (b == 0 && i == 0) {
        c.role = veq::ResidRole::Id;
        c.spssmissing = false;
      } else if (b == 0 && i == 1 && level == 2) {
        c.role = veq::ResidRole::Count;
      }
      k.cols.push_back(c);
    }
    // At level 1 both blocks after the head hold chosen variables, at level 2 just the last one,
    // L2b.
    bool chosen = b + 1 == blocks.size() || (level == 1 && b > 0);
    if (chosen) {
      // The chosen variables' names stand in their 8 places.
      k.systatname = "%8.8s, ";
      k.sasname = "%8.8s ";
      k.textfmt = "%11.5f";
    } else if (level == 2 && b > 0) {
      // Blocks 5 and 6, the PV and PVC variances, get six decimals where the other estimates get
      // five. The limit of 5 below leaves out PVC, the block that full maximum likelihood empties.
      bool pvs = b == 5 || b == 6;
      k.textfmt = pvs ? "%11.6lf" : "%11.5lf";
      k.saswidth = pvs ? "11.6" : "11.5";
      k.slashed = b <= 4;
      k.nameswhenempty = b <= 5;
      k.formatwhenempty = b <= 5;
    }
    l.blocks.push_back(k);
  }
  bool chr = !mdmflags.numericids;
  veq::ResidTextHead& h = l.text;
  h.sasdataset = veq::strfmt("resfil1%d", level);
  if (level == 1) {
    h.systatmore = true;
    if (multinomial()) {
      // One residual and one fitted probability per category but the last, then SIGMA.
      int C = flags.ncategories;
      h.systatinput = std::string("L2ID") + (chr ? "$" : "") + ",";
      h.sasinput = "L2ID";
      for (const char* n : {"L1RES_%1d", "FITVAL_%1d"})
        for (int k = 1; k < C; ++k) {
          h.systatinput += veq::strfmt(n, k) + ",";
          h.sasinput += " " + veq::strfmt(n, k);
        }
      h.systatinput += "SIGMA,\n";
      h.sasinput += " SIGMA\n";
      // 2C - 1 counts C - 1 residuals, C - 1 fitted probabilities and SIGMA. Three categories give
      // 5, so the SYSTAT text for a numeric ID is "#12,5*#11".
      h.systatformat = std::string(chr ? "$" : "#") + veq::strfmt("12,%d*#11", 2 * C - 1);
      h.sasformat = std::string(chr ? "$" : "") + veq::strfmt("12. %d*11.5 ", 2 * C - 1);
      return l;
    }
    h.systatinput = std::string("L2ID") + (chr ? "$" : "") + ",L1RESID,FITVAL,SIGMA,\n";
    h.systatformat = std::string(chr ? "$" : "#") + "12,3*#11";
    h.sasinput = "L2ID\tL1RESID FITVAL SIGMA\n";
    h.sasformat = std::string(chr ? "$" : "") + "12. 3*11.5 ";
    return l;
  }
  bool vs = varstatsin();
  h.systatinput = blocks[0][0] + (chr ? "$" : "") + ",NJ,CHIPCT,MDIST," + (vs ? "LNTOTVAR,OLSRSVAR,MDRSVAR," : "") + "\n";
  // The count covers CHIPCT and MDIST, plus the three variance statistics when they are present: 2
  // or 5. It has to change along with the names in the input text above.
  h.systatformat = std::string(chr ? "$" : "#") + veq::strfmt("12,#5,%d*#11/", vs ? 5 : 2);
  h.systatrecode = "if chipct=-99 then let chipct=.\nif mdist=-99 then let mdist=.\n";
  if (vs)
    h.systatrecode +=
        "if lntotvar=-99 then let lntotvar=.\nif olsrsvar=-99 then let olsrsvar=.\nif mdrsvar=-99 then let mdrsvar=.\n";
  // Block 2 holds the OL columns, which have no value for a unit without an OLS estimate, so they
  // need the same recode as the head statistics.
  for (const std::string& n : blocks[2]) h.systatrecode += veq::strfmt("if %s=-99 then let %s=.\n", n.c_str(), n.c_str());
  h.sasinput = std::string("ID NJ CHIPCT MDIST") + (vs ? " LNTOTVAR OLSRSVAR MDRSVAR" : "") + "\n";
  h.sasformat = std::string(chr ? "$" : "") + veq::strfmt("12. 5. %d*11.5 ", vs ? 5 : 2);
  // The SAS double dash selects variables by their position in the data set. The range from NJ to
  // the last OL name thus takes in the head statistics and the EB and OL columns, and depends on
  // the block order.
  if (blocks.size() > 2 && !blocks[2].empty())
    h.sasrecode = veq::strfmt("array v NJ -- %s;\ndo over v;\nif v=-99 then v=.;\nend;\n", blocks[2].back().c_str());
  return l;
}

// Starts a record with the unit's ID in one of two lists, numeric or character. A character ID
// ends at its terminator or after 12 places, so a slot filled to the end needs no terminator.
veq::ResidRecord residrecord(long j) {
  veq::ResidRecord r;
  if (mdmflags.numericids) {
    r.numids.push_back(l2.l2numids[j]);
  } else {
    const veq::VarName13& id = l2.l2charids[j];
    r.charids.emplace_back(id.c, strnlen(id.c, 12));
  }
  return r;
}

// Writes just the heading line of a free-format file, using the coefficient names passed in and
// not those openresid takes from mia.
void writeresidheader(FILE* fp, int level, int V, const veq::VarName13* names) {
  (void)V;
  ColumnNames cn = columnnames(kFree, level, names);
  std::string h = veq::residheaderline(residlayout(kFree, level, cn.blocks, cn.longnames));
  veq::put_bytes(fp, h.data(), h.size());
}

namespace {

// ---- rows ----

using Cell = veq::ResidCell;
// A value of the row, missing when it is missingval; a statistic that could not be computed is
// written "." in a free-format file.
Cell value(double v) { return veq::residvalue(v); }
Cell stat(double v) { return veq::residstat(v); }

// The level-1 rows: FITVAL = x_ij' EC_j, L1RESID = y_ij - FITVAL, SIGMA; then the chosen values.
// When fitted is given it collects FITVAL of every record (graph-equation file).
// Level-1 rows of a multi-category run from its working records: a multinomial model has one
// residual (indicator minus fitted probability) and one fitted probability per category but the
// last; an ordinal or QORVA model the first equation's linear predictor and working residual.
void writecatl1resid(veq::ResidFile* o, std::vector<double>* fitted) {
  // A working record holds h working outcomes, h linear predictors, hi indicators and then the
  // fitted probabilities. With h = 2 and hi = 2 they start at 0, 2, 4 and 6. The records of all
  // units lie end to end, so rec runs on from one unit to the next.
  const int h = catwork.hz, hi = catwork.hi, len = catwork.reclen();
  const double* rec = catwork.recs.data();
  std::vector<Cell> cells;
  for (long j = 0; j < est.J && static_cast<size_t>(j) < catwork.nrecunit.size(); ++j) {
    veq::checkinterrupt();
    for (int i = 0; i < catwork.nrecunit[j]; ++i, rec += len) {
      const double* z = rec;
      const double* eta = rec + h;
      const double* ind = rec + 2 * h;
      const double* prob = rec + 2 * h + hi;
      // One value is collected per record, so a multinomial model contributes the fitted
      // probability of its first category. This stands before the test for a file because a caller
      // may want the fitted values alone.
      if (fitted) fitted->push_back(multinomial() ? prob[0] : eta[0]);
      if (!o) continue;
      cells.clear();
      if (multinomial()) {
        for (int k = 0; k < h; ++k) cells.push_back(value(ind[k] - prob[k]));
        for (int k = 0; k < h; ++k) cells.push_back(value(prob[k]));
      } else {
        cells.push_back(value(z[0] - eta[0]));
        cells.push_back(value(eta[0]));
      }
      cells.push_back(value(std::sqrt(est.sigma2)));
      // The kept values in catwork.extra are indexed over the whole run and not within a unit, so
      // the record number is worked out from the distance to the first record. A record or
      // variable without a kept value gets -99.
      size_t r = static_cast<size_t>(rec - catwork.recs.data()) / len;
      for (int k = 0; k < mc.nl1res; ++k) {
        double x = r < catwork.extra.size() && static_cast<size_t>(k) < catwork.extra[r].size() ? catwork.extra[r][k] : -99.0;
        cells.push_back(value(x));
      }
      for (int k = 0; k < mc.nl2use; ++k)
        cells.push_back(value(l2.l2data[static_cast<size_t>(j) * counts.n2 + mia.l2use[k] - 1]));
      veq::ResidRecord row = residrecord(j);
      // The cells were gathered in one list and are split here by count. Nine cells with three
      // level-1 and one level-2 variable leave a head of 5, which is a three-category row of two
      // residuals, two probabilities and SIGMA.
      size_t head = cells.size() - mc.nl1res - mc.nl2use;
      row.blocks.emplace_back(cells.begin(), cells.begin() + head);
      row.blocks.emplace_back(cells.begin() + head, cells.begin() + head + mc.nl1res);
      row.blocks.emplace_back(cells.begin() + head + mc.nl1res, cells.end());
      veq::writeresidrecord(*o, row);
    }
  }
}

// Either pointer may be null: without o nothing is written, and without fitted nothing is
// collected. Both uses share one calculation, so the graph values equal the file's FITVAL.
void writel1resid(veq::ResidFile* o, std::vector<double>* fitted) {
  if (flags.catmodel) {
    writecatl1resid(o, fitted);
    return;
  }
  int Q = est.Q, f = est.f;
  // The records of the last pass: the working data in non-linear runs, else the kept records.
  const std::vector<std::vector<double>>& recs = flags.pqlmodel ? pqlwork.recs : residrecords.recs;
  int n1 = flags.pqlmodel ? pqlwork.ncols : residrecords.n1;
  int ycol = mia.outcome - 1;
  // Before the working layout the records hold the outcome divided by the trials or exposure.
  bool ratio = flags.pqlmodel && !pqlwork.working && outcomefamily().multiplier() && flags.trialsvar >= 1;
  double sigma = std::sqrt(est.sigma2);
  std::vector<double> ec;
  std::vector<Cell> cells;
  for (long j = 0; j < est.J && static_cast<size_t>(j) < recs.size(); ++j) {
    veq::checkinterrupt();
    fittedcoefs(j, ec);
    // Adding the unit's residuals u to the fitted coefficients gives EC. Coefficients that are not
    // random keep their fitted value W_j gamma. This is done once per unit, before its records are
    // read.
    for (int a = 0; a < f; ++a) ec[est.randcoef[a]] += est.u[static_cast<size_t>(j) * f + a];
    const std::vector<double>& r = recs[j];
    int n = n1 > 0 ? static_cast<int>(r.size() / static_cast<size_t>(n1)) : 0;
    for (int i = 0; i < n; ++i) {
      const double* rec = r.data() + static_cast<size_t>(i) * n1;
      double fit = 0.0;
      for (int q = 0; q < Q; ++q) {
        // Slot 0 is the intercept and has the value 1; slot v reads column v - 1 of the record.
        int v = est.coefslot[q];
        double xv = 1.0;
        if (v > 0) {
          xv = rec[v - 1];
          // Code 1 subtracts the unit's own mean, code 2 a mean common to all units. A value of 5
          // in a unit with mean 3 enters as 2 under code 1. Non-linear runs skip the unit-mean
          // step here, and residrecords.means is not read for them.
          if (mia.l1centre[v] == 1 && !flags.pqlmodel) xv -= residrecords.means[j][v - 1];
          else if (mia.l1centre[v] == 2) xv -= l2.l1means[v - 1];
        }
        fit += xv * ec[q];
      }
      if (fitted) fitted->push_back(fit);
      if (!o) continue;
      cells.clear();
      cells.push_back(value(rec[ycol] - fit));
      cells.push_back(value(fit));
      cells.push_back(value(sigma));
      std::vector<Cell> l1, l2a;
      for (int k = 0; k < mc.nl1res; ++k) {
        int v = mia.l1use[k];
        // A variable number outside the record's columns gives -99 instead of a read past the
        // record.
        double x = v >= 1 && v <= n1 ? rec[v - 1] : -99.0;
        // Applies just when the outcome itself was chosen as an extra column: its ratio goes
        // through trialsoutcome with the record's trials or exposure. A missing value is left as
        // it is.
        if (ratio && v - 1 == ycol && !veq::ismissing(x)) x = trialsoutcome(x, rec[flags.trialsvar - 1]);
        // Non-linear runs: the values kept from the MDM's columns before the working layout.
        if (flags.pqlmodel && pqlwork.working && static_cast<size_t>(j) < pqlwork.extra.size())
          x = pqlwork.extra[j][static_cast<size_t>(i) * mc.nl1res + k];
        l1.push_back(value(x));
      }
      for (int k = 0; k < mc.nl2use; ++k)
        l2a.push_back(value(l2.l2data[static_cast<size_t>(j) * counts.n2 + mia.l2use[k] - 1]));
      veq::ResidRecord row = residrecord(j);
      row.blocks = {cells, l1, l2a};
      veq::writeresidrecord(*o, row);
    }
  }
}

// Level-1 records the level-1 file will hold.
long l1rowcount() {
  // The count is passed on when the file is opened, before any row exists. It must therefore use
  // the same record source and width as writel1resid.
  if (flags.catmodel) return static_cast<long>(catwork.nrec());
  const std::vector<std::vector<double>>& recs = flags.pqlmodel ? pqlwork.recs : residrecords.recs;
  int n1 = flags.pqlmodel ? pqlwork.ncols : residrecords.n1;
  long n = 0;
  for (long j = 0; j < est.J && static_cast<size_t>(j) < recs.size(); ++j)
    n += n1 > 0 ? static_cast<long>(recs[j].size() / static_cast<size_t>(n1)) : 0;
  return n;
}

// Opens one file with its names and layout complete. The number of rows has to be known at this
// point, which is why both callers count first.
veq::ResidFile openresid(int kind, int level, const std::string& name, long rows) {
  ColumnNames cn = columnnames(kind, level, mia.coefnames.data());
  return veq::openresidfile(name, residlayout(kind, level, cn.blocks, cn.longnames), rows);
}

// OLS coefficients of the random coefficients with the fixed-only terms taken out at the final
// gamma: beta_j = A_j^-1 (b_j - X_R'X_F W_F gamma). false when the unit has no OLS estimate.
bool olsbeta(long j, const double* Ainv, const double* G, std::vector<double>& W, std::vector<double>& full,
             double* out) {
  int f = est.f, P = est.P, Q = est.Q, F = est.F;
  // A missing first element of beta or of the inverse marks a unit without an OLS estimate. In
  // that case out is left untouched, so callers must test the result before using it.
  if (veq::ismissing(est.beta[static_cast<size_t>(j) * f]) || veq::ismissing(Ainv[0])) return false;
  std::vector<double> h(est.b.begin() + static_cast<size_t>(j) * f, est.b.begin() + static_cast<size_t>(j + 1) * f);
  if (P > 0) {
    designrow(F, Q, j, full.data(), W.data());
    // Each fixed-only coefficient is valued at W gamma and its share is taken out of b_j through
    // the cross-products in G. With b = 10, a cross-product of 4 and a coefficient of 0.5, h
    // becomes 8. G is read only when P > 0; otherwise callers pass a one-element placeholder.
    for (int p = 0; p < P; ++p) {
      double bF = dot(F, W.data() + static_cast<size_t>(est.fixcoef[p]) * F, est.gamma.data());
      for (int a = 0; a < f; ++a) h[a] -= G[est.randcoef[a] + static_cast<size_t>(est.fixcoef[p]) * Q] * bF;
    }
  }
  mv(f, f, Ainv, h.data(), out);
  return true;
}

// PVC of unit j, lower triangle row by row: sigma2 (C_j + M_j Vg M_j') with
// M_j = (I - C_j A_j) W_j^R.
void pvcpacked(long j, const double* Cj, const double* Aj, std::vector<double>& W, std::vector<double>& full,
               std::vector<double>& out) {
  int f = est.f, F = est.F, Q = est.Q, f2 = f * f;
  designrow(F, Q, j, full.data(), W.data());
  std::vector<double> CA(f2), M(static_cast<size_t>(f) * F), MV(static_cast<size_t>(f) * F);
  matmulc(f, f, f, Cj, Aj, CA.data());
  for (int a = 0; a < f; ++a)
    for (int c = 0; c < F; ++c) {
      // Row a of M is the design row of random coefficient a minus the rows of all random
      // coefficients weighted by row a of C_j A_j. M is stored by columns, f values per gamma.
      double sv = W[c + static_cast<size_t>(est.randcoef[a]) * F];
      for (int k = 0; k < f; ++k) sv -= CA[a + k * f] * W[c + static_cast<size_t>(est.randcoef[k]) * F];
      M[a + static_cast<size_t>(c) * f] = sv;
    }
  matmulc(f, F, F, M.data(), est.Vg.data(), MV.data());
  out.clear();
  for (int a = 0; a < f; ++a)
    for (int b = 0; b <= a; ++b) {
      // Adds element (a, b) of M Vg M' to that of C_j. The factor sigma2 is applied to the sum, so
      // both C_j and Vg must be held without it.
      double sv = Cj[a + b * f];
      for (int c = 0; c < F; ++c) sv += MV[a + static_cast<size_t>(c) * f] * M[b + static_cast<size_t>(c) * f];
      out.push_back(est.sigma2 * sv);
    }
}

}  // namespace

// Writes the requested files. The level-1 rows come first; level 2 then takes two passes over the
// units, because CHIPCT needs a unit's rank among all usable distances before the first row can be
// written.
void writeresidfiles() {
  int kind = settings.resfiltype;
  // A file type outside the five known ones is treated as SPSS.
  if (kind != kFree && kind != kSystat && kind != kSas && kind != kSpss && kind != kStata) kind = kSpss;
  int f = est.f, Q = est.Q, F = est.F, P = est.P;
  long J = est.J;
  bool want2 = settings.resfil2 && f > 0;
  // Weighted analyses and EM-Laplace runs leave the distance and variance statistics blank.
  bool blank = settings.lev1weightvar || settings.lev2weightvar || settings.emlaplaceorder;
  // Counts the units with level-1 cases, the same ones that get a row below, because the opening
  // call needs the total.
  long rows2 = 0;
  for (long j = 0; j < J; ++j)
    if (est.nj[j] > 0) ++rows2;
  veq::ResidFile o1, o2;
  if (settings.resfil1) o1 = openresid(kind, 1, settings.resfil1name, l1rowcount());
  if (want2) o2 = openresid(kind, 2, settings.resfil2name, rows2);
  if (o1.fp) writel1resid(&o1, nullptr);
  bool failed = false;
  if (o2.fp) {
    bool varstats = varstatsin();
    std::vector<double> S(J);
    l2residpass(S.data());
    std::vector<double> s = varstats ? residvariances() : std::vector<double>();
    std::vector<double> R = varstats ? homvarterms(s) : std::vector<double>(J, -99.0);
    int f2 = f * f;
    std::vector<double> mdist(J, veq::missingval), Vj(f2), Vi(f2), work(std::max(3, f * (f + 1) / 2)), tmp(f);
    std::vector<int> usable;
    for (long j = 0; j < J; ++j) {
      veq::checkinterrupt();
      const double* Pj = est.D.data() + static_cast<size_t>(j) * f2;
      // The variance of the residuals u is T minus the posterior variance sigma2 P_j. For one
      // coefficient with T = 2.0, sigma2 = 4 and P_j = 0.3 it is 0.8, and u = 1.2 gives a distance
      // of 1.44 / 0.8 = 1.8.
      for (int i = 0; i < f2; ++i) Vj[i] = est.T[i] - est.sigma2 * Pj[i];
      // A distance needs more cases than random coefficients and a difference matrix that passes
      // each check and can be inverted. A unit that fails one keeps missingval and takes no part
      // in the ranking.
      bool ok = est.nj[j] - f > 0;
      for (int a = 0; a < f && ok; ++a)
        if (Vj[a + a * f] < 0.0) ok = false;
      if (ok && veq::badcorr(f, Vj.data(), f)) ok = false;
      if (ok && !veq::posdefcheck(f, Vj.data(), nullptr, f)) ok = false;
      if (ok && veq::syminvdet(f, Vj.data(), Vi.data(), work.data(), f, f) != 0) ok = false;
      if (!ok) continue;
      const double* u = est.u.data() + static_cast<size_t>(j) * f;
      mv(f, f, Vi.data(), u, tmp.data());
      mdist[j] = dot(f, u, tmp.data());
      usable.push_back(static_cast<int>(j));
    }
    // CHIPCT ranks the usable units among themselves: (k - 0.5) / n_usable.
    std::vector<double> ud;
    for (int j : usable) ud.push_back(mdist[j]);
    std::vector<int> order(usable.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(k);
    if (!order.empty()) veq::sortindex(static_cast<int>(ud.size()), ud.data(), order.data());
    std::vector<int> rank(J, 0);
    // order indexes the list of usable units, not the units themselves, hence the double lookup.
    // With usable units 0, 2, 5 and order 1, 0, 2, unit 2 gets rank 1 and unit 0 rank 2. Rank 0
    // stays with units that have no distance.
    for (size_t k = 0; k < order.size(); ++k) rank[usable[order[k]]] = static_cast<int>(k) + 1;
    double nusable = static_cast<double>(usable.size());
    double lg = veq::lngamma(f / 2.0);
    std::vector<double> fv, Cj(f2), Aj(f2), Ainv(f2), Gj(P > 0 ? static_cast<size_t>(Q) * Q : 1),
        M(static_cast<size_t>(f) * F), MV(static_cast<size_t>(f) * F), W(static_cast<size_t>(Q) * F),
        full(static_cast<size_t>(Q) * (F + cons.ndropped + 1)), bols(f), pvcv;
    est.C.rewind();
    est.A.rewind();
    est.Ainv.rewind();
    if (P > 0) est.G.rewind();
    for (long j = 0; j < J; ++j) {
      veq::checkinterrupt();
      // The matrices are fetched before the test for an empty unit, so each store is stepped
      // through unit by unit even where no row follows.
      est.C.get(j, Cj.data());
      est.A.get(j, Aj.data());
      est.Ainv.get(j, Ainv.data());
      if (P > 0) est.G.get(j, Gj.data());
      long nj = est.nj[j];
      if (nj <= 0) continue;  // a unit without level-1 cases gets no row
      fittedcoefs(j, fv);
      const double* u = est.u.data() + static_cast<size_t>(j) * f;
      std::vector<Cell> head, eb, ol, fvc, ecc, pv, pvc, l2b;
      double chipct = veq::missingval;
      if (!veq::ismissing(mdist[j])) {
        int err = 0;
        // Subtracting 0.5 keeps the probability strictly between 0 and 1, where the chi-square
        // quantile is finite. Four usable units give 0.125, 0.375, 0.625 and 0.875.
        chipct = veq::chisqpct((rank[j] - 0.5) / nusable, f, lg, &err);
        if (err) chipct = veq::missingval;
      }
      if (!blank && (veq::ismissing(mdist[j]) || veq::ismissing(chipct))) failed = true;
      head.push_back(stat(blank ? veq::missingval : chipct));
      head.push_back(stat(blank ? veq::missingval : mdist[j]));
      if (varstats) {
        double lnt = est.Sj[j] > 0.0 && nj > 1
                         ? 0.5 * std::log(est.Sj[j] / (nj - 1) + 1.0 / static_cast<double>(nj - 1))
                         : veq::missingval;
        double mdr = veq::missingval;
        if (!veq::ismissing(S[j]) && S[j] > 0.0 && nj - f >= 1) mdr = 0.5 * std::log(S[j] + 1.0 / static_cast<double>(nj - f));
        // homvarterms marks a unit without a value by -99, which is turned into missingval so that
        // the missing test on the next line catches it.
        double olsr = R[j] == -99.0 ? veq::missingval : R[j];
        if (!blank && (veq::ismissing(lnt) || veq::ismissing(olsr) || veq::ismissing(mdr))) failed = true;
        for (double x : {lnt, olsr, mdr}) head.push_back(stat(blank ? veq::missingval : x));
      }
      for (int a = 0; a < f; ++a) eb.push_back(value(u[a]));
      bool hasols = olsbeta(j, Ainv.data(), Gj.data(), W, full, bols.data());
      for (int a = 0; a < f; ++a) {
        // OL is the unit's own OLS estimate minus its fitted value W_j gamma: 5.2 against 4.7
        // gives 0.5. It is the counterpart of EB, which is u itself.
        double v = hasols ? bols[a] - fv[est.randcoef[a]] : veq::missingval;
        if (!blank && !hasols) failed = true;
        ol.push_back(stat(blank ? veq::missingval : v));
      }
      std::vector<double> ec(fv);
      for (int a = 0; a < f; ++a) ec[est.randcoef[a]] += u[a];
      for (int q = 0; q < Q; ++q)
        if (keptcoef(q)) {
          fvc.push_back(value(fv[q]));
          ecc.push_back(value(ec[q]));
        }
      const double* Pj = est.D.data() + static_cast<size_t>(j) * f2;
      for (int a = 0; a < f; ++a)
        for (int b = 0; b <= a; ++b) pv.push_back(value(est.sigma2 * Pj[a + b * f]));
      if (!settings.fullml) {
        pvcpacked(j, Cj.data(), Aj.data(), W, full, pvcv);
        for (double x : pvcv) pvc.push_back(value(x));
      }
      for (int k = 0; k < mc.nl2res; ++k)
        l2b.push_back(value(l2.l2data[static_cast<size_t>(j) * counts.n2 + mia.l2resuse[k] - 1]));
      veq::ResidRecord row = residrecord(j);
      row.count = nj;
      // The order must be that of the level-2 names. pvc is an empty list under full maximum
      // likelihood but still holds its place.
      row.blocks = {head, eb, ol, fvc, ecc, pv, pvc, l2b};
      veq::writeresidrecord(o2, row);
    }
  }
  veq::closeresidfile(o1);
  veq::closeresidfile(o2);
  // failed is set by the level-2 statistics alone, so the note names the level-2 file and appears
  // once, however many units are affected. Runs that leave the statistics blank on purpose do not
  // set it.
  if (failed && veq::outfile) {
    veq::outnewline(veq::outfile);
    veq::outnewline(veq::outfile);
    std::fprintf(veq::outfile, "A residual file, called %s, has been created.  Note, some statistics\n",
                 settings.resfil2name.c_str());
    veq::outnewline(veq::outfile);
    std::fprintf(veq::outfile, "could not be computed and ");
    if (kind == kSpss || kind == kStata) {
      std::fprintf(veq::outfile, "have been set to missing.");
    } else {
      std::fprintf(veq::outfile, "a value of -99 has been entered. These should be");
      veq::outnewline(veq::outfile);
      std::fprintf(veq::outfile, "recoded to 'missing values' before any analyses are performed.");
    }
    veq::outnewline(veq::outfile);
  }
}

// Returns f values per unit, computed as for the OL columns. A unit without an OLS estimate keeps
// missingval in all its places, so callers have to test for it. The blanking for weighted and
// EM-Laplace runs is not applied here.
std::vector<double> olsresiduals() {
  int f = est.f, Q = est.Q, F = est.F, P = est.P;
  std::vector<double> out(static_cast<size_t>(est.J) * f, veq::missingval), fv, Ainv(f * f),
      Gj(P > 0 ? static_cast<size_t>(Q) * Q : 1), W(static_cast<size_t>(Q) * F),
      full(static_cast<size_t>(Q) * (F + cons.ndropped + 1)), bols(f);
  est.Ainv.rewind();
  if (P > 0) est.G.rewind();
  for (long j = 0; j < est.J; ++j) {
    veq::checkinterrupt();
    est.Ainv.get(j, Ainv.data());
    if (P > 0) est.G.get(j, Gj.data());
    if (!olsbeta(j, Ainv.data(), Gj.data(), W, full, bols.data())) continue;
    fittedcoefs(j, fv);
    for (int a = 0; a < f; ++a) out[static_cast<size_t>(j) * f + a] = bols[a] - fv[est.randcoef[a]];
  }
  return out;
}

// Returns the f diagonal PVC values of each unit, with zeros for a unit without level-1 cases. It
// does not look at the full maximum likelihood setting that removes these columns from the file.
std::vector<double> pvcdiagonals() {
  int f = est.f, Q = est.Q, F = est.F, f2 = f * f;
  std::vector<double> out(static_cast<size_t>(est.J) * f, 0.0), Cj(f2), Aj(f2), W(static_cast<size_t>(Q) * F),
      full(static_cast<size_t>(Q) * (F + cons.ndropped + 1)), p;
  est.C.rewind();
  est.A.rewind();
  for (long j = 0; j < est.J; ++j) {
    veq::checkinterrupt();
    est.C.get(j, Cj.data());
    est.A.get(j, Aj.data());
    if (est.nj[j] <= 0) continue;
    pvcpacked(j, Cj.data(), Aj.data(), W, full, p);
    // In the packed lower triangle the diagonal of row a is at a(a+1)/2 + a, which gives places 0,
    // 2 and 5 for three coefficients.
    for (int a = 0; a < f; ++a) out[static_cast<size_t>(j) * f + a] = p[static_cast<size_t>(a) * (a + 1) / 2 + a];
  }
  return out;
}

// Runs the level-1 calculation without a file. The old contents are dropped first because the
// writer appends; the result follows the records unit by unit.
void graphl1fitted(std::vector<double>& fitted) {
  fitted.clear();
  writel1resid(nullptr, &fitted);
}

}  // namespace veq2
