/*
 * Turns the open model and its settings into the text of a command file and stores that text on
 * disk. cmdfiletext refreshes the shared modelcounts, then has one Writer append lines in a fixed
 * order: header and imputation lines, iteration lines, model lines, and after them the keyword
 * lines. The values come from the shared tree, runsettings, mdm, mtype and paths; the keywords
 * come from cmdword, with cmdhas deciding on some lines that not every program reads. writecmdfile
 * saves the result and clears the unsaved state only once the file is completely written.
 */
#include "wveq/cmdfile/cmdwrite.h"

#include <cstdio>
#include <vector>

#include "wveq/cmdfile/cmdwords.h"
#include "wveq/model/commands.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/family.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/paths.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/shared.h"
#include "wveq/model/showmsg.h"
#include "wveq/model/termpool.h"

namespace wveq {

namespace {

using veq::CmdKey;

// The word of key as the file has it: lower case, from the program's table.
std::string kw(CmdKey key) { return cmdword(key); }

// f must take exactly one double. The result is cut at 63 characters.
std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}
std::string num(int v) { return std::to_string(v); }

// Random-effect records sit in the same linked lists as the terms and are told apart by this code
// alone, so a loop over an equation has to test for it before using a record as a term.
bool iserror(const ModelTerm* r) { return r->varcode == 999; }
// Decided by textlen, not by what text holds: crossblock writes "theta" for such a record, while
// veqzukblock writes its text.
bool isintercept(const ModelTerm* r) { return r->textlen == 0; }
std::string text(const ModelTerm* r) { return r->text ? r->text : ""; }

// An index outside the name list gives an empty string; level itself is not checked and must be a
// valid slot of mdm.levels.
std::string name(int level, int idx) {
  const LevelVarList& s = mdm.levels[static_cast<size_t>(level)];
  return idx >= 0 && idx < static_cast<int>(s.varnames.size()) ? s.name(idx) : std::string();
}
// Index 0 stands for "no variable chosen", so a variable in slot 0 cannot be written through here.
std::string nameornone(int level, int idx) { return idx > 0 ? name(level, idx) : "none"; }

// explorelist leaves a comma after its last name, so "/A,B," becomes "/A,B"; a bare "/" stays as
// it is.
void droptrailingcomma(std::string& s) {
  if (!s.empty() && s.back() == ',') s.pop_back();
}

// The comma depends on s being non-empty, so an empty first name leaves no trace: {"", "A"} gives
// "A", but {"A", "", "B"} gives "A,,B".
std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

// The centering code of a record of tier 1 (level-1 line) to 4 (level-4 line); tier 5 the
// row-column terms, 6 the cluster terms.
std::string centeringcode(int tier, int c) {
  if (c == 0) return "";
  const int t = mtype.modeltype;
  if (t == kVeq4) {
    // Indexed by tier and then by c - 1: tier 2 with c = 1 gives ",3". Tier is used unchecked as
    // the index, so it must stay below 5 for this type.
    static constexpr const char* kCodes[5][3] = {{}, {",2", ",G", ""}, {",3", ",G", ""}, {",4", ",G", ""}, {",G", ",G", ",G"}};
    if (tier == 4) return ",G";
    return c >= 1 && c <= 2 ? kCodes[tier][c - 1] : "";
  }
  // These tiers write one code for whatever nonzero centering is set. The test has to come before
  // the one for c == 1, which would otherwise give ",1".
  if (tier == 3 || tier == 6 || (tier == 5 && t == kVeqzuk)) return ",2";
  if (c == 1) return ",1";
  if (c == 2) return ",2";
  if (c == 3 && tier == 1 && t == kZuk2) return ",D";
  return "";
}

// The terms of an equation below level 1 up to its first random-effect record, which adds
// "random" when it is on.
std::string walk(const ModelTerm* e, int tier) {
  // Outside VEQ4, at tier 2, a term W with centering 2 followed by a random-effect record with
  // plus and random on gives "W,2+random". A null equation gives an empty string.
  std::string s;
  for (const ModelTerm* r = e; r; r = r->next) {
    if (iserror(r)) {
      if (r->random) s += std::string(r->plus ? "+" : "") + "random";
      break;
    }
    s += (r->plus ? "+" : "") + text(r) + centeringcode(tier, r->centering);
  }
  return s;
}

// "/" and the names of level marked 1 in marks, each followed by ",".
std::string explorelist(const std::vector<unsigned char>& marks, int level) {
  // Slot 0 is included here, and the loop ends at the shorter of the variable count and marks, so
  // an empty mark list gives just "/".
  std::string s = "/";
  const int nvar = mdm.levels[static_cast<size_t>(level)].nvar;
  for (int i = 0; i <= nvar && i < static_cast<int>(marks.size()); ++i)
    if (marks[static_cast<size_t>(i)] == 1) s += name(level, i) + ",";
  return s;
}

// Collects the file in out. The methods append whole lines, so the order in which cmdfiletext
// calls them is the order of the lines in the file; lvrvalue only returns a value and appends
// nothing.
class Writer {
 public:
  std::string out;
  // The line end is part of the text, so callers pass lines without one.
  void line(const std::string& s) { out += s + "\r\n"; }

  void iteration();
  void modellines();
  void hierblock(const ModelTerm* t, int c);
  void crossblock(const ModelTerm* t, int c);
  void veqzukblock(const ModelTerm* t, int c);
  void fixups();
  void hypotheses(int ngammas);
  void residualfiles();
  std::string lvrvalue(const ModelCounts& n);
};

// Writes one of two sets of lines. The first has separate micro and macro limits, with numit and
// stopval serving as the micro ones; the second has a single limit and stop value, for which the
// same two fields are used.
void Writer::iteration() {
  const RunSettings& s = runsettings;
  // Values other than 1 and 2 add nothing. With numit 100 and itstop 1 the plain iteration line
  // ends in "100,y".
  const std::string stop = s.itstop == 1 ? ",y" : s.itstop == 2 ? ",n" : "";
  const veq::OutcomeFamily family = outcomefamily(s);
  // A linear outcome also takes this branch when the level-1 variance is modelled; its nonlin line
  // then says "n", but the micro and macro lines still follow.
  if (!family.linear() || (typespec(mtype.modeltype).hetsigma2 && s.heterol1var)) {
    std::string d;
    switch (family.kind) {
      case veq::FamilyKind::normal: d = "n"; break;
      case veq::FamilyKind::bernoulli:
      case veq::FamilyKind::binomial: d = "binomial"; break;
      case veq::FamilyKind::poisson:
      case veq::FamilyKind::poissonexposure: d = "poisson"; break;
      default: {
        static constexpr const char* kSub[3] = {"multinomial", "ordinal", "qorva"};
        // A nonlinsub outside 0 to 2 falls back to the first word. With nonlinsub 1 and ncat 4 the
        // value is "ordinal,4".
        d = std::string(kSub[s.nonlinsub >= 0 && s.nonlinsub <= 2 ? s.nonlinsub : 0]) + "," + num(s.ncat);
      }
    }
    // Bernoulli and binomial share one word, as do the two Poisson kinds, so within this line only
    // the variable name added here can tell them apart.
    if (s.countvar != 0) d += "," + name(0, s.countvar);
    line(kw(CmdKey::nonlin) + d);
    line(kw(CmdKey::microit) + num(s.numit));
    line(kw(CmdKey::macroit) + num(s.macroit) + stop);
    line(kw(CmdKey::stopmicro) + fmt("%.10lf", s.stopval));
    line(kw(CmdKey::stopmacro) + fmt("%.10lf", s.stopmacro));
    return;
  }
  if (mtype.ishier || mtype.iscross) line(kw(CmdKey::nonlin) + "n");
  line(kw(CmdKey::numit) + num(s.numit) + stop);
  line(kw(CmdKey::stopval) + fmt("%.10lf", s.stopval));
}

// Writes the equations below the level-1 term t depth first: the level-2 line, then for each of
// its terms the level-3 line directly followed by the level-4 lines under it. Only the step from t
// depends on the outcome equation c; the deeper tiers hang on sub[0].
void Writer::hierblock(const ModelTerm* t, int c) {
  const int type = mtype.modeltype;
  const bool withexplore = typespec(type).explore;
  const ModelTerm* e2 = t->sub[static_cast<size_t>(c)];
  std::string l2 = kw(CmdKey::level2) + text(t) + "=" + walk(e2, 2);
  if (withexplore) l2 += explorelist(t->explore, 1);
  droptrailingcomma(l2);
  line(l2);
  if (mtype.nlevels < 3) return;
  for (const ModelTerm* r = e2; r && !iserror(r); r = r->next) {
    const ModelTerm* e3 = r->sub[0];
    std::string l3 = kw(CmdKey::level3) + text(r) + "=" + walk(e3, 3);
    if (withexplore) l3 += explorelist(r->explore, 2);
    droptrailingcomma(l3);
    line(l3);
    if (equationsoftype(type) < 4) continue;
    for (const ModelTerm* s = e3; s && !iserror(s); s = s->next) {
      std::string l4 = kw(CmdKey::level4) + text(s) + "=" + walk(s->sub[0], 4);
      droptrailingcomma(l4);
      line(l4);
    }
  }
}

// Unlike walk, this goes on past a random-effect record, because the row and the column effect
// have a record each, told apart by level 1 and 2. The flags are collected first so that "randomb"
// comes before "randomc" whatever the order of the records.
void Writer::crossblock(const ModelTerm* t, int c) {
  const ModelTerm* e = t->sub[static_cast<size_t>(c)];
  std::string rhs;
  if (e && !iserror(e) && isintercept(e)) rhs = "theta";
  bool row = false, col = false;
  for (const ModelTerm* q = e; q; q = q->next) {
    if (iserror(q)) {
      if (q->random && q->level == 1) row = true;
      if (q->random && q->level == 2) col = true;
      continue;
    }
    // The plus is left out while nothing stands before it, so an equation without an intercept
    // does not begin with "+".
    if (!rhs.empty() && q->plus) rhs += "+";
    // A leading intercept is already in rhs as "theta".
    if (isintercept(q)) continue;
    rhs += text(q);
    if (q->interaction)
      rhs += std::string("*") + (q->coltext ? q->coltext : "");
    else
      rhs += q->random ? "(RANDOM)" : "(FIXED)";
    rhs += centeringcode(5, q->centering);
  }
  // With an intercept and both effects on, the right side becomes "theta+randomb+randomc".
  if (row) rhs += std::string(rhs.empty() ? "" : "+") + "randomb";
  if (col) rhs += std::string(rhs.empty() ? "" : "+") + "randomc";
  line(kw(CmdKey::rowcol) + text(t) + "=" + rhs);
  if (!hasclusters(mtype.modeltype)) return;
  // One line for each row-column term, the intercept included. The loop ends at the first
  // random-effect record, so terms need to stand before it to get their cluster line.
  for (const ModelTerm* q = e; q && !iserror(q); q = q->next) {
    std::string l = kw(CmdKey::clus) + (isintercept(q) ? std::string("theta") : text(q)) + "=";
    for (const ModelTerm* r = q->sub[0]; r; r = r->next) {
      if (iserror(r)) {
        if (r->random) l += std::string(r->plus ? "+" : "") + "randomd";
        break;
      }
      l += (r->plus ? "+" : "") + text(r);
      if (!isintercept(r)) l += std::string(r->random ? "(RANDOM)" : "(FIXED)") + (r->centering ? ",2" : "");
    }
    droptrailingcomma(l);
    line(l);
  }
}

// Here rows and columns lie above level 2: one level-2 line for t, then a row-column line for each
// of its terms.
void Writer::veqzukblock(const ModelTerm* t, int c) {
  const ModelTerm* e = t->sub[static_cast<size_t>(c)];
  std::string rhs;
  if (e && !iserror(e) && isintercept(e)) rhs = text(e);
  for (const ModelTerm* r = e; r; r = r->next) {
    if (iserror(r)) {
      if (r->random) rhs += "+random";
      continue;
    }
    if (!rhs.empty() && r->plus) rhs += "+";
    if (!isintercept(r)) rhs += text(r);
    rhs += centeringcode(2, r->centering);
  }
  line(kw(CmdKey::level2) + text(t) + "=" + rhs);
  for (const ModelTerm* r = e; r && !iserror(r); r = r->next) {
    std::string l = kw(CmdKey::rowcol) + text(r) + "=";
    bool row = false, col = false;
    for (const ModelTerm* q = r->sub[0]; q; q = q->next) {
      if (iserror(q)) {
        // Rows and columns are told apart by symbol here, not by level as in crossblock. An
        // intercept, a fixed centered W with plus set and both effects give
        // "theta+W(FIXED),2+randomb+randomc".
        if (q->random && q->symbol == symb) row = true;
        if (q->random && q->symbol == symc) col = true;
        continue;
      }
      l += q->plus ? "+" : "";
      if (isintercept(q))
        l += "theta";
      else
        l += text(q) + (q->random ? "(RANDOM)" : "(FIXED)") + (q->centering ? ",2" : "");
    }
    if (row) l += "+randomb";
    if (col) l += "+randomc";
    droptrailingcomma(l);
    line(l);
  }
}

void Writer::modellines() {
  const ModelTerm* root = tree.modelroot;
  const int t = mtype.modeltype;
  // The level-1 line is repeated unchanged for each outcome equation, followed by the blocks of
  // that equation. c also indexes sub, hence the second bound.
  for (int c = 0; c < runsettings.neqs && c < kSubEquations; ++c) {
    std::string l1 = kw(CmdKey::level1) + text(root) + "=";
    // Stops before the last record of the list, which is the level-1 error; the line below writes
    // it as the fixed "+RANDOM".
    for (const ModelTerm* r = root->next; r && r->next; r = r->next)
      l1 += (r->plus ? "+" : "") + text(r) + centeringcode(1, r->centering);
    line(l1 + "+RANDOM");
    for (const ModelTerm* r = root->next; r && r->next; r = r->next) {
      // A term without an equation for this outcome gets no section lines.
      if (!r->sub[static_cast<size_t>(c)]) continue;
      // Rows and columns right above level 1, or above level 2.
      if (rowslot(t) == 1)
        crossblock(r, c);
      else if (rowslot(t) == 2)
        veqzukblock(r, c);
      else
        hierblock(r, c);
    }
  }
}

void Writer::fixups() {
  const RunSettings& s = runsettings;
  // The keywords of the first, second and third covariance matrix of each family (none: the
  // family writes no line for it).
  struct Row {
    int type;
    CmdKey fix[3];
    CmdKey diag[3];
  };
  using K = CmdKey;
  // The position in a list picks the setting: fix[1] goes with fixtau2, diag[0] with diagonalize1.
  // The two lists need not line up: VEQ3's fix words start at the second position, its diagonal
  // words at the first.
  static constexpr Row kRows[] = {
      {kVeq2, {K::fixtau, K::none, K::none}, {K::diagonalizetau, K::none, K::none}},
      {kNokt, {K::fixtau, K::none, K::none}, {K::none, K::none, K::none}},
      {kVeq3, {K::none, K::fixtau2, K::fixtau3}, {K::diagonalizetaupi, K::diagonalizetaubeta, K::none}},
      {kNokt2, {K::none, K::fixtau2, K::fixtau3}, {K::none, K::none, K::none}},
      {kVeq4, {K::fixtaupi, K::fixtaubeta, K::fixtaugamma}, {K::diagonalizetaupi, K::diagonalizetaubeta, K::diagonalizetaugamma}},
      {kZuk2, {K::fixtaurows, K::fixtaucols, K::none}, {K::diagonalizetaurows, K::diagonalizetaucols, K::none}},
      {kZuk3, {K::fixtau, K::fixdelta1, K::fixdelta2}, {K::diagonalizetau, K::diagonalizedelta1, K::diagonalizedelta2}},
      {kVeqzuk, {K::fixtau, K::fixdelta, K::fixomega}, {K::diagonalizetau, K::diagonalizeomega, K::diagonalizedelta}},
  };
  const int fix[3] = {s.fixtau, s.fixtau2, s.fixtau3};
  const int diag[3] = {s.diagonalize1, s.diagonalize2, s.diagonalize3};
  for (const Row& r : kRows) {
    if (r.type != mtype.modeltype) continue;
    // Fix lines are written whatever their value, diagonal lines only when the setting is on. A
    // model type without a row writes neither.
    for (int i = 0; i < 3; ++i)
      if (r.fix[i] != K::none) line(kw(r.fix[i]) + num(fix[i]));
    for (int i = 0; i < 3; ++i)
      if (r.diag[i] != K::none && diag[i]) line(kw(r.diag[i]) + "y");
  }
}

void Writer::hypotheses(int ngammas) {
  const size_t g = static_cast<size_t>(ngammas > 0 ? ngammas : 0);
  for (int k = 0; k < kHypothesisSlots; ++k) {
    const Hypothesis& h = runsettings.hypotheses[static_cast<size_t>(k)];
    // The first slot without rows ends the list, so hypotheses must fill the slots from the front
    // without gaps.
    if (h.nrows <= 0) break;
    for (int r = 0; r < h.nrows; ++r) {
      // The one keyword the file keeps in upper case.
      std::string l = cmdword(CmdKey::gamma, veq::CmdCase::asis) + num(k + 1) + ":";
      for (size_t j = 0; j < g; ++j) {
        // The matrix is stored row by row with g values to a row: row 1, column 2 of a model with
        // 3 gammas is element 5. It must have been filled for the same number of gammas, or values
        // land in the wrong column; elements past its end are written as 0.
        const size_t at = static_cast<size_t>(r) * g + j;
        l += (j ? "," : "") + fmt("%.4f", at < h.matrix.size() ? h.matrix[at] : 0.0);
      }
      line(l);
    }
  }
}

void Writer::residualfiles() {
  const RunSettings& s = runsettings;
  const int t = mtype.modeltype;
  const int L = mtype.nlevels;
  // Slot 0 is passed over, unlike in explorelist.
  auto list = [&](int file, int level) {
    std::vector<std::string> names;
    const auto& marks = s.resvars[static_cast<size_t>(file)][static_cast<size_t>(level)];
    const int nvar = mdm.levels[static_cast<size_t>(level)].nvar;
    for (int i = 1; i <= nvar && i < static_cast<int>(marks.size()); ++i)
      if (marks[static_cast<size_t>(i)] == 1) names.push_back(name(level, i));
    return join(names);
  };
  // The "y" line of file over the levels first..last (0-based slots).
  auto yline = [&](CmdKey key, int file, int first, int last) {
    // A level without chosen variables keeps its slash, so position tells the level: A at slot 0,
    // nothing at slot 1 and W at slot 2 give "y/A//W".
    std::string v = kw(key) + "y/";
    for (int l = first; l <= last; ++l) {
      const std::string names = list(file, l);
      v += names;
      if (l < last || (file == 0 && L == 4 && l == 3 && !names.empty())) v += "/";
    }
    line(v);
  };
  // A residual file: its keyword and the keyword of its name.
  struct ResFile {
    CmdKey key, name;
  };
  // idx selects both the file name and the variable marks. An enabled file writes its name line
  // first; a disabled one writes only "n".
  auto file = [&](int on, ResFile f, int idx, int first, int last) {
    if (on) {
      line(kw(f.name) + s.resfilname[static_cast<size_t>(idx)]);
      yline(f.key, idx, first, last);
    } else {
      line(kw(f.key) + "n");
    }
  };
  constexpr ResFile kResfil1{CmdKey::resfil1, CmdKey::resfil1name}, kResfil2{CmdKey::resfil2, CmdKey::resfil2name},
      kResfil3{CmdKey::resfil3, CmdKey::resfil3name}, kResfil4{CmdKey::resfil4, CmdKey::resfil4name},
      kResrow{CmdKey::resrow, CmdKey::resrowname}, kRescol{CmdKey::rescol, CmdKey::rescolname},
      kResclus{CmdKey::resclus, CmdKey::resclusname};
  // The type line is written only if some file is on. The flags for levels 3 and 4 count only when
  // the model has those levels, so a setting left over from a larger model does not bring the line
  // out.
  const bool any = s.resfil1 || s.resfil2 || (L >= 3 && s.resfil3) || (L == 4 && s.resfil4);
  if (any) {
    const std::string k = kw(CmdKey::resfiltype);
    switch (s.resfiltype) {
      case 2: line(k + "freeformat"); break;
      case 3: line(k + "systat"); break;
      case 5: line(k + "sas"); break;
      case 6: line(k + "spss"); break;
      case 8: line(k + "stata"); break;
      default: break;
    }
  }
  // The file of each level slot: the rows', the columns' and the clusters' files of a
  // cross-classified model by their own keywords; a hierarchical model's file of a level takes
  // the variables of every level above it too.
  const int rows = rowslot(t);
  // Row and column slots are tested first because their numbers coincide with hierarchical levels.
  // With rows at slot 2, slots 1, 2 and 3 give the level-2, row and column files. The test rows >
  // 0 is needed: with rows at 0, slot 1 would equal rows + 1 and be taken for the column file.
  auto fileof = [&](int slot) {
    if (rows > 0 && slot == rows) return kResrow;
    if (rows > 0 && slot == rows + 1) return kRescol;
    if (hasclusters(t) && slot == 3) return kResclus;
    return slot == 1 ? kResfil2 : slot == 2 ? kResfil3 : kResfil4;
  };
  const int on[kMaxLevels] = {s.resfil1, s.resfil2, s.resfil3, s.resfil4};
  file(s.resfil1, kResfil1, 0, 0, L - 1);
  for (int slot = 1; slot < L && slot < kMaxLevels; ++slot)
    file(on[slot], fileof(slot), slot, slot, mtype.ishier ? L - 1 : slot);
}

std::string Writer::lvrvalue(const ModelCounts& n) {
  const RunSettings& s = runsettings;
  if (s.lvr == 0) return "n";
  // Follows the rule that cmdread.h gives for lvrrolecount, and a change to one needs the other. n
  // must come from a fresh countmodel.
  int roles = 0;
  if (mtype.ismulti && s.r_e_model == 420)
    roles = mdm.ntime;
  else
    roles = mtype.nlevels >= 3 ? n.nl2random : n.nl1random;
  std::string v;
  // Roles {1, 0, 2} give "O,I,P". If fewer roles are stored than the model has, the list simply
  // ends early.
  for (int i = 0; i < roles && i < static_cast<int>(s.lvrroles.size()); ++i) {
    const int r = s.lvrroles[static_cast<size_t>(i)];
    v += std::string(i ? "," : "") + (r == 1 ? "O" : r == 2 ? "P" : "I");
  }
  return v;
}

}  // namespace

std::string cmdfiletext() {
  if (!tree.modelroot) return {};
  // The counts have to be refreshed before anything else: the hypothesis rows, the constraint list
  // and the latent-variable roles are sized by them.
  modelcounts = countmodel();
  const ModelCounts& n = modelcounts;
  const RunSettings& s = runsettings;
  const int t = mtype.modeltype;
  const veq::ProgramSpec& prog = typespec(t);
  const int L = mtype.nlevels;
  const auto& l1 = mdm.levels[0];
  Writer w;

  // This changes shared state, not just the text: with imputation files present, the first of them
  // becomes the model's MDM path, so the header line names it.
  if (!paths.mipaths.empty()) paths.mdmpath = paths.mipaths.front();
  w.line(kCmdHeader + paths.mdmpath);
  for (const std::string& p : paths.mipaths) w.line(kMiHeader + p);
  w.iteration();
  w.modellines();
  if ((mtype.ishier || mtype.iscross) && s.fixsigma2 != 0) w.line(kw(CmdKey::fixsigma2) + fmt("%lf", s.fixsigma2));
  w.fixups();
  // The cmdhas test matters because cmdword borrows another program's spelling when this one lacks
  // the keyword; without the test the file would get a line its own program does not read.
  if (cmdhas(CmdKey::lev1ols)) w.line(kw(CmdKey::lev1ols) + num(s.lev1ols));
  w.line(kw(CmdKey::accel) + num(s.accel));
  w.hypotheses(n.ngammas);
  // df 0 means that there is no model to compare with, so deviance and df are left out together.
  if (s.df != 0) {
    w.line(kw(CmdKey::deviance) + fmt("%lf", s.deviance));
    w.line(kw(CmdKey::df) + num(s.df));
  }
  if (mtype.ishier) {
    w.line(kw(CmdKey::level1weight) + nameornone(0, s.level1weight));
    w.line(kw(CmdKey::level2weight) + nameornone(1, s.level2weight));
    if (L >= 3) w.line(kw(CmdKey::level3weight) + nameornone(2, s.level3weight));
    if (L == 4) w.line(kw(CmdKey::level4weight) + nameornone(3, s.level4weight));
    if (cmdhas(CmdKey::varianceknown)) w.line(kw(CmdKey::varianceknown) + nameornone(0, s.varianceknown));
    if (mdm.missingflag && !mdm.deletenow) {
      std::vector<std::string> del;
      for (int i = 1; i <= l1.nvar && i < static_cast<int>(l1.labelitems.size()); ++i)
        if (l1.labelitems[static_cast<size_t>(i)].delmark) del.push_back(l1.name(i));
      w.line(kw(CmdKey::level1deletion) + (del.empty() ? std::string("none") : join(del)));
    }
  }
  // ZUK3's weights only in the design "(row by column) within clusters".
  if (rowslot(t) == 1 && (!hasclusters(t) || mdm.designflag)) {
    w.line(kw(CmdKey::level1weight) + nameornone(0, s.level1weight));
    // Cross-classified models reuse the hierarchical settings: level2weight holds the row weight,
    // and level4weight the cluster weight, which is looked up in slot 3.
    w.line(kw(CmdKey::rowweight) + nameornone(1, s.level2weight));
    if (hasclusters(t)) w.line(kw(CmdKey::clusterweight) + nameornone(3, s.level4weight));
  }
  if (mdm.spatialflag && s.dospatialcorrelation) w.line(kw(CmdKey::dospatial) + "y");
  w.line(kw(CmdKey::hypoth) + "n");
  if (!mtype.ismulti) w.residualfiles();
  if (prog.hetsigma2) w.line(kw(CmdKey::homvar) + (s.homvar ? "y" : "n"));
  if (cmdhas(CmdKey::constrain)) {
    // The empty case must be ruled out first, since the next branch reads element 0, where -1
    // stands for a plain "y".
    if (s.constrain.empty() || countconstraints() == 0) {
      w.line(kw(CmdKey::constrain) + "N");
    } else if (s.constrain[0] == -1) {
      w.line(kw(CmdKey::constrain) + "y");
    } else {
      // One number for each gamma, padded with 0: four gammas and stored values {1, 1, 0} give
      // "1,1,0,0".
      std::string v;
      for (int i = 0; i < n.ngammas; ++i)
        v += (i ? "," : "") + num(i < static_cast<int>(s.constrain.size()) ? s.constrain[static_cast<size_t>(i)] : 0);
      w.line(kw(CmdKey::constrain) + v);
    }
  }
  if (cmdhas(CmdKey::plausvals) && !s.plausvals.empty()) {
    std::vector<std::string> names;
    for (int v : s.plausvals) names.push_back(name(0, v));
    w.line(kw(CmdKey::plausvals) + join(names));
  }
  // The variables chosen as predictors of the level-1 variance.
  auto varpreds = [&] {
    std::vector<std::string> names;
    for (int i = 0; i <= l1.nvar && i < static_cast<int>(l1.labelitems.size()); ++i)
      if (l1.labelitems[static_cast<size_t>(i)].varpred) names.push_back(l1.name(i));
    return names;
  };
  if (prog.hetsigma2) {
    if (!s.heterol1var) {
      w.line(kw(CmdKey::heterol1var) + "n");
    } else {
      const auto names = varpreds();
      // With no predictor chosen the user gets a message and the line is left out, yet the rest of
      // the text is still built. The log-linear case of the covariance models below works the same
      // way.
      if (names.empty())
        showmsg(kMsgNoHetero);
      else
        w.line(kw(CmdKey::heterol1var) + join(names));
    }
  }
  // The fits beyond the quasi-likelihood iterations: VEQ3's Laplace fit under LAPLACE:, VEQ2's
  // sixth-order one under its own word and its EM Laplace fit under LAPLACE:.
  if (prog.laplace || prog.emlaplace || prog.agq) {
    if (s.laplace) w.line(kw(prog.laplace ? CmdKey::laplace : CmdKey::laplace6) + "y," + num(s.laplaceit));
    if (s.emlaplace) w.line(kw(CmdKey::laplace) + "y," + num(s.emlaplaceit));
    if (s.agq) {
      w.line(kw(CmdKey::agq) + "y," + num(s.agqit) + "," + num(s.agqpoints));
      if (s.agqderivlevel == 0) w.line(kw(CmdKey::agqderivlevel) + "1");
    }
    if (s.forceuvlaplace) w.line(kw(CmdKey::forceuvlaplace) + "y");
  }
  if (mtype.ishier && s.printvarcov) w.line(kw(CmdKey::printvarcov) + "Y");
  if (prog.graphtag && s.makegraph && !s.graphgammas.empty()) w.line(kw(CmdKey::graphgammas) + s.graphgammas);
  if (mtype.ismulti) {
    const std::string re = kw(CmdKey::remodel);
    switch (s.r_e_model) {
      case 420: w.line(re + "unrestricted"); break;
      case 421: w.line(re + "homol1var"); break;
      case 422: w.line(re + "hetl1var"); break;
      case 424: w.line(re + "autoreg"); break;
      case 423: {
        const auto names = varpreds();
        if (names.empty())
          showmsg(kMsgNoLoglin);
        else
          w.line(re + "loglin/" + join(names));
        break;
      }
      default: break;
    }
    if (s.skipunrestricted) {
      // NOKT's word carries its one value, N; NOKT2's takes it after the colon.
      const std::string u = kw(CmdKey::unrestricted);
      w.line(u.back() == ':' ? u + "n" : u);
    }
  }
  for (CmdKey lvr : {CmdKey::lvr, CmdKey::lvrbeta})
    if (cmdhas(lvr)) w.line(kw(lvr) + w.lvrvalue(n));
  if (prog.zstructure) w.line(kw(CmdKey::deflection) + (s.deflection == 1 ? "cumulative" : "independent"));
  w.line(kw(CmdKey::title) + s.title);
  w.line(kw(CmdKey::output) + paths.outputpath);
  w.line(kw(CmdKey::fulloutput) + (s.fulloutput ? "y" : "n"));
  if (prog.fishertypes) w.line(kw(CmdKey::fishertype) + num(s.fishertype));
  if (prog.remlchoice) w.line(kw(CmdKey::mlf) + (s.mlf ? "y" : "n"));
  if (!s.startvals.empty()) w.line(kw(CmdKey::startvals) + s.startvals);
  return w.out;
}

// Returns 0 when the file is written and also when there is no model, in which case the file is
// not touched; 1 means that opening, writing or closing failed.
int writecmdfile(const std::string& path) {
  if (!tree.modelroot) return 0;
  const std::string text = cmdfiletext();
  FILE* fp = openwhole(path);
  if (!fp) return 1;
  const bool ok = std::fwrite(text.data(), 1, text.size(), fp) == text.size();
  // closewhole comes first in the condition so that it runs even after a failed write; the other
  // way round, the file would stay open.
  if (!closewhole(fp) || !ok) return 1;
  // Reached only after a complete write, so a failed save leaves the model marked as it was.
  menustate.enable(cmdeditcmd, true);
  docstate.savestate = 0;
  return 0;
}

}  // namespace wveq
