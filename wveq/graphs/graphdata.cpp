/*
 * Reads the graph file of a run into the shared graphdata and ties its coefficients to the terms
 * of the model. readfile goes forward through the tag, the fixed effects, one variable block per
 * level and, for two of the programs, the unit values; each part must be consumed exactly or the
 * next is misread. Many sizes come from the model and the MDM header in memory, so both must be
 * loaded first. readgraphfile turns each refusal or failure into a message and 0. setgraphcoefs
 * runs afterwards and gives each value its variables.
 */
#include "wveq/graphs/graphdata.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>

#include "common/base/programs.h"
#include "common/io/graphfile.h"
#include "common/mdm/graphread.h"
#include "common/mdm/mdmfile.h"
#include "common/run/fatal.h"
#include "wveq/graphs/chartlib.h"
#include "wveq/graphs/curves.h"
#include "wveq/graphs/graphspec.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/document.h"
#include "wveq/model/family.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/modeltype.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/shared.h"
#include "wveq/model/showmsg.h"
#include "wveq/model/termpool.h"

namespace wveq {

GraphData graphdata;

namespace {
// A new model resets the graph state (every part of it: see curves.cpp).
[[maybe_unused]] const bool kGraphResetRegistered = (onreset(ResetScope::model, resetgraphstate), true);
}  // namespace

namespace {

// Lets a unique_ptr own the file, so it is closed on an exception as well as on a normal return.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// A refusal whose message was shown.
struct Refused {};

// Builds the text in a string instead of a fixed buffer, so a long path is not cut off.
std::string fill(const char* fmt, const std::string& a, const std::string& b = std::string()) {
  std::string s = fmt;
  const size_t p = s.find("%s");
  if (p != std::string::npos) s.replace(p, 2, a);
  const size_t q = s.find("%s");
  if (q != std::string::npos) s.replace(q, 2, b);
  return s;
}

// The exception leaves all nested reads at once. readgraphfile catches it and shows nothing more,
// as the user has already had the message.
[[noreturn]] void refuse(const std::string& msg) {
  showmsg(msg);
  throw Refused{};
}

// A negative count, from the file or the header, becomes 0 before it is used as a size.
size_t sz(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// Steps 9-11: one variable block into level l; reads nothing more than the count when
// countonly is set.
void readblock(veq::MdmReader& rd, int l, bool countonly, std::array<int, 4>& ks) {
  const size_t L = static_cast<size_t>(l);
  if (countonly) {
    // The file holds nothing but the count for such a block. One blank name is kept so the list is
    // not empty, and the records are cleared so that those of an earlier file do not remain.
    ks[L] = rd.count();
    graphdata.names[L].assign(std::max<size_t>(sz(ks[L]), 1), VarName13{});
    graphdata.varrecs[L].clear();
    return;
  }
  veq::GraphBlockRead b;
  veq::getgraphblock(rd, b);
  ks[L] = b.k;
  graphdata.names[L].assign(std::max<size_t>(sz(b.k), 1), VarName13{});
  if (b.k == 0) return;
  for (int i = 0; i < b.k; ++i) graphdata.names[L][static_cast<size_t>(i)] = b.names[static_cast<size_t>(i)];
  trimnames(b.k - 1, graphdata.names[L]);
  // The tables cover the larger of the MDM's count and the file's count, so an index valid in
  // either list stays inside them. Entries past the file's count stay zero.
  const size_t tables = std::max<size_t>(sz(mdm.levels[L].nvar), sz(b.k));
  graphdata.means[L].assign(tables, 0.0);
  graphdata.sds[L].assign(tables, 0.0);
  graphdata.percentiles[L].assign(tables, PercentileTable{});
  graphdata.varrecs[L].assign(sz(b.k), GraphVariable{});
  for (size_t i = 0; i < sz(b.k); ++i) {
    graphdata.means[L][i] = b.means[i];
    graphdata.sds[L][i] = b.sds[i];
    // The file's tables lie end to end: the one for variable 2 starts at 2 * kPercentiles.
    std::copy_n(b.tables.begin() + static_cast<long>(i * kPercentiles), kPercentiles, graphdata.percentiles[L][i].begin());
    graphdata.varrecs[L][i] = graphvariableof(graphdata.percentiles[L][i]);
  }
}

// rows x width doubles of the file into an array of arows x width (rows past arows passed over).
void readrows(veq::MdmReader& rd, std::vector<double>& a, int arows, int rows, int width) {
  const size_t w = sz(width);
  // With room for 100 units and 120 rows in the file, 100 are read and 20 skipped, which leaves
  // the reader at the next array. With room for 120 and 100 rows, the last 20 units keep their
  // zeros.
  const size_t keep = std::min(sz(arows), sz(rows));
  if (keep > 0 && w > 0) veq::getgraphvalues(rd, a.data(), keep * w);
  if (sz(rows) > keep) veq::skipgraphvalues(rd, (sz(rows) - keep) * w);
  (void)arows;
}

void readfitted(veq::MdmReader& rd, int expected) {
  // The file may hold fewer fitted values than expected, never more. A negative count means a
  // damaged file and ends in the damage message.
  const int32_t T = rd.i32();
  if (T > expected) refuse(kMsgTsDiffer);
  if (T < 0) veq::fatalexit(veq::kExitEof);
  graphdata.l1fitted.assign(sz(T), 0.0);
  veq::getgraphvalues(rd, graphdata.l1fitted.data(), sz(T));
}

void readveq2units(veq::MdmReader& rd) {
  const ModelCounts& mc = modelcounts;
  RunSettings& rs = runsettings;
  // Full maximum likelihood: the settings under which the program fits by full ML whatever the
  // command file says (adaptive quadrature and a heterogeneous level-1 variance among them), so
  // that the second variance array is expected exactly when the program writes it.
  if (rs.lvr || rs.laplace || rs.emlaplace || rs.dospatialcorrelation || rs.level1weight || rs.level2weight || rs.agq ||
      rs.heterol1var)
    rs.mlf = 1;
  const int n = mc.nl1coefs;
  int adjusted = n;
  const veq::OutcomeFamily family = outcomefamily(rs);
  if (family.categorical()) {
    // Coefficients of one category chain. With 3 categories and 4 coefficients, the first case
    // gives 4 / 2 = 2, the second 4 + 2 - 3 = 3 and the third 4 + 3 - 3 = 4.
    if (rs.nonlinsub == 0 && rs.ncat > 1) adjusted = n / (rs.ncat - 1);
    else if (rs.nonlinsub == 1) adjusted = n + 2 - rs.ncat;
    else if (rs.nonlinsub == 2) adjusted = n + 3 - rs.ncat;
  }
  graphdata.curvel1coefs = adjusted;
  const int J = mdm.levels[1].nunits;
  const int r = mc.nl1random;
  const size_t cells = sz(J) * sz(r);
  graphdata.unitebresid.assign(cells, 0.0);
  graphdata.unitolsresid.assign(cells, 0.0);
  graphdata.unitebvar.assign(cells, 0.0);
  graphdata.unitfitted.assign(sz(J) * sz(n), 0.0);
  // Left empty under full maximum likelihood, where the file has no second variance array.
  graphdata.unitebvar2.assign(rs.mlf == 0 ? cells : 0, 0.0);
  // The writer gives one flag per level-1 coefficient of one category chain of a multinomial
  // model and the coefficients of all chains per unit.
  const int nflags = family.kind == veq::FamilyKind::multinomial ? adjusted : n;
  graphdata.coeffixed.assign(sz(nflags), 0);
  graphdata.ncoeffixed1 = nflags;
  rd.need(sz(nflags), 4);
  for (int i = 0; i < nflags; ++i) graphdata.coeffixed[static_cast<size_t>(i)] = rd.i32();
  // The file's own number of units may differ from J, which sized the arrays; readrows settles the
  // difference.
  const int rows = graphdata.graphtopunits;
  if (rows < 0) veq::fatalexit(veq::kExitEof);
  // Bytes of one row over all arrays below. With n = 3, r = 2 and mlf = 0 that is 8 * (3 + 2 * 4)
  // = 88. It has to change together with the reads that follow.
  rd.need(sz(rows), 8 * (sz(n) + sz(r) * (rs.mlf == 0 ? 4 : 3)));
  readrows(rd, graphdata.unitfitted, J, rows, n);
  readrows(rd, graphdata.unitebresid, J, rows, r);
  readrows(rd, graphdata.unitolsresid, J, rows, r);
  readrows(rd, graphdata.unitebvar, J, rows, r);
  if (rs.mlf == 0) readrows(rd, graphdata.unitebvar2, J, rows, r);
  const int32_t T = rd.i32();
  // Categorical outcomes read the count but no fitted values.
  if (family.categorical()) return;
  if (T > graphdata.graphn1units) refuse(kMsgTsDiffer);
  if (T < 0) veq::fatalexit(veq::kExitEof);
  graphdata.l1fitted.assign(sz(T), 0.0);
  veq::getgraphvalues(rd, graphdata.l1fitted.data(), sz(T));
}

// The units here are those of level 3, and the arrays follow another order than in the two-level
// file: the fitted values come after the two sets of residuals.
void readveq3units(veq::MdmReader& rd) {
  const ModelCounts& mc = modelcounts;
  const int N3 = mdm.levels[2].nunits, N2 = mdm.levels[1].nunits;
  const int r2 = mc.nl2random, c2 = mc.nl2coefs, c1 = mc.nl1coefs, r1 = mc.nl1random;
  graphdata.curvel1coefs = c1;
  const size_t cells = sz(N3) * sz(r2);
  graphdata.unitebresid.assign(cells, 0.0);
  graphdata.unitolsresid.assign(cells, 0.0);
  graphdata.unitebvar.assign(cells, 0.0);
  graphdata.unitfitted.assign(sz(N3) * sz(c2), 0.0);
  graphdata.unitebvar2.clear();
  graphdata.coeffixed.assign(sz(c1) + sz(c2), 0);
  // One list holds the flags of both levels, the c1 flags of level 1 first; this count marks where
  // those of level 2 begin.
  graphdata.ncoeffixed1 = c1;
  rd.need(sz(c1) + sz(c2), 4);
  for (size_t i = 0; i < graphdata.coeffixed.size(); ++i) graphdata.coeffixed[i] = rd.i32();
  veq::getgraphvalues(rd, graphdata.unitebresid.data(), cells);
  veq::getgraphvalues(rd, graphdata.unitolsresid.data(), cells);
  veq::getgraphvalues(rd, graphdata.unitfitted.data(), sz(N3) * sz(c2));
  veq::getgraphvalues(rd, graphdata.unitebvar.data(), cells);
  // The level-2 values are passed over, not loaded, and their place is kept so that they can be
  // found again. With c1 = 2, r1 = 2 and 100 units, the skip covers (2 + 3 * 2) * 100 = 800
  // values.
  graphdata.l2dataoffset = std::ftell(rd.file());
  veq::skipgraphvalues(rd, (sz(c1) + 3 * sz(r1)) * sz(N2));
  if (outcomefamily().categorical()) return;
  readfitted(rd, mdm.levels[0].nunits);
}

int readfile(int commandid) {
  // 1-2.
  if (!tree.modelroot) return 0;
  const ModelTerm* first = tree.modelroot->next;
  // Code 0 is the intercept and 999 an error term. Step 9 needs to know whether a real variable
  // comes first in the level-1 equation.
  const bool firstisvar = first && first->varcode != 999 && first->varcode != 0;
  // 3.
  const std::string& path = runsettings.graphgammas;
  std::unique_ptr<FILE, FileCloser> fp(path.empty() ? nullptr : std::fopen(path.c_str(), "rb"));
  if (!fp) {
    // The two data graph commands stay silent, because their caller then tries the MDM data
    // instead.
    if (commandid != 278 && commandid != 279) showmsg(kMsgNoGraphFile);
    return 0;
  }
  veq::MdmReader rd = veq::MdmReader::whole(fp.get(), path);
  // 4.
  graphdata.graphversion = 0;
  // Defaults from the MDM header; a newer two-level file replaces them with its own counts below.
  graphdata.graphn1units = mdm.levels[0].nunits;
  graphdata.graphtopunits = mtype.nlevels > 0 ? mdm.levels[static_cast<size_t>(mtype.nlevels - 1)].nunits : 0;
  char tag[6] = {};
  rd.need(6, 1);
  rd.bytes(tag, 6);
  // 5.
  const int t = mtype.modeltype;
  const veq::ProgramSpec* row = nullptr;
  // Looks for the program whose tag opens the file, ignoring case. No match means a file without a
  // tag, which begins with the model type as an integer.
  for (const veq::ProgramSpec& p : veq::programspecs())
    if (p.graphtag && strncasecmp(tag, p.graphtag, 6) == 0) row = &p;
  if (row) {
    if (static_cast<int>(row->id) != t) refuse(notgraphofmessage(path, t, static_cast<int>(row->id)));
    graphdata.graphversion = rd.f32();
    // The negated comparison also refuses a version that reads as NaN.
    if (row->graphminversion > 0 && !(static_cast<double>(graphdata.graphversion) >= row->graphminversion)) refuse(kMsgGeqOld);
  } else {
    // The six bytes taken as a tag belong to the data here, so reading starts again from the first
    // byte.
    std::fseek(fp.get(), 0, SEEK_SET);
    rd = veq::MdmReader::whole(fp.get(), path);
    if (rd.i32() != t) refuse(fill(kMsgNotMadeWith, path, programname(t)));
  }
  // 6.
  const int32_t ngammafile = rd.i32();
  // Two-level files carry one more integer, which is read only to keep the position right. The two
  // unit counts follow only in files above this version.
  if (t == kVeq2) {
    (void)rd.i32();
    if (graphdata.graphversion > 6.251f) {
      graphdata.graphn1units = rd.i32();
      graphdata.graphtopunits = rd.i32();
    }
  }
  // 7.
  const int ngammas = modelcounts.ngammas;
  const int removed = removedbyconstraint();
  // The file stores one value for coefficients constrained to be equal. A model with 5
  // coefficients, 2 of them removed by constraints, must find 3 here; any other number means the
  // file is from another model.
  if (ngammafile != ngammas - removed) refuse(fill(kMsgOtherModel, path));
  // 8.
  for (auto& v : graphdata.gammasets) v.assign(sz(ngammas), 0.0);
  auto readvector = [&](std::vector<double>& v) {
    // The values go through a buffer because the file may hold fewer than the model has
    // coefficients.
    std::vector<double> buf(sz(ngammafile));
    veq::getgraphvalues(rd, buf.data(), buf.size());
    // A fitted fixed effect is always a number: anything else would make every curve point NaN.
    for (double g : buf)
      if (!std::isfinite(g)) veq::fatalexit(veq::kExitEof);
    if (removed == 0) std::copy(buf.begin(), buf.end(), v.begin());
    else spreadgraphvalues(buf.data(), ngammafile, v.data(), ngammas);
  };
  const RunSettings& rs = runsettings;
  // Four vectors: a PQL run's, or a heterogeneous level-1 variance run's of the program that has
  // one (the predictors of a NOKT or NOKT2 log-linear structure count in heterol1var too, and
  // their programs write one vector).
  if ((mtype.ishier && outcomefamily(rs).pql()) || (rs.heterol1var && typespec(t).hetsigma2)) {
    readvector(graphdata.gammasets[0]);
    // The file's order is not the order of the sets: its second, third and fourth vectors go to
    // sets 2, 3 and 1.
    if (t != kVeq4) {
      readvector(graphdata.gammasets[2]);
      readvector(graphdata.gammasets[3]);
      readvector(graphdata.gammasets[1]);
    } else {
      // The four-level program writes the estimates its last macro iteration started from and
      // then its result: the graphs use the result, the listing's estimates, and the blocks
      // follow it.
      readvector(graphdata.gammasets[0]);
    }
  } else {
    readvector(graphdata.gammasets[0]);
  }
  // Clamped because it is used as an index into the four sets. The terms are made new with values
  // only; their variables come later from setgraphcoefs.
  const size_t src = static_cast<size_t>(std::clamp(graphspec.gammasource, 0, 3));
  graphdata.gammaterms.assign(sz(ngammas), GammaTerm{});
  for (size_t j = 0; j < sz(ngammas); ++j) graphdata.gammaterms[j].value = graphdata.gammasets[src][j];
  // 9-11.
  std::array<int, 4> ks{};
  // A level-1 equation with the intercept alone has only a count in the file; reading a full block
  // there would take bytes of the next level.
  readblock(rd, 0, !firstisvar && modelcounts.nl1coefs == 1, ks);
  readblock(rd, 1, false, ks);
  for (int l = 2; l < mtype.nlevels && l < 4; ++l) readblock(rd, l, false, ks);
  // 12.
  if (t == kVeq2) readveq2units(rd);
  else if (t == kVeq3) readveq3units(rd);
  // 14.
  graphdata.nvars = ks;
  return 1;
}

}  // namespace

std::string notgraphofmessage(const std::string& path, int modeltype, int filetype) {
  // One file name serves every model: after a run of another family the file is that family's.
  return fill(kMsgNotGraphOf, path, programname(modeltype)) + " It was written by " + programname(filetype) +
         ". Run this model again with \"Make graph file\" ticked in Basic Settings to draw its graphs.";
}

std::string graphdamagedmessage(const std::string& path) {
  return "The graph file " + path + " is damaged or incomplete. Please re-run the analysis.";
}

int removedbyconstraint() { return countconstraints(); }

// Gives each coefficient its value when constrained ones share one. With constrain = 0, 1, 1, 0
// and the values 5, 7, 9 read, the result is 5, 7, 7, 9: the third copies the first member of its
// group and takes nothing from the file.
void spreadgraphvalues(const double* read, int count, double* values, int ngammas) {
  const std::vector<int>& c = runsettings.constrain;
  std::vector<int> firstof(sz(ngammas) + 1, -1);
  int next = 0;
  for (int j = 0; j < ngammas; ++j) {
    // Coefficients beyond the end of the constraint list count as free.
    const int g = static_cast<size_t>(j) < c.size() ? c[static_cast<size_t>(j)] : 0;
    if (g > 0 && g <= ngammas && firstof[static_cast<size_t>(g)] >= 0) {
      values[j] = values[firstof[static_cast<size_t>(g)]];
      continue;
    }
    if (g > 0 && g <= ngammas) firstof[static_cast<size_t>(g)] = j;
    // Once the values run out, the remaining coefficients get 0.
    values[j] = next < count ? read[next] : 0.0;
    ++next;
  }
}

int readgraphfile(int commandid) {
  try {
    return readfile(commandid);
  } catch (const Refused&) {
    // The message is already on screen.
    return 0;
  } catch (const veq::FatalExit&) {
    showmsg(graphdamagedmessage(runsettings.graphgammas));
    return 0;
  } catch (const std::bad_alloc&) {
    showmsg(kNoMemory);
    return 0;
  }
}

// Judges from the percentiles alone. If each equals the lowest or the highest value, as with 0 and
// 1, the variable is dichotomous; a single 2 between 1 and 3 makes it not so. A constant variable
// also counts as dichotomous.
GraphVariable graphvariableof(const PercentileTable& t) {
  GraphVariable v;
  v.minvalue = t[0];
  v.maxvalue = t[100];
  v.dichotomous = 1;
  for (int i = 1; i <= 100; ++i)
    if (t[static_cast<size_t>(i)] != v.minvalue && t[static_cast<size_t>(i)] != v.maxvalue) {
      v.dichotomous = 0;
      break;
    }
  return v;
}

// Walks the model tree and gives each coefficient the variables of its term, then looks those
// variables up among the names of the graph data. The nth term met gets the nth value, so the
// nesting of the loops must follow the order of the coefficients in the file.
void setgraphcoefs() {
  const int ngammas = modelcounts.ngammas;
  graphdata.termcounts.assign(sz(std::max(ngammas, runsettings.neqs)), 0);
  graphdata.gammaterms.resize(sz(ngammas));
  const size_t src = static_cast<size_t>(std::clamp(graphspec.gammasource, 0, 3));
  for (size_t j = 0; j < sz(ngammas); ++j)
    graphdata.gammaterms[j].value = j < graphdata.gammasets[src].size() ? graphdata.gammasets[src][j] : 0.0;
  if (!tree.modelroot) return;
  const int t = mtype.modeltype;
  const int L = mtype.nlevels;
  auto iserr = [](const ModelTerm* r) { return r->varcode == 999; };
  size_t next = 0;
  auto make = [&](int c, int n, std::array<int, 4> vi) {
    // Terms beyond the number of coefficients are ignored, which keeps the index inside the list.
    if (next >= graphdata.gammaterms.size()) return;
    GammaTerm& g = graphdata.gammaterms[next++];
    g.nvars = n;
    g.varindex = vi;
    for (int l = 0; l < 3; ++l) {
      g.xfocus[static_cast<size_t>(l)] = 0;
      g.z1focus[static_cast<size_t>(l)] = 0;
    }
    // Counts terms per equation c, whose list has at least neqs entries.
    ++graphdata.termcounts[static_cast<size_t>(c)];
  };
  // A row or column term's factor sits at the level of its own list (rows, columns), so that its
  // name, mean and focus come from that list; a row-by-column term has a factor in each.
  auto crossfactors = [](const ModelTerm* q, const ModelTerm* s) {
    // Codes carry their level in the hundreds: 103 at level 1 is variable 3, and 0 stays the
    // intercept.
    std::array<int, 4> vi{q->varcode == 0 ? 0 : q->varcode - 100 * q->level, 0, 0, 0};
    const int l = s->level;
    if (s->varcode == 0 || l < 1 || l > 2) return vi;
    // A row-by-column term fills two places: at level 1, code 405 with column index 2 gives factor
    // 5 for the row and 2 for the column.
    if (s->interaction) {
      vi[static_cast<size_t>(l)] = s->varcode - 400 * l;
      vi[static_cast<size_t>(l) + 1] = s->colindex;
    } else {
      vi[static_cast<size_t>(l)] = s->varcode - 100 * l;
    }
    return vi;
  };
  for (int c = 0; c < runsettings.neqs; ++c) {
    for (const ModelTerm* q = tree.modelroot->next; q && !iserr(q); q = q->next) {
      // Skipped terms take no value, so the count of coefficients does not move on.
      if (q->thold) continue;
      // Only this step depends on the equation c; the deeper lists are taken from sub[0].
      for (const ModelTerm* s = q->sub[static_cast<size_t>(c)]; s && !iserr(s); s = s->next) {
        if (mtype.iscross) {
          // Of the crossed models only this type gets terms; in the others the coefficients keep
          // their values without variables.
          if (t == kZuk2) make(c, 3, crossfactors(q, s));
          continue;
        }
        if (L == 2) {
          make(c, 2, {q->varcode, s->varcode, 0, 0});
          continue;
        }
        for (const ModelTerm* u = s->sub[0]; u && !iserr(u); u = u->next) {
          if (L == 3) {
            make(c, 3, {q->varcode, s->varcode, u->varcode, 0});
            continue;
          }
          for (const ModelTerm* w = u->sub[0]; w && !iserr(w); w = w->next)
            make(c, 4, {q->varcode, s->varcode, u->varcode, w->varcode});
        }
      }
    }
  }
  // 3.
  for (GammaTerm& g : graphdata.gammaterms)
    for (int l = 0; l < g.nvars && l < 4; ++l) {
      const size_t ls = static_cast<size_t>(l);
      const int v = g.varindex[ls];
      if (v == 0) {
        g.graphindex[ls] = 0;
        continue;
      }
      // Stays -1 when the variable is not among the graph data's names, which tells it apart from
      // index 0.
      g.graphindex[ls] = -1;
      const LevelVarList& lv = mdm.levels[ls];
      if (v < 0 || static_cast<size_t>(v) >= lv.varnames.size()) continue;
      const char* want = lv.varnames[static_cast<size_t>(v)].c;
      // Compares at most 8 characters without regard to case, and the first match wins.
      for (int i = 0; i < graphdata.nvars[ls] && static_cast<size_t>(i) < graphdata.names[ls].size(); ++i)
        if (strncasecmp(graphdata.names[ls][static_cast<size_t>(i)].c, want, 8) == 0) {
          g.graphindex[ls] = i;
          break;
        }
    }
}

// Compares the full name, case included, and takes the lowest level that has it. Without a match
// level and index are left untouched, so the caller must set them beforehand.
void findgraphvar(const char* name, int& level, int& index) {
  for (int l = 0; l < 4; ++l) {
    const size_t ls = static_cast<size_t>(l);
    for (int i = 0; i < graphdata.nvars[ls] && static_cast<size_t>(i) < graphdata.names[ls].size(); ++i)
      if (std::strcmp(graphdata.names[ls][static_cast<size_t>(i)].c, name) == 0) {
        level = l;
        index = i;
        return;
      }
  }
}

void resetgraphstyle() {
  series = SeriesStyles{};
  static constexpr int kMarkers[] = {0, 1, 2, 3, 4};
  for (int i = 0; i < 5; ++i) series.marker[static_cast<size_t>(i)] = kMarkers[i];
  static constexpr int kBw[] = {18, 0, 7}, kColour[] = {9, 12, 2};
  static constexpr int kRest[] = {5, 3, 8, 1, 10, 4, 17, 6, 7, 16, 14, 11, 18, 19, 18};
  // Only the first three colours depend on the black-and-white setting; the 15 after them are
  // common to both.
  const int* head = gui.isgraphbw ? kBw : kColour;
  for (int i = 0; i < 3; ++i) series.colorindex[static_cast<size_t>(i)] = head[i];
  for (int i = 0; i < 15; ++i) series.colorindex[static_cast<size_t>(3 + i)] = kRest[i];
  // Must follow the two loops above, since the colours are looked up from the indexes they set.
  for (size_t i = 0; i < series.color.size(); ++i) series.color[i] = chartcolor(series.colorindex[i]);
  static constexpr int kPatterns[] = {-1, 5, 4, 2, 0};
  series.pattern.fill(-1);
  for (int i = 0; i < 5; ++i) series.pattern[static_cast<size_t>(i)] = kPatterns[i];
  for (int i = 0; i < 5; ++i) series.bwcolor[static_cast<size_t>(i)] = 0xFFFFFF;
  graphspec.screencolor = 1;
}

namespace {
// Tells whether a focus is the second member of the categorical set. With members 4, 6, 7 at its
// level, variable 6 gives 1 and variable 4 gives 0. A level of -1 means no focus or no set, and
// the test for it keeps two unset levels from matching.
int selmatch(int level, int var) {
  const GraphSpec& s = graphspec;
  if (level == -1 || s.catlevel == -1 || level != s.catlevel) return 0;
  return s.catmembers.size() > 1 && var == s.catmembers[1] ? 1 : 0;
}
}  // namespace

int selmatch1() { return selmatch(graphspec.z1level, graphspec.z1var); }
int selmatch2() { return selmatch(graphspec.z2level, graphspec.z2var); }
int selmatch3() { return selmatch(graphspec.xlevel, graphspec.xvar); }

}  // namespace wveq
