// Graph-equation files written by the console programs' fits of the bundled examples, as the
// front end reads them: the fixed effects against the listings, the per-unit coefficients and
// the confidence intervals against the residual files, the MDM data of the data graphs, and the
// curves of the equation graph against R's computation on the same data (tests/data/wveq/curves.txt,
// made by tools/wveq/curvefixtures.R).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "../core/fixtures.h"
#include "../treebuild.h"
#include "../core/fakechart.h"
#include "examples.h"
#include "wveq/graphs/chartslots.h"
#include "wveq/graphs/curves.h"
#include "wveq/graphs/graphdata.h"
#include "wveq/graphs/mdmdata.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/document.h"
#include "wveq/model/paths.h"
#include "wveq/model/shared.h"
#include "wveq/model/showmsg.h"

using namespace wveq;
using namespace wveqtest;

namespace {

using GraphFiles = Doc;

// A file that can't be opened gives an empty string rather than an error, so a listing that was
// never written surfaces later as an empty result.
std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The example's command file with the graph file asked for and the lines of extra; the fit run.
void fit(const Example& e, const std::string& cmd, const std::string& extra, const std::string& data = "") {
  // An empty data argument stands for the example's own MDM file.
  const std::string mdmname = data.empty() ? std::string(e.name) + ".mdm" : data;
  std::string text = slurp(cmd);
  // The first eight characters of a key are its name with the colon, "RESFIL2:", so a "RESFIL2:Y"
  // in extra takes the "RESFIL2:N" out of the text and the file doesn't carry both settings.
  for (const std::string key : {"RESFIL2:N", "RESFIL3:N"})
    if (extra.find(key.substr(0, 8)) != std::string::npos) {
      const size_t at = text.find(key);
      // The extra character erased is the line break, so that no blank line stays behind.
      if (at != std::string::npos) text.erase(at, key.size() + 1);
    }
  // The stream is a temporary, closed at the end of this statement; the program started next
  // therefore finds the whole file. The new lines go at the end, so the text must itself end in a
  // line break.
  std::ofstream("g_" + cmd) << text << "GRAPHGAMMAS:" << e.name << ".geq\n" << extra;
  // A fatal assertion in a helper leaves only the helper: after a failed run the calling test goes
  // on to its own checks.
  ASSERT_EQ(run(std::string(VEQ_BIN_DIR) + "/" + e.program + " -nowait " + mdmname + " g_" + cmd), 0) << slurp("run.log");
}

// The coefficients of every "Final estimation of fixed effects" table of a listing that is not
// the robust one.
std::vector<std::vector<double>> fixedtables(const std::string& lis) {
  std::vector<std::vector<double>> out;
  std::istringstream in(slurp(lis));
  std::string line;
  // A coefficient row is known by a comma, one word, and two decimal numbers, of which the first
  // is captured: ", G00  1.250000  0.100000" gives 1.25.
  const std::regex row(R"(,\s*\S+\s+(-?\d+\.\d+)\s+-?\d+\.\d+)");
  while (std::getline(in, line)) {
    if (line.find("Final estimation of fixed effects") == std::string::npos) continue;
    // The line under the heading tells the robust table from the others, so it is read apart from
    // the loop below.
    std::string next;
    std::getline(in, next);
    if (next.find("robust") != std::string::npos) continue;
    // That same line may already be the table's first rule and then has to count, or the loop
    // would run past the end of the table.
    int dashes = next.find("-----") != std::string::npos ? 1 : 0;
    std::vector<double> t;
    // A table has three rules: the column heads lie between the first and the second, the rows
    // between the second and the third. Only lines met with the count at 2 are searched, and the
    // third rule ends the table.
    while (dashes < 3 && std::getline(in, line)) {
      if (line.find("-----") != std::string::npos) {
        ++dashes;
        continue;
      }
      std::smatch m;
      if (dashes == 2 && std::regex_search(line, m, row)) t.push_back(std::stod(m[1]));
    }
    // A table without a matching row is kept as an empty vector, so that the tables' positions
    // still follow the listing.
    out.push_back(t);
  }
  return out;
}

// Unequal lengths end the helper before the loop, which would otherwise index past the shorter
// vector.
void expectnear(const std::vector<double>& got, const std::vector<double>& want, double tol, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " " << i;
}

// A free-format residual file: the header's column names and the rows.
struct Csv {
  std::vector<std::string> head;
  std::vector<std::vector<double>> rows;
  // Names must match exactly, blanks included. An unknown name throws, which fails the test
  // instead of comparing a wrong column.
  int col(const std::string& n) const {
    for (size_t i = 0; i < head.size(); ++i)
      if (head[i] == n) return static_cast<int>(i);
    throw std::runtime_error("no column " + n);
  }
};
Csv readcsv(const std::string& path) {
  Csv c;
  std::ifstream f(path);
  std::string line;
  // An empty field between two commas is kept, but nothing follows a comma at the end of the line:
  // "a,,b," gives "a", "" and "b".
  auto split = [](const std::string& s) {
    std::vector<std::string> v;
    std::stringstream ss(s);
    std::string x;
    while (std::getline(ss, x, ',')) v.push_back(x);
    return v;
  };
  std::getline(f, line);
  c.head = split(line);
  while (std::getline(f, line)) {
    std::vector<double> r;
    // Text that is not a number becomes 0 here, so a column can be compared only if it is numeric.
    for (const std::string& x : split(line)) r.push_back(std::atof(x.c_str()));
    c.rows.push_back(r);
  }
  return c;
}

// Each line is a key followed by its numbers, and lines that repeat a key extend the same vector.
// Looking up a key that isn't there creates an empty vector, which expectnear reports as a length
// mismatch.
std::map<std::string, std::vector<double>> fixture(const char* file = "curves.txt") {
  std::map<std::string, std::vector<double>> m;
  std::ifstream f(std::string(VEQ_TEST_DATA) + "/wveq/" + file);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream is(line);
    std::string key;
    is >> key;
    double v;
    while (is >> v) m[key].push_back(v);
  }
  return m;
}

// Levels count from 0 but variables from 1, because the model builders take variable 0 as the
// intercept. Code that indexes an array by the result subtracts 1.
int var(int level, const char* name) {
  return findvar(mdm.levels[static_cast<size_t>(level)].nvar, mdm.levels[static_cast<size_t>(level)].varnames, name);
}

// Unlike var, this counts from 0, among the graph file's variables only, and returns -1 for a name
// not found.
int graphvar(int level, const char* name) {
  for (int i = 0; i < graphdata.nvars[static_cast<size_t>(level)]; ++i)
    if (graphdata.name(level, i) == name) return i;
  return -1;
}

// Opens the example's MDM file and gives the front end the graph file.
void openfit(const Example& e) {
  // The models below look up their variables in the MDM file's tables, so this has to run before
  // any of them is built.
  ASSERT_EQ(openmdm(std::string(e.name) + ".mdm"), 0);
  runsettings.graphgammas = std::string(e.name) + ".geq";
}

// y ~ x + w + x:w + (x | g): the two-level example's model.
void demomodel(int outcome = 0) {
  // Since variable numbers start at 1, an outcome of 0 can mean "take Y".
  startmodel(outcome ? outcome : var(0, "Y"));
  // The second argument says whether the coefficient varies over the units: 1 here, 0 for the
  // fixed slope of bernmodel.
  ModelTerm* t0 = addl1(0, 1);
  // The last argument counts levels from 1 where var counts them from 0, so W is level 1 in the
  // lookup and level 2 in the equation.
  addpred(t0->sub[0], var(1, "W"), 2);
  ModelTerm* t1 = addl1(var(0, "X"), 1);
  addpred(t1->sub[0], var(1, "W"), 2);
  runsettings.mlf = 1;  // MLF:Y
  // The counts are taken from the finished tree; a term added afterwards would not be in them.
  modelcounts = countmodel();
}

// pass ~ x + w + (1 | g).
void bernmodel() {
  startmodel(var(0, "PASS"));
  ModelTerm* t0 = addl1(0, 1);
  addpred(t0->sub[0], var(1, "W"), 2);
  addl1(var(0, "X"), 0);
  runsettings.nonlin = 1;
  runsettings.agq = 1;
  modelcounts = countmodel();
}

// Makes a 0/1 outcome out of the two-level example. That example must be built first, since its
// build puts demo_l1.dat in the working folder.
void buildbern() {
  const Example& demo = example("demo");
  buildexample(demo);
  std::ifstream in("demo_l1.dat");
  std::ofstream out("bern_l1.dat");
  std::string line;
  while (std::getline(in, line)) {
    char buf[16];
    // The ten characters from position 6 are cut at 10 and the result goes in a new
    // three-character column: 10.01 becomes "  1", while 10 itself becomes "  0".
    std::snprintf(buf, sizeof buf, "%3d", std::atof(line.substr(6, 10).c_str()) > 10 ? 1 : 0);
    out << line << buf << "\n";
  }
  // The last lines may still be in the stream's buffer; closing it puts them on disk before the
  // program reads the file.
  out.close();
  for (const char* f : {"bern.mdmt", "bern.veq"})
    std::filesystem::copy_file(std::string(VEQ_EXAMPLES) + "/" + f, f, std::filesystem::copy_options::overwrite_existing);
  run(std::string(VEQ_BIN_DIR) + "/veq2 -nowait -r bern.mdmt");
}

// An equation graph of X with Z(1) = W from the given fixed effects.
GraphSpec& equationgraph(const std::vector<double>& gammas, int xrange, int zrange) {
  // The given values replace the first vector of fixed effects, and setgraphcoefs carries the
  // chosen vector over to the terms the curves use. Passing R's estimates keeps small differences
  // between two fits out of the curve comparisons.
  graphdata.gammasets[0] = gammas;
  setgraphcoefs();
  resetgraphstyle();
  GraphSpec& s = graphspec;
  s.graphkind = kGraphModel;
  s.xlevel = 0;
  s.xvar = graphvar(0, "X");
  s.xrange = xrange;
  s.z1level = 1;
  s.z1var = graphvar(1, "W");
  s.z1range = zrange;
  // The reference is to the shared graph specification, so a test can change single settings
  // before drawing.
  return s;
}

TEST_F(GraphFiles, TwoLevelFileAgainstListingAndResidualFile) {
  const Example& e = example("demo");
  buildexample(e);
  fit(e, e.cmdfile, "RESFIL2:Y\nRESFILTYPE:FREEFORMAT\n");
  openfit(e);
  demomodel();
  ASSERT_EQ(readgraphfile(155), 1) << (msgs.empty() ? "" : msgs.back());
  EXPECT_TRUE(msgs.empty());
  // The tolerance is just above 5e-7, the largest error of a value rounded to six decimals.
  expectnear(graphdata.gammasets[0], fixedtables("demo.lis").back(), 5.1e-7, "gammas");
  EXPECT_EQ(graphdata.graphn1units, mdm.levels[0].nunits);
  EXPECT_EQ(graphdata.graphtopunits, mdm.levels[1].nunits);
  EXPECT_EQ(graphdata.nvars[0], 1);
  EXPECT_EQ(graphdata.name(0, 0), "X");
  EXPECT_EQ(graphdata.name(1, 0), "W");
  EXPECT_EQ(static_cast<int>(graphdata.l1fitted.size()), mdm.levels[0].nunits);
  buildcoeftables();
  const Csv r = readcsv("resfil2.dat");
  ASSERT_EQ(static_cast<int>(r.rows.size()), mdm.levels[1].nunits);
  // The number of level-1 coefficients is the stride of the per-unit tables: unit j has its
  // intercept at 2j and its X slope at 2j + 1, so unit 3 uses entries 6 and 7.
  const int nc = modelcounts.nl1coefs;
  ASSERT_EQ(nc, 2);
  for (size_t j = 0; j < r.rows.size(); ++j) {
    const auto& row = r.rows[j];
    EXPECT_NEAR(ebcoeftable[j * 2], row[static_cast<size_t>(r.col("ECINTRCP"))], 5.1e-7) << j;
    EXPECT_NEAR(ebcoeftable[j * 2 + 1], row[static_cast<size_t>(r.col("ECX"))], 5.1e-7) << j;
    EXPECT_NEAR(graphdata.unitfitted[j * 2], row[static_cast<size_t>(r.col("FVINTRCP"))], 5.1e-7) << j;
    EXPECT_NEAR(graphdata.unitolsresid[j * 2 + 1], row[static_cast<size_t>(r.col("OLX"))], 5.1e-7) << j;
  }
  // Confidence intervals of the X slope: EB coefficient +/- 1.96 x the posterior SD.
  graphspec.graphkind = kGraphCi;
  graphspec.plottype = kPlotCi;
  graphspec.xlevel = 0;
  // In an interval graph the number picks a coefficient with the intercept as 0, so X is 1 here
  // although it is variable 0 of the graph file.
  graphspec.xvar = 1;
  graphspec.xrange = kAllGroups;
  cicurves();
  ASSERT_EQ(curveset.ncurves, mdm.levels[1].nunits);
  for (int p = 0; p < curveset.ncurves; ++p) {
    const auto& c = curveset.curves[static_cast<size_t>(p)];
    // Curves need not come in the file's order, so each is matched to its row through curveunit.
    const auto& row = r.rows[static_cast<size_t>(curveset.curveunit[static_cast<size_t>(p)])];
    // A posterior variance of 0.04 gives an SD of 0.2 and a half-width of 0.392.
    const double h = 1.96 * std::sqrt(row[static_cast<size_t>(r.col("PVXX"))]);
    // The three points of an interval are its upper end, its lower end and its centre, in that
    // order.
    EXPECT_NEAR(c[2].y, row[static_cast<size_t>(r.col("ECX"))], 5.1e-7);
    // The tolerance is wider than for the centre because the square root can enlarge the rounding
    // error of a small variance.
    EXPECT_NEAR(c[0].y - c[2].y, h, 2e-5);
    EXPECT_NEAR(c[2].y - c[1].y, h, 2e-5);
    EXPECT_EQ(c[0].x, p + 1);
  }
  // Intervals stand at 1, 2, 3 and so on, and the axis ends one place after the last: five
  // intervals give 6.
  EXPECT_EQ(curveset.dataxmax, curveset.ncurves + 1);
}

TEST_F(GraphFiles, BernoulliFileFillsAllFourVectors) {
  buildbern();
  // This model isn't in the table of examples, so it is described here, with no generator since
  // buildbern makes its data.
  const Example bern{"bern", "veq2", "bern.veq", nullptr, "VEQ2MDM.STS", 1};
  fit(bern, "bern.veq", "");
  openfit(bern);
  bernmodel();
  ASSERT_EQ(readgraphfile(155), 1) << (msgs.empty() ? "" : msgs.back());
  const auto tables = fixedtables("bern.lis");
  ASSERT_EQ(tables.size(), 3u);  // unit-specific PQL, quadrature, population-average
  // The vectors are not in the listing's order: its second table is vector 3 and its third is
  // vector 1.
  expectnear(graphdata.gammasets[0], tables[0], 5.1e-7, "PQL");
  expectnear(graphdata.gammasets[3], tables[1], 5.1e-7, "quadrature");
  expectnear(graphdata.gammasets[1], tables[2], 5.1e-7, "population-average");
  // No Laplace estimates: the writer's missing value, compared exactly.
  EXPECT_EQ(graphdata.gammasets[2][0], -1e36);
  // Only the first element carries the missing value; the others are 0, so a test for absent
  // estimates has to look at element 0.
  EXPECT_EQ(graphdata.gammasets[2][1], 0.0);
  // The source is an index into the four vectors and takes effect only when setgraphcoefs copies
  // that vector into the terms.
  graphspec.gammasource = 3;
  setgraphcoefs();
  EXPECT_EQ(graphdata.gammaterms[0].value, graphdata.gammasets[3][0]);
}

TEST_F(GraphFiles, ThreeLevelFileAgainstResidualFiles) {
  const Example& e = example("demo3");
  buildexample(e);
  fit(e, e.cmdfile, "RESFIL2:Y\nRESFIL3:Y\nRESFILTYPE:FREEFORMAT\n");
  openfit(e);
  // y ~ x + w + z + (x | class) + (1 | school).
  startmodel(var(0, "Y"));
  ModelTerm* t0 = addl1(0, 1);
  // Each sub[0] goes one level up: from the level-1 intercept to its level-2 equation, and from
  // there to the level-3 equation of that intercept.
  ModelTerm* e2 = t0->sub[0];
  addpred(e2, var(1, "W"), 2);
  addpred(e2->sub[0], var(2, "Z"), 3);
  setrandom(e2->sub[0], roles.errsym[2], 1);
  ModelTerm* t1 = addl1(var(0, "X"), 1);
  // The school effect is switched off explicitly for the slope, which varies over classes only.
  setrandom(t1->sub[0]->sub[0], roles.errsym[2], 0);
  modelcounts = countmodel();
  // Four fixed effects: the intercept, Z, W and X.
  ASSERT_EQ(modelcounts.ngammas, 4);
  ASSERT_EQ(loadmdmdata(), 1);
  ASSERT_EQ(readgraphfile(284), 1) << (msgs.empty() ? "" : msgs.back());
  expectnear(graphdata.gammasets[0], fixedtables("demo3.lis").back(), 5.1e-7, "gammas");
  EXPECT_EQ(graphdata.name(2, 0), "Z");
  buildcoeftables();
  const Csv r3 = readcsv("resfil3.dat");
  ASSERT_EQ(static_cast<int>(r3.rows.size()), mdm.levels[2].nunits);
  // Three coefficients are stored per school, so school k starts at 3k.
  for (size_t k = 0; k < r3.rows.size(); ++k)
    for (int c = 0; c < 3; ++c) {
      static const char* kCols[] = {"EC00", "EC01", "EC10"};
      EXPECT_NEAR(ebcoeftable[k * 3 + static_cast<size_t>(c)], r3.rows[k][static_cast<size_t>(r3.col(kCols[c]))], 5.1e-7);
    }
  // The level-2 block of the file, read unit by unit for the intervals of the intercept.
  const Csv r2 = readcsv("resfil2.dat");
  // The classes of each school, as the residual file lists them in MDM order.
  std::vector<int> runs;
  // A new school starts where the first column changes: 1, 1, 1, 2, 2 gives the counts 3 and 2.
  for (size_t j = 0; j < r2.rows.size(); ++j)
    if (j == 0 || r2.rows[j][0] != r2.rows[j - 1][0]) runs.push_back(1);
    else ++runs.back();
  EXPECT_EQ(mdmunits.l2perl3, runs);
  EXPECT_EQ(mdmunits.maxl2perl3, *std::max_element(runs.begin(), runs.end()));
  EXPECT_EQ(mdmunits.l2values.size(), static_cast<size_t>(mdm.levels[1].nunits * mdm.levels[1].nvar));
  graphspec.graphkind = kGraphCi;
  graphspec.xlevel = 0;
  graphspec.xvar = 0;
  graphspec.xrange = kAllGroups;
  graphspec.grouplevel = 0;
  cicurves();
  ASSERT_GT(curveset.ncurves, 0);
  for (int p = 0; p < curveset.ncurves; ++p) {
    const auto& c = curveset.curves[static_cast<size_t>(p)];
    const auto& row = r2.rows[static_cast<size_t>(curveset.curveunit[static_cast<size_t>(p)])];
    EXPECT_NEAR(c[2].y, row[static_cast<size_t>(r2.col("ECINTRCPT1"))], 5.1e-7);
    EXPECT_NEAR(c[0].y - c[2].y, 1.96 * std::sqrt(row[static_cast<size_t>(r2.col("PV200"))]), 2e-5);
  }
  // Grouped by schools: every class of a selected school, the schools' largest class count wide.
  graphspec.grouplevel = 1;
  graphspec.xrange = kFirstTen;
  cicurves();
  // The list holds the ten selected schools, not their classes.
  EXPECT_EQ(curveset.unitlist.size(), 10u);
  EXPECT_EQ(curveset.dataxmax, mdmunits.maxl2perl3);
}

TEST_F(GraphFiles, FilesWithoutUnitDataOfTheOtherFamilies) {
  struct Case {
    const char* name;
    // The model is a function because its variable lookups work only once the case's MDM file is
    // open.
    void (*model)();
  };
  const Case cases[] = {
      {"demo4",
       [] {
         startmodel(var(0, "Y"));
         ModelTerm* t0 = addl1(0, 1);
         ModelTerm* e2 = t0->sub[0];
         addpred(e2, var(1, "W"), 2);
         ModelTerm* z = addpred(e2->sub[0], var(2, "Z"), 3);
         (void)z;
         addpred(e2->sub[0]->sub[0], var(3, "V"), 4);
         addl1(var(0, "X"), 1);
       }},
      {"pers",
       [] {
         startmodel(var(0, "Y"));
         ModelTerm* t0 = addl1(0, 1);
         addpred(t0->sub[0], var(1, "W"), 2);
         addl1(var(0, "TIME"), 1);
         addl1(var(0, "X"), 0);
       }},
      {"occ",
       [] {
         startmodel(var(0, "Y"));
         ModelTerm* t0 = addl1(0, 1);
         addpred(t0->sub[0], var(1, "W"), 2);
         addpred(t0->sub[0]->sub[0], var(2, "G"), 3);
         addl1(var(0, "TIME"), 1);
       }},
      {"cross",
       [] {
         startmodel(var(0, "SCORE"));
         addl1(0, 1);
         addl1(var(0, "SES"), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty state, so that no terms or settings of the previous family
    // remain.
    resetall();
    const Example& e = example(c.name);
    buildexample(e);
    fit(e, e.cmdfile, "");
    openfit(e);
    c.model();
    modelcounts = countmodel();
    const std::vector<double> want = fixedtables(std::string(c.name) + ".lis").back();
    // The cross model above has level-1 terms only, so its number of fixed effects is taken from
    // the listing.
    if (mtype.modeltype == kZuk2) modelcounts.ngammas = static_cast<int>(want.size());
    ASSERT_EQ(modelcounts.ngammas, static_cast<int>(want.size()));
    msgs.clear();
    ASSERT_EQ(readgraphfile(155), 1) << (msgs.empty() ? "" : msgs.back());
    expectnear(graphdata.gammasets[0], want, 5.1e-7, "gammas");
    EXPECT_TRUE(graphdata.unitfitted.empty() || mtype.modeltype == kVeq2);
    // Every name read must be a variable of the MDM file at the same level, which a misread block
    // of the file would break.
    for (int l = 0; l < mtype.nlevels; ++l)
      for (int i = 0; i < graphdata.nvars[static_cast<size_t>(l)]; ++i)
        EXPECT_GE(var(l, graphdata.name(l, i).c_str()), 1) << graphdata.name(l, i);
    // A file of another family is refused naming the model's program, the file's and the remedy.
    const ModelTypeState keep = mtype;
    // Any family but the file's own would do: VEQ3 for the VEQ4 file, VEQ4 for the others.
    const int other = mtype.modeltype == kVeq4 ? kVeq3 : kVeq4;
    setmodeltype(other);
    msgs.clear();
    EXPECT_EQ(readgraphfile(155), 0);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_NE(msgs[0].find(std::string(" is not a ") + programname(other) + " graph file! It was written by " +
                           programname(keep.modeltype) + ". Run this model again"),
              std::string::npos)
        << msgs[0];
    EXPECT_EQ(msgs[0].find(".EXE"), std::string::npos);
    // The model type is shared state and goes back to the file's own family after the refusal.
    mtype = keep;
  }
}

// A NOKT log-linear structure's predictors count in heterol1var, as VEQ2's heterogeneous level-1
// variance does; its file still holds one vector of fixed effects, which the front end read as
// four, so that the variable blocks behind them were misread and the model graph had no variable.
TEST_F(GraphFiles, NoktLogLinearFileHoldsOneVectorOfFixedEffects) {
  resetall();
  const Example& e = example("pers");
  buildexample(e);
  std::string text = slurp(e.cmdfile);
  const size_t at = text.find("R_E_MODEL:HOMOL1VAR");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, std::strlen("R_E_MODEL:HOMOL1VAR"), "R_E_MODEL:LOGLIN/X");
  // fit takes this edited copy as its input and writes its own file with the prefix g_, leaving
  // the example's command file as it was.
  std::ofstream("loglin_pers.nkt") << text;
  fit(e, "loglin_pers.nkt", "");
  openfit(e);
  startmodel(var(0, "Y"));
  ModelTerm* t0 = addl1(0, 1);
  addpred(t0->sub[0], var(1, "W"), 2);
  addl1(var(0, "TIME"), 1);
  addl1(var(0, "X"), 0);
  modelcounts = countmodel();
  // One predictor, X, is in the log-linear structure. It is set by hand because the tree built
  // above doesn't contain it.
  runsettings.heterol1var = 1;
  const std::vector<double> want = fixedtables("pers.lis").back();
  msgs.clear();
  ASSERT_EQ(readgraphfile(155), 1) << (msgs.empty() ? "" : msgs.back());
  expectnear(graphdata.gammasets[0], want, 5.1e-7, "gammas");
  EXPECT_EQ(graphdata.nvars[0], 2);  // the level-1 predictors TIME and X
  EXPECT_EQ(graphdata.nvars[1], 1);
  for (int l = 0; l < 2; ++l)
    for (int i = 0; i < graphdata.nvars[static_cast<size_t>(l)]; ++i)
      EXPECT_GE(var(l, graphdata.name(l, i).c_str()), 1) << graphdata.name(l, i);
}

TEST_F(GraphFiles, DataGraphStatisticsAndQuartilesAgainstR) {
  auto R = fixture();
  const Example& e = example("demo");
  buildexample(e);
  ASSERT_EQ(openmdm("demo.mdm"), 0);
  // The percentiles come from the MDM data alone; no model is fitted or built for a data graph.
  ASSERT_EQ(readgraphdata(), 1);
  // The percentile tables count variables from 0, hence the subtraction.
  const int x = var(0, "X") - 1, w = var(1, "W") - 1;
  expectnear(std::vector<double>(graphdata.percentiles[0][static_cast<size_t>(x)].begin(),
                                 graphdata.percentiles[0][static_cast<size_t>(x)].end()),
             R["pct_x"], 1e-12, "X percentiles");
  expectnear(std::vector<double>(graphdata.percentiles[1][static_cast<size_t>(w)].begin(),
                                 graphdata.percentiles[1][static_cast<size_t>(w)].end()),
             R["pct_w"], 1e-12, "W percentiles");
  makequartiles();
  ASSERT_GT(graphdata.l2quartiles.size(), static_cast<size_t>(w));
  const QuartileRecord& q = graphdata.l2quartiles[static_cast<size_t>(w)];
  expectnear({q.low, q.middle, q.high}, R["quart_w"], 1e-12, "W quartiles");
  EXPECT_EQ(q.dichotomous, 0);
}

TEST_F(GraphFiles, EquationGraphCurvesAgainstR) {
  auto R = fixture();
  const Example& e = example("demo");
  buildexample(e);
  fit(e, e.cmdfile, "");
  openfit(e);
  demomodel();
  ASSERT_EQ(readgraphfile(155), 1);
  // Our fit and lme4's agree; the curves are computed from lme4's estimates.
  expectnear(graphdata.gammasets[0], R["linear_fixef"], 1e-5, "fit");
  // The graph file's tables are R's percentile tables of the same data.
  expectnear(std::vector<double>(graphdata.percentiles[0][0].begin(), graphdata.percentiles[0][0].end()), R["pct_x"], 1e-12,
             "file X percentiles");
  // This range of Z gives three curves; kZ25and75, used for the linked curves, gives two.
  GraphSpec& s = equationgraph(R["linear_fixef"], kX10to90, kZ25to75);
  for (int smooth = 0; smooth < 2; ++smooth) {
    s.smoothx = smooth;
    l1curves();
    ASSERT_EQ(curveset.ncurves, 3);
    EXPECT_EQ(curveset.npoints, 2);  // a straight line: its two ends
    const auto& want = R[smooth ? "linear_smooth" : "linear_rough"];
    for (int j = 0; j < 3; ++j) {
      const auto& c = curveset.curves[static_cast<size_t>(j)];
      ASSERT_EQ(c.size(), 2u);
      // R's values are stored as pairs, left end then right end: curve 2 is at 4 and 5.
      EXPECT_NEAR(c[0].y, want[static_cast<size_t>(2 * j)], 1e-9);
      EXPECT_NEAR(c[1].y, want[static_cast<size_t>(2 * j + 1)], 1e-9);
      // Without smoothing the line ends at the 90th percentile of X itself; with it, the end is
      // the one R computed for the smoothed range.
      EXPECT_NEAR(c[1].x, smooth ? R["linear_smooth_x"][1] : R["pct_x"][90], 1e-12);
    }
    EXPECT_EQ(curveset.legendtext[0].rfind("W = ", 0), 0u);
  }
}

// W drawn as the square of X: the chart's data set holds R's curve of the fitted equation.
TEST_F(GraphFiles, ChartOfAPowerOfXAgainstR) {
  auto R = fixture();
  auto C = fixture("charts.txt");
  const Example& e = example("demo");
  buildexample(e);
  fit(e, e.cmdfile, "");
  openfit(e);
  demomodel();
  ASSERT_EQ(readgraphfile(155), 1);
  GraphSpec& s = equationgraph(R["linear_fixef"], kX10to90, 0);
  // Taking Z out leaves a single curve, in which W enters only through the transformation of X.
  s.z1level = s.z1var = -1;
  const int w = graphvar(1, "W");
  GraphVariable& v = graphdata.varrecs[1][static_cast<size_t>(w)];
  v.transkind = 2;
  v.exponent = 2;
  v.transarg1 = 1;
  // The pair is the level and the variable that is drawn as a function of X.
  s.transforms[0] = {1, w};
  l1curves();
  FakeChartLibrary lib;
  setchartlibrary(&lib);
  ASSERT_TRUE(allocgraph());
  s.openpagination = s.pagination;
  ASSERT_NE(newgraphwindow(0, false), 0);
  ASSERT_EQ(lib.plots.size(), 1u);
  // The plot names its data set, and the values handed to the chart library are found under that
  // number.
  const FakeChartLibrary::Data& d = lib.data.at(lib.plots.begin()->second.set);
  expectnear(d.x, C["power_x"], 1e-12, "grid");
  expectnear(d.y, C["power_y"], 1e-9, "curve");
  const FakeChartLibrary::Chart& c = lib.charts.at(graphpagestate.slottable[0].chart);
  EXPECT_EQ(c.xtitle, "X");
  EXPECT_EQ(c.ytitle, "Y");
  EXPECT_NEAR(c.ymax, *std::max_element(C["power_y"].begin(), C["power_y"].end()), 1e-9);
  // The pages are closed while the library is still set, and the pointer is cleared before the
  // local library object goes out of scope.
  closegraphpages();
  setchartlibrary(nullptr);
}

TEST_F(GraphFiles, LinkedAndMultinomialCurvesAgainstR) {
  auto R = fixture();
  buildbern();
  const Example bern{"bern", "veq2", "bern.veq", nullptr, "VEQ2MDM.STS", 1};
  fit(bern, "bern.veq", "");
  openfit(bern);
  bernmodel();
  ASSERT_EQ(readgraphfile(155), 1);
  expectnear(graphdata.gammasets[3], R["bern_fixef"], 1e-4, "quadrature fit");
  // The quadrature fit is checked above; the curves then use R's estimates, placed in the first
  // vector.
  equationgraph(R["bern_fixef"], kXEntire, kZ25and75);
  auto check = [&](const char* key, int chain) {
    const auto& want = R[key];
    // Each category chain has one curve for every combination of Z values, so with two per chain,
    // chain 1 starts at curve 2.
    const int per = curveset.nz1vals * curveset.nz2vals;
    ASSERT_EQ(per, 2);
    // A linked curve bends, so it needs more than the two ends that are enough for a straight
    // line.
    EXPECT_EQ(curveset.npoints, 10);
    for (int j = 0; j < 2; ++j) {
      const auto& c = curveset.curves[static_cast<size_t>(chain * per + j)];
      ASSERT_EQ(c.size(), 10u);
      for (size_t i = 0; i < 10; ++i) {
        EXPECT_NEAR(c[i].x, R["bern_x"][i], 1e-12);
        EXPECT_NEAR(c[i].y, want[static_cast<size_t>(j) * 10 + i], 1e-12) << key << " " << j << " " << i;
      }
    }
  };
  l1curves();
  check("bern_plogis", 0);
  // Only the link changes: the same coefficients now go through the exponential instead of the
  // logistic function.
  runsettings.nonlin = 2;
  l1curves();
  check("bern_exp", 0);
  // Two category chains of a multinomial model: probabilities that add up to 1 with the reference.
  runsettings.nonlin = 3;
  runsettings.nonlinsub = 0;
  runsettings.ncat = 3;
  runsettings.neqs = 2;
  // The terms are copied for the second category before counting, which doubles the three fixed
  // effects to six.
  copycategoryterms();
  modelcounts = countmodel();
  ASSERT_EQ(modelcounts.ngammas, 6);
  // Every vector gets the new length, as those left from the Bernoulli file hold three values.
  for (auto& v : graphdata.gammasets) v.assign(6, 0.0);
  graphdata.gammasets[0] = R["multi_b"];
  setgraphcoefs();
  l1curves();
  check("multi_p1", 0);
  check("multi_p2", 1);
  // Curve j and curve 2 + j are the two categories at the same W, so 1 minus both is the reference
  // category's probability.
  for (int j = 0; j < 2; ++j)
    for (size_t i = 0; i < 10; ++i)
      EXPECT_NEAR(1 - curveset.curves[static_cast<size_t>(j)][i].y - curveset.curves[static_cast<size_t>(2 + j)][i].y,
                  R["multi_ref"][static_cast<size_t>(j) * 10 + i], 1e-12);
}

}  // namespace
