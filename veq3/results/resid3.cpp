/*
 * Builds the residual files of a three-level fit, one per level, and reads single level-2 units
 * back from the analysis data file. For an output file, fileblocks lays out the columns in blocks
 * and writeresidfiles3 fills records with values in the same block order; nothing ties the two
 * together by name, so a change to one needs the matching change to the other. Values are worked
 * out from the top down: the level-3 fitted values plus EB residuals feed the level-2 ones, and
 * these feed the level-1 fit. Formatting for the chosen kind is left to the shared residual-file
 * routines.
 */
#include "veq3/results/resid3.h"

#include <cmath>
#include <cstring>

#include "common/base/programs.h"
#include "common/io/binio.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/io/outfiles.h"
#include "common/resid/residfile.h"
#include "common/run/runinit.h"
#include "common/io/statfiles.h"
#include "common/report/strfmt.h"

namespace veq3 {

using veq::strfmt;

// Fills in only the names that are still empty, so a name given by the caller stays. A kind
// outside the five tables changes nothing and can leave names empty.
void setresfilnames(int kind, ResidFiles3& files) {
  static const char* const free3[3] = {"resfil1.dat", "resfil2.dat", "resfil3.dat"};
  static const char* const systat3[3] = {"RESFIL1.CMD", "RESFIL2.CMD", "RESFIL3.CMD"};
  static const char* const sas3[3] = {"resfil1.sas", "resfil2.sas", "resfil3.sas"};
  static const char* const spss3[3] = {"resfil1.sav", "resfil2.sav", "resfil3.sav"};
  static const char* const stata3[3] = {"resfil1.dta", "resfil2.dta", "resfil3.dta"};
  const char* const* table = kind == kResFree     ? free3
                             : kind == kResSystat ? systat3
                             : kind == kResSas    ? sas3
                             : kind == kResSpss   ? spss3
                             : kind == kResStata  ? stata3
                                                  : nullptr;
  if (!table) return;
  for (int f = 0; f < 3; ++f)
    if (files.name[f].empty()) files.name[f] = table[f];
}

namespace {

// ---- columns ----

using veq::ResidBlock;
using veq::ResidColumn;
using veq::ResidRole;

// At most 12 characters are read, so a name that fills its field needs no terminator within them.
std::string trimmed(const veq::VarName13& n) { return veq::residcut(std::string(n.c, strnlen(n.c, 12))); }

// Right-justified in exactly eight places: "SES" gets five blanks in front and a ten-character
// name loses its last two.
std::string slot8(const veq::VarName13& n) { return strfmt("%8.8s", n.c); }

std::string cut8(const std::string& s) { return veq::residcut(s).substr(0, 8); }

// Matches THOLD anywhere in the name. listnames and dropthold both rely on this test, which keeps
// the FV and EC names in step with their values.
bool isthold(const std::string& name) { return name.find("THOLD") != std::string::npos; }

// Categories count from 1. Anything outside the list gives an empty label, held in a static string
// so that the returned reference stays valid after the call.
const std::string& catname(const ResidModel3& m, int cat) {
  static const std::string none;
  return cat >= 1 && static_cast<size_t>(cat) <= m.catnames.size() ? m.catnames[cat - 1] : none;
}

// The EB, OL, FV, EC and PV names of a level-2 (level 2) or level-3 (level 3) record in the forms
// of the text kinds; spss selects the long names of the SPSS dictionary.
struct ListNames {
  std::vector<std::string> eb, ol, fv, ec, pv;
};

// The order of the names is a contract with the value lists built in writeresidfiles3: one EB and
// OL name per random coefficient, one FV and EC name per reported coefficient, and q(q+1)/2 PV
// names for q random coefficients, taken row by row through the lower triangle.
ListNames listnames(const ResidModel3& m, int level, bool spss) {
  ListNames n;
  bool mu = m.multinomial != 0;
  if (level == 2) {
    for (const auto& p : m.pis) {
      const std::string& c = catname(m, p.cat);
      // The name is not padded: a blank inside a column name would split it in SAS and SYSTAT.
      if (spss) {
        n.eb.push_back(mu ? strfmt("EB%s%s", c.c_str(), p.name.c_str()) : "EB" + p.name);
        n.ol.push_back(mu ? strfmt("OL%s%s", c.c_str(), p.name.c_str()) : "OL" + p.name);
      } else {
        // Two letters plus at most six of the name keep the column within eight characters:
        // INTRCPT1 becomes EBINTRCP. With a category label in between, five characters of the name
        // are kept and the total depends on the label.
        n.eb.push_back(mu ? strfmt("EB%s%.5s", c.c_str(), p.name.c_str()) : strfmt("EB%.6s", p.name.c_str()));
        n.ol.push_back(mu ? strfmt("OL%s%.5s", c.c_str(), p.name.c_str()) : strfmt("OL%.6s", p.name.c_str()));
      }
    }
    for (const auto& c : m.coefs1) {
      // The thresholds of an ordinal model get no column here. dropthold drops the same positions
      // from the values; if the two tests differed, later values would slide under the wrong
      // names.
      if (m.ncat > 0 && !mu && isthold(c.name)) continue;
      n.fv.push_back(mu ? strfmt("FV%d%s", c.cat, c.name.c_str()) : "FV" + c.name);
      n.ec.push_back(mu ? strfmt("EC%d%s", c.cat, c.name.c_str()) : "EC" + c.name);
    }
    int q = static_cast<int>(m.pis.size());
    for (int i = 0; i < q; ++i)
      for (int j = 0; j <= i; ++j) {
        // A multinomial name carries the category label of row i and the positions i and j counted
        // from 0. Otherwise the level-1 coefficient numbers are used: coefficients 0 and 1 give
        // PV200, PV210 and PV211, or PV2_0_0, PV2_1_0 and PV2_1_1 for SPSS.
        if (mu)
          n.pv.push_back(strfmt(spss ? "PV%d_%s_%d_%d" : "PV%d%s%d%d", 2, catname(m, m.pis[i].cat).c_str(), i, j));
        else
          n.pv.push_back(strfmt(spss ? "PV%d_%d_%d" : "PV%d%d%d", 2, m.pis[i].l1index, m.pis[j].l1index));
      }
  } else {
    for (const auto& b : m.betas) {
      const std::string& c = catname(m, b.cat);
      n.eb.push_back(mu ? strfmt("EB%s%d%d", c.c_str(), b.p, b.q) : strfmt("EB%d%d", b.p, b.q));
      n.ol.push_back(mu ? strfmt("OL%s%d%d", c.c_str(), b.p, b.q) : strfmt("OL%d%d", b.p, b.q));
    }
    for (const auto& b : m.coefs2) {
      n.fv.push_back(mu ? strfmt("FV%d%d%d", b.cat, b.p, b.q) : strfmt("FV%d%d", b.p, b.q));
      n.ec.push_back(mu ? strfmt("EC%d%d%d", b.cat, b.p, b.q) : strfmt("EC%d%d", b.p, b.q));
    }
    int q = static_cast<int>(m.betas.size());
    for (int i = 0; i < q; ++i)
      for (int j = 0; j <= i; ++j) {
        // Row and column each need a pair of numbers here: p=1, q=0 against p=0, q=0 gives
        // PV31000, or PV3_1_0_0_0 for SPSS.
        const auto& a = m.betas[i];
        const auto& b = m.betas[j];
        if (mu)
          n.pv.push_back(strfmt(spss ? "PV%d_%s_%d_%d" : "PV%d%s%d%d", 3, catname(m, a.cat).c_str(), i, j));
        else
          n.pv.push_back(strfmt(spss ? "PV%d_%d_%d_%d_%d" : "PV%d%d%d%d%d", 3, a.p, a.q, b.p, b.q));
      }
  }
  return n;
}

// Level of group g of file f (1-based level).
int grouplevel(int f, int g) { return f + 1 + g; }

// Only the OL columns declare -99 as missing in an SPSS file (a unit without least-squares
// estimates has -99 there).
ResidColumn column(const std::string& name, ResidRole role, bool ol = false, const std::string& longname = "") {
  ResidColumn c;
  c.name = name;
  c.longname = longname;
  c.role = role;
  c.spssmissing = ol;
  c.spssmissingvalue = -99.0;
  return c;
}

// Index of the OL block in the blocks of a level-2 or level-3 file.
constexpr size_t kOlBlock = 2;

// The blocks of the file of level: the head (IDs, then the count or the level-1 values); at
// levels 2 and 3 the EB, OL, FV, EC and PV lists; then one block per contributing level of the
// chosen variables.
std::vector<ResidBlock> fileblocks(const ResidModel3& m, int level) {
  std::vector<ResidBlock> blocks(1);
  int kind = m.kind;
  // This reference points into blocks and is no longer valid once blocks grows, so the head must
  // be complete before the lists are inserted further down.
  auto& head = blocks[0].cols;
  head.push_back(column("L3ID", ResidRole::Id));
  if (level < 3) head.push_back(column("L2ID", ResidRole::Id));
  // Number of category equations, 0 when the outcome is not categorical. With ncat = 4 the level-1
  // head has 3 residuals, 3 fitted values and SIGMA, the 7 = 2*4-1 numbers that texthead puts in
  // its formats.
  int C1 = m.ncat > 0 ? m.ncat - 1 : 0;
  if (level == 1) {
    if (C1 > 0) {
      for (int c = 1; c <= C1; ++c) head.push_back(column(strfmt("L1RES_%d", c), ResidRole::Value));
      for (int c = 1; c <= C1; ++c)
        head.push_back(column(strfmt(kind == kResSpss ? "FITVAL%d" : "FITVAL_%d", c), ResidRole::Value));
    } else {
      head.push_back(column("L1RESID", ResidRole::Value));
      head.push_back(column("FITVAL", ResidRole::Value));
    }
    head.push_back(column("SIGMA", ResidRole::Value));
  } else {
    head.push_back(column(level == 2 ? "NJK" : "NK", ResidRole::Count));
    std::vector<ResidBlock> lists(5);
    // For SPSS the EB, OL and PV columns get short serial names such as EB0 and carry the
    // descriptive name as the long name. FV and EC use the first eight characters of the
    // descriptive name, so two of them can come out alike; openfile3 passes the blocks through
    // uniqueresidcolumns afterwards.
    if (kind == kResSpss) {
      ListNames l = listnames(m, level, true);
      for (size_t i = 0; i < l.eb.size(); ++i)
        lists[0].cols.push_back(column(strfmt("EB%d", static_cast<int>(i)), ResidRole::Value, false, l.eb[i]));
      for (size_t i = 0; i < l.ol.size(); ++i)
        lists[1].cols.push_back(column(strfmt("OL%d", static_cast<int>(i)), ResidRole::Value, true, l.ol[i]));
      for (const auto& s : l.fv) lists[2].cols.push_back(column(s.substr(0, 8), ResidRole::Value, false, s));
      for (const auto& s : l.ec) lists[3].cols.push_back(column(s.substr(0, 8), ResidRole::Value, false, s));
      for (size_t i = 0; i < l.pv.size(); ++i)
        lists[4].cols.push_back(column(strfmt("PV%d", static_cast<int>(i)), ResidRole::Value, false, l.pv[i]));
    } else {
      ListNames n = listnames(m, level, false);
      // Stata names are cut to eight characters here, since the FV and EC names come from
      // listnames at full length; SYSTAT, SAS and free format keep what listnames made.
      auto conv = [&](const std::string& s) { return kind == kResStata ? cut8(s) : s; };
      const std::vector<std::string>* l[5] = {&n.eb, &n.ol, &n.fv, &n.ec, &n.pv};
      for (int w = 0; w < 5; ++w)
        for (const auto& s : *l[w]) lists[w].cols.push_back(column(conv(s), ResidRole::Value, w == 1));
    }
    for (int w = 0; w < 5; ++w) {
      lists[w].formatwhenempty = true;
      lists[w].slashed = w < 4;
      // OL names stand on one line, and so do FV and EC of a level-2 file.
      lists[w].sevens = w == 0 || w == 4 || (level == 3 && w != 1);
    }
    lists[4].textfmt = "%11.6lf";
    lists[4].saswidth = "11.6";
    blocks.insert(blocks.end(), lists.begin(), lists.end());
  }
  int f = level - 1;
  // The groups of a file start at its own level and go upwards: for the level-1 file, g = 0, 1, 2
  // means levels 1, 2, 3. An empty group still adds a block, just as the writer adds one to the
  // record.
  for (size_t g = 0; g < m.groups[f].size(); ++g) {
    int lv = grouplevel(f, static_cast<int>(g));
    ResidBlock b;
    b.textfmt = "%11.5f";
    b.systatname = "%s, ";
    for (int k : m.groups[f][g]) {
      // Variable numbers index the names directly, with element 0 not used for a variable, while
      // pick reads the value at k - 1. A number beyond the names throws from at().
      const veq::VarName13& nm = m.names[lv - 1].at(k);
      std::string s = (kind == kResSystat || kind == kResSas) ? slot8(nm)
                      : (kind == kResSpss || kind == kResStata) ? trimmed(nm).substr(0, 8)
                                                                : trimmed(nm);
      b.cols.push_back(column(s, ResidRole::Value));
    }
    blocks.push_back(b);
  }
  return blocks;
}

// The head of the SYSTAT commands and the SAS program of the file of level.
veq::ResidTextHead texthead(const ResidModel3& m, int level, const std::vector<ResidBlock>& blocks) {
  // Takes the finished blocks because the recode statements quote the OL column names. The text is
  // made whatever the kind is.
  veq::ResidTextHead h;
  bool ch = !m.numericids;
  const char* dollar = ch ? "$" : "";
  int C1 = m.ncat > 0 ? m.ncat - 1 : 0;
  if (level == 1) {
    h.systatinput = strfmt("L3ID%s,L2ID%s", dollar, dollar);
    h.sasinput = "L3ID L2ID ";
    if (C1 > 0) {
      h.systatinput += ",";
      for (int c = 1; c <= C1; ++c) h.systatinput += strfmt("L1RES_%1d,", c);
      for (int c = 1; c <= C1; ++c) h.systatinput += strfmt("FITVAL_%1d,", c);
      h.systatinput += "SIGMA,\n";
      for (int c = 1; c <= C1; ++c) h.sasinput += strfmt("L1RES_%d ", c);
      for (int c = 1; c <= C1; ++c) h.sasinput += strfmt("FITVAL_%d ", c);
      h.sasinput += "SIGMA\n";
    } else {
      h.systatinput += ",L1RESID,FITVAL,SIGMA,\n";
      h.sasinput += "L1RESID FITVAL SIGMA\n";
    }
    // With character IDs and ncat = 4 this comes to "2*$12,7*#11"; with numeric IDs and a
    // continuous outcome, to "2*#12,3*#11".
    h.systatformat = strfmt("2*%s", ch ? "$" : "#");
    h.systatformat += C1 > 0 ? strfmt("12,%d*#11", 2 * m.ncat - 1) : std::string("12,3*#11");
    h.systatmore = true;
    h.sasformat = strfmt("%s12. %s12. ", dollar, dollar);
    h.sasformat += C1 > 0 ? strfmt("%d*11.5\n", 2 * m.ncat - 1) : std::string("3*11.5\n");
    return h;
  }
  h.systatinput = level == 2 ? strfmt("L3ID%s,L2ID%s,NJK,\n", dollar, dollar) : strfmt("L3ID%s,NK,\n", dollar);
  h.sasinput = level == 2 ? "L3ID L2ID NJK\n" : "L3ID NK\n";
  char idc = ch ? '$' : '#';
  h.systatformat = strfmt("%c12,", idc);
  if (level == 2) h.systatformat += strfmt("%c12,", idc);
  h.systatformat += "#5/";
  for (int i = 0; i < (level == 2 ? 2 : 1); ++i) h.sasformat += strfmt("%s12. ", dollar);
  h.sasformat += "5.\n";
  // The SAS recode below names a range of variables by position, from the count to the last OL
  // column. It therefore depends on the head, EB and OL blocks standing in this order, and it is
  // left out when there are no OL columns, where back() would have nothing to return.
  const auto& ol = blocks[kOlBlock].cols;
  for (const auto& c : ol)
    h.systatrecode += level == 2 ? strfmt("if %s=-99 then let %s=.\n", c.name.c_str(), c.name.c_str())
                                 : strfmt("if %s =-99 then let %s =.\n", c.name.c_str(), c.name.c_str());
  // Every column from the count to the last OL column: -99 becomes SAS's missing value.
  if (!ol.empty())
    h.sasrecode = strfmt("array v N%sK -- %s;\ndo over v;\nif v=-99 then v=.;\nend;\n", level == 2 ? "J" : "",
                         ol.back().name.c_str());
  return h;
}

veq::ResidFile openfile3(const ResidModel3& m, const std::string& name, int level, long ncases) {
  veq::ResidLayout l;
  l.kind = m.kind;
  l.level = level;
  l.numericids = m.numericids != 0;
  l.product = veq::programspec(veq::ProgramId::veq3).name;
  l.statarelease = 113;
  l.blocks = fileblocks(m, level);
  // Must come before texthead, which copies the OL names into the recode statements; a name
  // changed later would no longer match them.
  veq::uniqueresidcolumns(l.blocks, m.kind, name);
  l.text = texthead(m, level, l.blocks);
  return veq::openresidfile(name, l, ncases);
}

// ---- values ----

std::vector<veq::ResidCell> cells(const std::vector<double>& v, unsigned na = 0, bool (*when)(double) = nullptr) {
  // The flags in na go only to values that satisfy the test; without a test no cell is flagged.
  std::vector<veq::ResidCell> c;
  for (double x : v) c.push_back(veq::ResidCell{x, when && when(x) ? na : 0u});
  return c;
}

bool isminus99(double v) { return v == -99.0; }
// A range test, so any value below -1e34 counts as missing without having to equal one exact
// constant.
bool ismissingval(double v) { return v < -1e34; }

// The five lists of a level-2 or level-3 record: -99 (not computed) is "." in free format; an OL
// value of -99 is Stata's missing value.
void putlists(veq::ResidRecord& r, const std::vector<double>* lists[5]) {
  // A block is added even for an empty list, so that the blocks after it keep their places in the
  // layout.
  for (int w = 0; w < 5; ++w)
    r.blocks.push_back(cells(*lists[w], veq::kResidDot | (w == 1 ? veq::kResidNaStata : 0u), isminus99));
}

// The level-3 ID goes first, as in the head columns. A null j means a level-3 record, which has no
// level-2 ID.
void putids(veq::ResidRecord& r, const ResidModel3& m, const Level3UnitData& k, const Level2UnitData* j) {
  if (m.numericids) {
    r.numids.push_back(k.numid);
    if (j) r.numids.push_back(j->numid);
  } else {
    r.charids.push_back(k.charid);
    if (j) r.charids.push_back(j->charid);
  }
}

// Numbers in idx count from 1. The cast turns 0 or a negative number into a huge index, so these,
// like numbers past the end, give missingval; an empty values vector gives missingval throughout,
// and the result keeps the length of idx.
std::vector<double> pick(const std::vector<double>& values, const std::vector<int>& idx) {
  std::vector<double> v;
  for (int k : idx) v.push_back(static_cast<size_t>(k - 1) < values.size() ? values[k - 1] : veq::missingval);
  return v;
}

// The FV (and EC) positions of the level-1 coefficients: thresholds of an ordinal run have none.
std::vector<double> dropthold(const ResidModel3& m, const std::vector<double>& v) {
  if (m.ncat == 0 || m.multinomial) return v;
  std::vector<double> out;
  for (size_t r = 0; r < v.size() && r < m.coefs1.size(); ++r)
    if (!isthold(m.coefs1[r].name)) out.push_back(v[r]);
  return out;
}

// One flag per level-1 coefficient in the order of coefs1, the order in which fitted2 values are
// combined with the EB values.
std::vector<int> flags1(const ResidModel3& m) {
  std::vector<int> f;
  for (const auto& c : m.coefs1) f.push_back(c.fixed);
  return f;
}
std::vector<int> flags2(const ResidModel3& m) {
  std::vector<int> f;
  for (const auto& c : m.coefs2) f.push_back(c.fixed);
  return f;
}

// EC of a level-2 unit: D_j EC_k plus its EB values at the random level-1 coefficients.
std::vector<double> ec2of(const ResidModel3& m, const Level2UnitData& j, const std::vector<double>& ec3) {
  return withrandom(fitted2(j, ec3), j.rhat, flags1(m));
}

// Walks the level-1 records: calls each(record, k, j, row) per level-1 record in analysis order.
template <class Each>
void walkl1(const ResidModel3& m, const std::vector<Level3UnitData>& units, Each each) {
  // Number of values in a level-1 record; names[0] has one element more. The floor of 1 keeps the
  // record stride from becoming zero.
  int n1 = static_cast<int>(m.names[0].size()) - 1;
  if (n1 < 1) n1 = 1;
  int C1 = m.ncat > 0 ? m.ncat - 1 : 0;
  double sigma = std::sqrt(m.sigma2);
  for (const Level3UnitData& k : units) {
    veq::checkinterrupt();
    std::vector<double> ec3 = withrandom(fitted3(k, m.gamma), k.uhat, flags2(m));
    for (const Level2UnitData& j : k.units) {
      // Units without level-1 records are passed over here and in the counting loop of
      // writeresidfiles3. Both must use the same test, or the number of cases given when the file
      // is opened would not match the records written.
      if (j.count <= 0) continue;
      std::vector<double> ec = C1 ? std::vector<double>() : ec2of(m, j, ec3);
      for (int r = 0; r < j.count; ++r) {
        std::vector<double> vals;
        // The pointer is null when the unit does not hold all its records. The outcome and the
        // predictors then count as 0, and only coefficients with column 0 add to the fit.
        const double* rec = j.l1records.size() >= static_cast<size_t>(j.count) * n1
                                ? j.l1records.data() + static_cast<size_t>(r) * n1
                                : nullptr;
        double fit = 0.0;
        if (C1) {
          // Each record takes 2*C1 values in l1cat: C1 values, then the C1 fitted values to
          // subtract from them. With C1 = 3, record 2 starts at element 12. The size of l1cat is
          // not checked here.
          const double* cv = j.l1cat.data() + static_cast<size_t>(r) * 2 * C1;
          for (int c = 0; c < C1; ++c) vals.push_back(cv[c] - cv[C1 + c]);
          for (int c = 0; c < C1; ++c) vals.push_back(cv[C1 + c]);
        } else {
          // Column 0 stands for the constant 1, and other columns count from 1. With ec = {2,
          // 0.5}, columns 0 and 3, and a third value of 4, the fit is 2 + 0.5*4 = 4; an outcome of
          // 5 leaves a residual of 1.
          for (size_t a = 0; a < m.coefs1.size() && a < ec.size(); ++a)
            fit += (m.coefs1[a].col == 0 ? 1.0 : (rec ? rec[m.coefs1[a].col - 1] : 0.0)) * ec[a];
          double y = rec ? rec[m.outcomecol - 1] : 0.0;
          vals.push_back(y - fit);
          vals.push_back(fit);
        }
        // SIGMA is the last column of the level-1 head, so it has to follow the residuals and
        // fitted values.
        vals.push_back(sigma);
        each(vals, fit, k, j, r, rec, n1);
      }
    }
  }
}

}  // namespace

// Gives the names as fileblocks makes them, before uniqueresidcolumns has seen them.
std::vector<std::string> residcolumns(const ResidModel3& m, int level) {
  std::vector<std::string> n;
  for (const ResidBlock& b : fileblocks(m, level))
    for (const ResidColumn& c : b.cols) n.push_back(c.name);
  return n;
}

// One value per level-1 record in analysis order, without entries for units that have no records.
// For a categorical outcome walkl1 passes 0.0 as the fit, since the values per equation go into
// the record instead.
std::vector<double> l1fitted3(const ResidModel3& m, const std::vector<Level3UnitData>& units) {
  std::vector<double> fitted;
  walkl1(m, units, [&](const std::vector<double>&, double fit, const Level3UnitData&, const Level2UnitData&, int,
                       const double*, int) { fitted.push_back(fit); });
  return fitted;
}

void writeresidfiles3(const ResidModel3& m, const ResidFiles3& files, const std::vector<Level3UnitData>& units) {
  ResidFiles3 names = files;
  setresfilnames(m.kind, names);
  // The cases are counted in a first pass because openfile3 needs their number before a record is
  // written.
  long n1rec = 0, n2rec = 0;
  for (const auto& k : units)
    for (const auto& j : k.units)
      if (j.count > 0) {
        n1rec += j.count;
        ++n2rec;
      }
  if (files.on[0]) {
    veq::ResidFile o = openfile3(m, names.name[0], 1, n1rec);
    const auto& groups = m.groups[0];
    walkl1(m, units, [&](const std::vector<double>& vals, double, const Level3UnitData& k, const Level2UnitData& j,
                         int r, const double* rec, int n1) {
      veq::ResidRecord out;
      putids(out, m, k, &j);
      out.blocks.push_back(cells(vals));
      for (size_t g = 0; g < groups.size(); ++g) {
        int lv = grouplevel(0, static_cast<int>(g));
        std::vector<double> v;
        // l1chosen, when filled, holds just the chosen variables, record after record: with nc =
        // 3, record 2 occupies elements 6 to 8. Otherwise they are picked from the full record,
        // and without a record they all become missingval.
        if (lv == 1) {
          size_t nc = groups[g].size();
          if (!j.l1chosen.empty())
            v.assign(j.l1chosen.begin() + static_cast<long>(r * nc), j.l1chosen.begin() + static_cast<long>((r + 1) * nc));
          else
            v = pick(rec ? std::vector<double>(rec, rec + n1) : std::vector<double>(), groups[g]);
        } else {
          // Values of the higher levels are repeated on each level-1 record of the unit.
          v = pick(lv == 2 ? j.l2values : k.l3values, groups[g]);
        }
        // A missing level-1 value is Stata's missing value.
        out.blocks.push_back(g == 0 ? cells(v, veq::kResidNaStata, ismissingval) : cells(v));
      }
      veq::writeresidrecord(o, out);
    });
    veq::closeresidfile(o);
  }
  veq::ResidFile o2, o3;
  if (files.on[1]) o2 = openfile3(m, names.name[1], 2, n2rec);
  // Each level-3 unit gets a record, even one whose level-2 units are all without level-1 records,
  // so the plain number of units is the right count here.
  if (files.on[2]) o3 = openfile3(m, names.name[2], 3, static_cast<long>(units.size()));
  if (files.on[1] || files.on[2]) {
    int q2 = static_cast<int>(m.betas.size());
    for (const Level3UnitData& k : units) {
      veq::checkinterrupt();
      std::vector<double> fv3 = fitted3(k, m.gamma);
      // Computed once per level-3 unit and used twice: as the EC list of the level-3 record and as
      // the starting point for the fitted values of its level-2 units.
      std::vector<double> ec3 = withrandom(fv3, k.uhat, flags2(m));
      if (o2.fp) {
        for (const Level2UnitData& j : k.units) {
          if (j.count <= 0) continue;
          veq::ResidRecord r;
          putids(r, m, k, &j);
          r.count = j.count;
          // An empty block takes the place of the head, whose ID and count travel in their own
          // fields. Without it the five lists would move one block forward against the layout.
          r.blocks.emplace_back();
          std::vector<double> ls = leastsquares2(j, m.gamma, k.uhat);
          std::vector<double> fv = fitted2(j, ec3);
          std::vector<double> ec = withrandom(fv, j.rhat, flags1(m));
          std::vector<double> fvk = dropthold(m, fv), eck = dropthold(m, ec);
          // postcov2 receives k.V as stored together with sigma2, so V must not be scaled
          // beforehand.
          std::vector<double> pv = packlower(postcov2(j, k.V, m.sigma2), static_cast<int>(j.rhat.size()));
          const std::vector<double>* lists[5] = {&j.rhat, &ls, &fvk, &eck, &pv};
          putlists(r, lists);
          for (size_t g = 0; g < m.groups[1].size(); ++g)
            r.blocks.push_back(cells(pick(g == 0 ? j.l2values : k.l3values, m.groups[1][g])));
          veq::writeresidrecord(o2, r);
        }
      }
      if (o3.fp) {
        veq::ResidRecord r;
        putids(r, m, k, nullptr);
        // Counts all level-2 units, including those without level-1 records that the level-2 file
        // leaves out.
        r.count = static_cast<long>(k.units.size());
        r.blocks.emplace_back();
        std::vector<double> ols = k.ols;
        // Without usable least-squares estimates, judged by the first element alone, the list is
        // filled with q2 values of -99. That keeps the number of columns right and lets putlists
        // flag them.
        if (ols.empty() || ols[0] < -1e34) ols.assign(q2, -99.0);
        std::vector<double> V(k.V.size());
        // V is kept relative to sigma2 and is scaled in a copy: an element of 0.02 with sigma2 =
        // 25 is written as 0.5.
        for (size_t e = 0; e < V.size(); ++e) V[e] = k.V[e] * m.sigma2;
        std::vector<double> pv = packlower(V, q2);
        const std::vector<double>* lists[5] = {&k.uhat, &ols, &fv3, &ec3, &pv};
        putlists(r, lists);
        for (size_t g = 0; g < m.groups[2].size(); ++g) r.blocks.push_back(cells(pick(k.l3values, m.groups[2][g])));
        veq::writeresidrecord(o3, r);
      }
    }
  }
  veq::closeresidfile(o2);
  veq::closeresidfile(o3);
}

// Reads one unit in file order: the record count, count*n1 level-1 values, the level-3 ID, the
// level-2 ID and n2 level-2 values. Returns 1 after a unit and 0 at the end of the file. n1, n2
// and numericids must be those the file was written with, since nothing in the unit states them.
int readanalysisunit(FILE* fp, int n1, int n2, int numericids, Level2UnitData& j) {
  long start = std::ftell(fp);
  int32_t m = 0;
  if (!veq::try_get_i32(fp, m)) {
    // A clean end of the file comes only between units.
    std::fseek(fp, 0, SEEK_END);
    // If the end lies exactly where this read began, there was no further unit. With a start of
    // 1000 and an end of 1002 a count was begun but cut short, which is fatal, as is a start
    // position that ftell could not give.
    if (start >= 0 && std::ftell(fp) == start) return 0;
    std::printf("uhoh\n");
    veq::fatalexit(veq::kExitEof, "The record count of a level-2 unit in the analysis data file cannot be read.");
  }
  // Checked before the resize so that a damaged count cannot ask for a huge allocation; the limit
  // is 2^28 = 268,435,456 values. The product is formed in 64 bits because it could overflow 32. A
  // count of 0 passes and gives a unit that the writers skip.
  if (m < 0 || (n1 > 0 && static_cast<long long>(m) * n1 > (1LL << 28))) {
    std::printf("uhoh\n");
    veq::fatalexit(veq::kExitEof, "The record count of a level-2 unit in the analysis data file is not usable.");
  }
  j.count = m;
  j.l1records.resize(static_cast<size_t>(m) * n1);
  for (double& v : j.l1records) v = veq::get_f64(fp);
  auto id = [&](double& num, std::string& ch) {
    if (numericids) {
      num = veq::get_f64(fp);
    } else {
      char b[13];
      // All 13 bytes are consumed whatever the length of the ID, which keeps the following reads
      // in place; the text ends at the first null byte or after 12 characters.
      veq::get_bytes(fp, b, 13);
      ch.assign(b, strnlen(b, 12));
    }
  };
  std::string l3ch;
  double l3num = 0.0;
  // The level-3 ID is read just to move past it and is then dropped; j receives only the level-2
  // ID.
  id(l3num, l3ch);
  id(j.numid, j.charid);
  j.l2values.resize(n2);
  for (double& v : j.l2values) v = veq::get_f64(fp);
  return 1;
}

}  // namespace veq3
