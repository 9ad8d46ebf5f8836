/*
 * Walks the unit blocks of the MDM file and turns them into the tables behind the graphs.
 * loadmdmdata keeps the IDs and level-2 values and skips the level-1 rows; readgraphdata gathers
 * the level-1 rows and reduces every column to a mean, a standard deviation and percentiles. For
 * three-level models readgraphdata and makequartiles take level 2 from mdmunits, so loadmdmdata
 * has to run before them. Blocks have no index: each must be consumed to its last byte, or the
 * next count is read from the wrong place.
 */
#include "wveq/graphs/mdmdata.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/io/graphfile.h"
#include "common/mdm/graphread.h"
#include "common/mdm/mdmfile.h"
#include "common/run/fatal.h"
#include "common/stats/distrib.h"
#include "wveq/graphs/curves.h"
#include "wveq/graphs/graphspec.h"
#include "wveq/model/document.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/modeltype.h"
#include "wveq/model/paths.h"
#include "wveq/model/shared.h"
#include "wveq/model/showmsg.h"
#include "wveq/model/termpool.h"

namespace wveq {

MdmUnitData mdmunits;

namespace {
// A new model resets the graph state (every part of it: see curves.cpp).
[[maybe_unused]] const bool kGraphResetRegistered = (onreset(ResetScope::model, resetgraphstate), true);
}  // namespace

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// A negative count becomes 0 here; cast directly, it would turn into a huge unsigned size in the
// products below.
size_t sz(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

void skipdoubles(veq::MdmReader& rd, uint64_t n) { veq::skipgraphvalues(rd, n); }

// An ID takes 8 bytes as a number and 13 as a name slot; a block that carries IDs holds two of
// them.
int idbytes() { return mdm.numericids ? 8 : 13; }

}  // namespace

// Reaches offset by reading and discarding pieces of up to 4096 bytes: 10000 takes 4096, 4096 and
// 1808. An offset beyond the bytes left ends in fatalexit before anything is read.
veq::MdmReader readerat(FILE* fp, const std::string& name, uint64_t offset) {
  veq::MdmReader rd = veq::MdmReader::whole(fp, name);
  if (offset > rd.left()) veq::fatalexit(veq::kExitEof);
  unsigned char buf[4096];
  for (uint64_t n = offset; n > 0;) {
    const size_t m = n < sizeof buf ? static_cast<size_t>(n) : sizeof buf;
    rd.bytes(buf, m);
    n -= m;
  }
  return rd;
}

// A negative datastart counts as 0, since the cast to unsigned would otherwise put it far past the
// end of the file.
veq::MdmReader mdmatdata(FILE* fp) {
  veq::MdmReader rd = readerat(fp, paths.mdmpath, static_cast<uint64_t>(std::max<int64_t>(mdm.datastart, 0)));
  return rd;
}

namespace {

// The record count that opens a unit block: false at the end of the file.
bool blockcount(veq::MdmReader& rd, int& n) {
  // Fewer than four bytes cannot hold a count, so the caller gets false and n keeps its old value.
  if (rd.left() < 4) return false;
  n = rd.count();
  return true;
}

}  // namespace

// Takes one block in file order: count, nv1 unit means, then n rows of nv1 values. Row r, column c
// lands in rows[r * nv1 + c].
bool readhierblock(veq::MdmReader& rd, int& n, std::vector<double>& rows) {
  if (!blockcount(rd, n)) return false;
  const int nv1 = mdm.levels[0].nvar;
  skipdoubles(rd, sz(nv1));
  // Checked before the assign, so that a damaged count fails here and does not size the table.
  rd.need(sz(n), 8 * sz(nv1));
  rows.assign(sz(n) * sz(nv1), 0.0);
  rd.f64s(rows.data(), rows.size());
  // Three-level blocks end with the level-2 values and two IDs. They are not wanted here but must
  // be read past to reach the next count.
  if (mtype.nlevels == 3) {
    const uint64_t rest = 8 * sz(mdm.levels[1].nvar) + 2 * static_cast<uint64_t>(idbytes());
    rd.need(rest, 1);
    std::vector<unsigned char> skip(rest);
    rd.bytes(skip.data(), skip.size());
  }
  return true;
}

// Fills mdmunits with one entry per level-2 unit and returns 1. After a 0 the struct may be partly
// filled, so its contents are not to be used.
int loadmdmdata() {
  mdmunits = MdmUnitData{};
  const int N2 = mdm.levels[1].nunits, N3 = mdm.levels[2].nunits;
  const int nv1 = mdm.levels[0].nvar, nv2 = mdm.levels[1].nvar;
  std::unique_ptr<FILE, FileCloser> fp(std::fopen(paths.mdmpath.c_str(), "rb"));
  if (!fp) {
    showmsg(kMsgNoMdmFile);
    return 0;
  }
  try {
    veq::MdmReader rd = mdmatdata(fp.get());
    // Every level-2 unit has a block of at least its count, the unit means, two IDs and its
    // level-2 values: a unit count the rest of the file cannot hold sizes nothing.
    rd.need(sz(N2), 4 + 8 * static_cast<uint64_t>(sz(nv1)) + 2 * static_cast<uint64_t>(idbytes()) +
                        8 * static_cast<uint64_t>(sz(nv2)));
    if (mdm.numericids) {
      mdmunits.l3numids.assign(sz(N2), 0.0);
      mdmunits.l2numids.assign(sz(N2), 0.0);
    } else {
      mdmunits.l3ids.assign(sz(N2), VarName13{});
      mdmunits.l2ids.assign(sz(N2), VarName13{});
    }
    mdmunits.l2values.assign(sz(N2) * sz(nv2), 0.0);
    mdmunits.l2perl3.assign(sz(N3), 0);
    // Start values that should match no real ID, so that the first unit counts as fresh and moves
    // k3 from -1 to 0.
    double lastnum = 1.11e-111;
    std::string lastname(12, '$');
    int k3 = -1;
    for (int j = 0; j < N2; ++j) {
      int c = 0;
      if (!blockcount(rd, c)) return 0;
      // The extra row is the unit means stored ahead of the data: with c = 5 and nv1 = 3, 18
      // values are passed over.
      rd.need(sz(c) + 1, 8 * sz(nv1));
      skipdoubles(rd, (sz(c) + 1) * sz(nv1));
      if (mtype.ismulti) skipdoubles(rd, sz(c) * sz(mdm.ntime));
      bool fresh;
      const size_t js = static_cast<size_t>(j);
      if (mdm.numericids) {
        veq::getgraphvalues(rd, &mdmunits.l3numids[js], 1);
        veq::getgraphvalues(rd, &mdmunits.l2numids[js], 1);
        // A level-3 unit is recognised by a change of ID from the preceding block, so its level-2
        // units must be adjacent. IDs A, A, B give counts 2 and 1, whereas A, B, A would be taken
        // as three units.
        fresh = mdmunits.l3numids[js] != lastnum;
        lastnum = mdmunits.l3numids[js];
      } else {
        rd.need(2, 13);
        rd.slot(mdmunits.l3ids[js]);
        rd.slot(mdmunits.l2ids[js]);
        fresh = lastname != mdmunits.l3ids[js].c;
        lastname = mdmunits.l3ids[js].c;
      }
      if (fresh) ++k3;
      // More level-3 units than the header counts: the surplus is not counted.
      if (k3 >= 0 && static_cast<size_t>(k3) < mdmunits.l2perl3.size()) ++mdmunits.l2perl3[static_cast<size_t>(k3)];
      // Without level-2 variables l2values is empty and has no element whose address could be
      // taken.
      if (nv2 > 0) veq::getgraphvalues(rd, &mdmunits.l2values[js * sz(nv2)], sz(nv2));
    }
  } catch (const veq::FatalExit&) {
    // A block cut short or a count the file cannot hold: the file is damaged.
    showmsg(kMsgReadMdmData);
    return 0;
  } catch (const std::bad_alloc&) {
    showmsg(kNoMemory);
    return 0;
  }
  // Stays at 1 for other than three-level models, and is never less than 1.
  mdmunits.maxl2perl3 = 1;
  if (mtype.nlevels == 3)
    for (int n : mdmunits.l2perl3) mdmunits.maxl2perl3 = std::max(mdmunits.maxl2perl3, n);
  return 1;
}

// Reads the block at the current position of fp and leaves fp at the next one, so repeated calls
// step through the units. count is set on success alone; values may already have been overwritten
// when 0 is returned.
int readunitdata(FILE* fp, int& count, std::vector<double>& values) {
  try {
    veq::MdmReader rd(fp, paths.mdmpath);
    int32_t c = 0;
    if (!veq::readunitcount(fp, c)) return 0;
    if (c < 0) return 0;
    const int nv1 = mdm.levels[0].nvar, nv2 = mdm.levels[1].nvar;
    // A count that the rest of the file cannot hold sizes nothing.
    const long here = std::ftell(fp);
    // Goes to the end to measure the bytes left, then back to here, where the block continues.
    if (here < 0 || std::fseek(fp, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(fp);
    if (std::fseek(fp, here, SEEK_SET) != 0) return 0;
    // With c = 10, nv1 = 4 and ntime = 3 the block needs at least 10 * 7 * 8 = 560 bytes.
    if (static_cast<uint64_t>(c) * (sz(nv1) + sz(mdm.ntime)) * 8 > static_cast<uint64_t>(end - here)) return 0;
    skipdoubles(rd, sz(nv1));
    skipdoubles(rd, sz(c) * sz(mdm.ntime));
    values.assign(sz(c) * sz(nv1), 0.0);
    rd.f64s(values.data(), values.size());
    skipdoubles(rd, sz(nv2));
    // Room for two 13-byte name slots; numeric IDs use 16 of the 26 bytes.
    unsigned char ids[26];
    rd.bytes(ids, static_cast<size_t>(2 * idbytes()));
    count = c;
    return 1;
  } catch (const veq::FatalExit&) {
    return 0;
  }
}

namespace {

// The level-1 columns that missing-data deletion at analysis time checks: the outcome and the
// predictors of the level-1 model.
std::vector<int> deletionflags(int nv1) {
  // Flags are 0-based while variable codes start at 1. Without a model tree nothing is flagged.
  std::vector<int> flags(sz(nv1), 0);
  if (!tree.modelroot) return flags;
  auto mark = [&](int v) {
    if (v >= 1 && v <= nv1) flags[static_cast<size_t>(v - 1)] = 1;
  };
  // The root carries the outcome as a negative code: -3 marks flags[2].
  mark(-tree.modelroot->varcode);
  // The chain ends at a null link or at code 999. Terms with thold set are passed over, and mark
  // ignores codes outside 1 to nv1.
  for (const ModelTerm* q = tree.modelroot->next; q && q->varcode != 999; q = q->next)
    if (!q->thold) mark(q->varcode);
  return flags;
}

// Mean, standard deviation and percentile table of each column of a rows x columns table.
void columnstats(const std::vector<double>& data, int rows, int columns, int level) {
  const size_t L = static_cast<size_t>(level);
  // At least one entry is kept per level, so entry 0 exists even when the level has no variables.
  graphdata.means[L].assign(std::max<size_t>(sz(columns), 1), 0.0);
  graphdata.sds[L].assign(std::max<size_t>(sz(columns), 1), 0.0);
  graphdata.percentiles[L].assign(std::max<size_t>(sz(columns), 1), PercentileTable{});
  for (int c = 0; c < columns; ++c) {
    veq::GraphVariable v;
    v.values.reserve(sz(rows));
    for (int r = 0; r < rows; ++r) v.values.push_back(data[sz(r) * sz(columns) + sz(c)]);
    std::vector<double> table;
    const size_t cs = static_cast<size_t>(c);
    veq::graphvariablestats(v, graphdata.means[L][cs], graphdata.sds[L][cs], table);
    // The destination has a fixed kPercentiles entries, so table must not be longer than that.
    std::copy(table.begin(), table.end(), graphdata.percentiles[L][cs].begin());
  }
}

}  // namespace

int readgraphdata() {
  if (mtype.ishier && mtype.nlevels == 4) return 0;
  const int L = std::min(mtype.nlevels, 3);
  for (int l = 0; l < 4; ++l) graphdata.nvars[static_cast<size_t>(l)] = l < mtype.nlevels ? mdm.levels[static_cast<size_t>(l)].nvar : 0;
  for (int l = 0; l < 3; ++l)
    graphdata.names[static_cast<size_t>(l)].assign(std::max<size_t>(sz(mdm.levels[static_cast<size_t>(l)].nvar), 1), VarName13{});
  const int nv1 = mdm.levels[0].nvar;
  // Rows with missing values are dropped here only if the file has missing data that was not
  // deleted when it was made and a model exists to say which columns matter.
  const bool deleting = mdm.missingflag == 1 && mdm.deletenow == 0 && tree.modelroot;
  const std::vector<int> flags = deletionflags(nv1);
  std::vector<double> l1;  // all rows, nv1 columns
  int T = 0;
  std::unique_ptr<FILE, FileCloser> fp(std::fopen(paths.mdmpath.c_str(), "rb"));
  if (!fp) {
    showmsg(kMsgNoMdmFile);
    return 0;
  }
  const int blocks = mdm.levels[1].nunits;
  try {
    veq::MdmReader rd = mdmatdata(fp.get());
    // The four-level cross-classified files keep their level-1 records otherwise.
    const bool readblocks = mtype.nlevels <= 3;
    std::vector<double> rows;
    for (int b = 0; readblocks && b < blocks; ++b) {
      int n = 0;
      // Three block layouts are told apart here. readunitdata works on fp itself, which mdmatdata
      // has already moved to the first block; the other branches read through rd.
      if (mtype.ismulti && mtype.nlevels == 3) {
        if (!readunitdata(fp.get(), n, rows)) {
          showmsg(kMsgReadMdmData);
          return 0;
        }
      } else if (mtype.ishier) {
        if (!readhierblock(rd, n, rows)) {
          showmsg(kMsgReadMdmData);
          return 0;
        }
      } else {
        if (!blockcount(rd, n)) {
          showmsg(kMsgReadMdmData);
          return 0;
        }
        // Cross-classified blocks hold a 4-byte entry per row between the count and the unit
        // means.
        if (mtype.iscross) {
          rd.need(sz(n), 4);
          unsigned char skip[4];
          for (int i = 0; i < n; ++i) rd.bytes(skip, 4);
        }
        skipdoubles(rd, sz(nv1));
        if (mtype.ismulti) skipdoubles(rd, sz(n) * sz(mdm.ntime));
        rd.need(sz(n), 8 * sz(nv1));
        rows.assign(sz(n) * sz(nv1), 0.0);
        rd.f64s(rows.data(), rows.size());
      }
      // Deletion comes before the append, so that dropped rows stay out of the level-1 statistics.
      if (deleting) dropmissingrows(rows, nv1, n, flags);
      l1.insert(l1.end(), rows.begin(), rows.begin() + static_cast<long>(sz(n) * sz(nv1)));
      T += n;
    }
  } catch (const veq::FatalExit&) {
    showmsg(kMsgReadMdmData);
    return 0;
  } catch (const std::bad_alloc&) {
    showmsg(kNoMemory);
    return 0;
  }
  fp.reset();
  columnstats(l1, T, nv1, 0);
  // Level 2 over the units of the blocks; level 3 over its units.
  const bool threelevel = !mtype.iscross && mtype.nlevels == 3;
  if (threelevel) {
    // The row count is derived from the table size; the divisor is at least 1 to avoid dividing by
    // zero when level 2 has no variables.
    columnstats(mdmunits.l2values, static_cast<int>(mdmunits.l2values.size() / std::max<size_t>(sz(mdm.levels[1].nvar), 1)),
                mdm.levels[1].nvar, 1);
    // In this branch table1 holds the level-3 units, whereas in the other one it holds level 2 and
    // table2 holds level 3.
    columnstats(mdm.table1.values, mdm.table1.nunits, mdm.table1.nvar, 2);
  } else {
    columnstats(mdm.table1.values, mdm.table1.nunits, mdm.table1.nvar, 1);
    if (L >= 3) columnstats(mdm.table2.values, mdm.table2.nunits, mdm.table2.nvar, 2);
  }
  return 1;
}

void sortcolumns(const double* data, int rows, int columns, std::vector<QuartileRecord>& records) {
  records.assign(sz(columns), QuartileRecord{});
  std::vector<double> col(sz(rows));
  for (int c = 0; c < columns; ++c) {
    for (int r = 0; r < rows; ++r) col[sz(r)] = data[sz(r) * sz(columns) + sz(c)];
    if (rows > 0) veq::dsort(col.data(), rows);
    QuartileRecord& q = records[sz(c)];
    // Without rows the record keeps its zeros, and col has no first or last element to look at.
    if (rows == 0) continue;
    bool inner = false;
    // After sorting, the ends are the minimum and maximum. One value differing from both proves at
    // least three distinct values; a constant column therefore counts as dichotomous too.
    for (int r = 1; r <= rows - 2; ++r)
      if (col[sz(r)] != col[0] && col[sz(r)] != col[sz(rows - 1)]) inner = true;
    if (inner) {
      // Quartiles are picked by rank without interpolation: 8 rows give the sorted entries 2, 4
      // and 6.
      q.low = col[sz(rows / 4)];
      q.middle = col[sz(rows / 2)];
      q.high = col[sz(3 * rows / 4)];
      q.dichotomous = 0;
    } else {
      // For two values low and middle hold the smaller and the larger, and high stays 0: 0, 0, 1,
      // 1 gives low 0 and middle 1.
      q.low = col[0];
      q.middle = col[sz(rows - 1)];
      q.dichotomous = 1;
    }
  }
}

// Models with other than two or three levels leave both quartile lists as they were.
void makequartiles() {
  if (mtype.nlevels == 2) {
    sortcolumns(mdm.table1.values.data(), mdm.table1.nunits, mdm.table1.nvar, graphdata.l2quartiles);
  } else if (mtype.nlevels == 3) {
    const int nv2 = mdm.levels[1].nvar;
    const int rows = nv2 > 0 ? static_cast<int>(mdmunits.l2values.size() / sz(nv2)) : 0;
    sortcolumns(mdmunits.l2values.data(), rows, nv2, graphdata.l2quartiles);
    sortcolumns(mdm.table1.values.data(), mdm.table1.nunits, mdm.table1.nvar, graphdata.l3quartiles);
  }
}

// Builds the choices for the first Z focus (which 0) or the second from graphspec. It is not a
// pure query: values is a reference into graphspec and may be cleared below.
PercentChoices percentchoices(int which) {
  PercentChoices p;
  GraphSpec& s = graphspec;
  const int dichot = which == 0 ? s.z1dichot : s.z2dichot;
  const int range = which == 0 ? s.z1range : s.z2range;
  std::array<double, 6>& values = which == 0 ? s.z1values : s.z2values;
  p.codes = dichot ? std::vector<int>{kZTwoActual, kZChoose2} : std::vector<int>{kZ25and75, kZ25to75, kZAveraged, kZChoose6};
  if (range) {
    // Turns the stored code into a list position: 708 gives 708 - 705 = 3, the last of four. A
    // code left from the other list, such as 706 with a dichotomous variable, falls outside and
    // selects nothing.
    const int at = range - (dichot ? kZTwoActual : kZ25and75);
    if (at >= 0 && static_cast<size_t>(at) < p.codes.size()) p.selected = at;
    if (dichot && range == kZChoose2) p.typedfields = 2;
    if (!dichot && range == kZChoose6) p.typedfields = 6;
  }
  if (p.typedfields) {
    for (int i = 0; i < p.typedfields; ++i) {
      // The first kMissing ends the typed values, so the remaining fields stay as they were built.
      if (values[sz(i)] == kMissing) break;
      char buf[64];
      std::snprintf(buf, sizeof buf, "%lf", values[sz(i)]);
      p.fields[sz(i)] = buf;
    }
  } else {
    // A choice without typed fields discards earlier typed values, so they cannot reappear in a
    // later graph.
    values.fill(kMissing);
  }
  return p;
}

}  // namespace wveq
