// The report tables of NOKT2 from a hand-filled estimation state: the listing of an unrestricted
// and of the four structured models (goldens in text and HTML under tests/data/nokt2/golden),
// the iteration lines around the final-results block, the variance-covariance files and the
// graph-equation file read back by a reader of its layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/report/output.h"
#include "common/run/fatal.h"
#include "nokt2/model/estimstate.h"
#include "nokt2/results/fittables.h"
#include "nokt2/results/graphfile.h"
#include "tests/support/testsupport.h"

namespace {

using nokt2::est;

// Fills the global estimation state by hand, runs the report writers on it and checks the text or
// files they leave. model() gives the specification and fillstate() the estimates; iterate() then
// plays the estimation loop, and capture() redirects the listing to a temporary file and returns
// its text. Since est and the output settings are shared, a test must call fillstate() before it
// changes single estimates, and those changes must precede the report. Graph files are decoded by
// a separate reader, so the layout is checked independently of the writer.
constexpr int kT = 3;

std::string readfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Model: three occasions; Y = P0 + P1 TIME; P0 = B00 + B01 W + r0, P1 = B10 + r1;
// B00 = G000 + G001 Z + u00, B01 = G010, B10 = G100 + u10: four gammas, two random betas.
nokt2::FitModel model(bool html) {
  nokt2::FitModel m;
  m.ntime = kT;
  m.nvar1 = 2;
  m.nvar2 = 1;
  m.nvar3 = 1;
  m.occasionnames = {"OCC1", "OCC2", "OCC3"};
  m.level1names = {"INTRCPT1", "TIME", "Y"};
  m.level2names = {"INTRCPT2", "W"};
  m.level3names = {"INTRCPT3", "Z"};
  m.outcome = 2;
  // A level-2 term holds its slot, whether it is random, and its level-3 slots: {1, false, {0}} is
  // W without a random effect and with G010 alone. The level-3 lists hold 2 + 1 + 1 entries, which
  // makes the four gammas.
  m.coefs = {{0, 0, true, {{0, true, {0, 1}}, {1, false, {0}}}}, {1, 0, true, {{0, true, {0}}}}};
  m.feheadings = {"INTRCPT1, P0", "", "", "TIME slope, P1"};
  m.fesubheadings = {"INTRCPT2, B00", "", "W, B01", "INTRCPT2, B10"};
  m.felabels = {"INTRCPT3, G000", "Z, G001", "INTRCPT3, G010", "INTRCPT3, G100"};
  m.betalabels = {{"INTRCPT1", "INTRCPT2", "00"}, {"TIME", "INTRCPT2", "10"}};
  m.numit = 20;
  m.fulloutput = 1;
  // Weights come in fours, one per gamma. The second hypothesis has two rows, 0 1 0 1 and its
  // double, so they are linearly dependent and the covariance matrix of the two contrasts is
  // singular.
  m.contrasts = {{0, 1, 0, 0}, {0, 1, 0, 1, 0, 2, 0, 2}};
  (void)html;
  return m;
}

// The estimates every report reads.
void fillstate(int structure, bool html) {
  nokt2::resetestimation();
  est.ntime = kT;
  est.ngamma = 4;
  est.q = 2;
  est.nrandom = 2;
  est.ntimevars = 1;
  est.Gammas = {10.5, 0.25, 0.002, 1.2};
  // A symmetric 4 by 4 matrix whose diagonal gives standard errors 0.2, 0.1, 0.02 and 0.03; the
  // first t-ratio is thus 10.5 / 0.2 = 52.5.
  est.gammacov = {0.04, 0.002, 0.0, 0.001, 0.002, 0.01, 0.0, 0.0, 0.0, 0.0, 0.0004, 0.0, 0.001, 0.0, 0.0, 0.0009};
  est.gammadf = {40, 40, 1, 80};
  est.OccasionCov = {4.0, 1.5, 1.0, 1.5, 5.0, 2.0, 1.0, 2.0, 6.0};
  est.TauBeta = {0.8, 0.1, 0.1, 0.2};
  est.TauPi = {2.0, 0.3, 0.3, 0.5};
  est.Sigma2 = 1.75;
  est.sigma2t = {1.5, 1.75, 2.0};
  est.alpha = {0.4, 0.15};
  est.rho = 0.35;
  est.coeflabels = html ? std::vector<std::string>{"INTRCPT1,<i>r</i><sub><small><i>0</i></small></sub>",
                                                   "TIME,<i>r</i><sub><small><i>1</i></small></sub>"}
                        : std::vector<std::string>{"INTRCPT1,r0", "TIME,r1"};
  est.structure = structure;
  // K: the covariance elements of D (unrestricted) or tau(pi), those of tau(beta), then the
  // level-1 parameters.
  const int l1[] = {0, 1, kT, 2, 2};
  // Three occasions give 6 distinct elements of D, and two random effects give 3 for each tau. K
  // is therefore 9, 7, 9, 8 and 8 for structures 0 to 4. phise below must have K entries in this
  // same order.
  est.K = (structure == 0 ? 6 : 3) + 3 + l1[structure];
  est.phise.clear();
  for (int k = 0; k < est.K; ++k) est.phise.push_back(0.01 * (k + 1));
  est.phise[1] = 9999.9999;
  est.ModelFitList.clear();
}

// Opens a listing, runs body, returns what it wrote.
template <class Body>
std::string capture(bool html, Body body) {
  const char* name = html ? "n2fit.html" : "n2fit.txt";
  veq::outfile = std::fopen(name, "w");
  veq::outname = name;
  veq::htmlmode = html ? 1 : 0;
  testing::internal::CaptureStdout();
  body();
  testing::internal::GetCapturedStdout();
  std::fclose(veq::outfile);
  veq::outfile = nullptr;
  veq::htmlmode = 0;
  // Read only after fclose, which flushes what is still buffered.
  const std::string text = readfile(name);
  std::remove(name);
  return text;
}

// Iterations 1..last of a model; converged is set at stopat (0: never); the estimation's order:
// history first, then the report.
void iterate(const nokt2::FitModel& m, int structure, int last, int stopat, bool keyboard = false) {
  for (int it = 1; it <= last; ++it) {
    est.loglik = -1000.0 + 100.0 / it;
    est.converged = it == stopat ? 1 : 0;
    // A keyboard stop sets converged as well, so userstop alone tells it from convergence.
    est.userstop = it == stopat && keyboard ? 1 : 0;
    // Shift from the oldest entry down, so each value is copied before it is overwritten. Entry 0
    // is then the newest: after iteration 12 the history holds 12, 11, 10, 9, 8.
    for (int k = 4; k > 0; --k) {
      est.history.it[k] = est.history.it[k - 1];
      est.history.loglik[k] = est.history.loglik[k - 1];
    }
    est.history.it[0] = it;
    est.history.loglik[0] = est.loglik;
    nokt2::printiterresults(m, it, structure);
  }
}

TEST(Nokt2FitTables, UnrestrictedListingGoldens) {
  for (bool html : {false, true}) {
    SCOPED_TRACE(html);
    const nokt2::FitModel m = model(html);
    fillstate(0, html);
    est.numit = m.numit;
    const std::string text = capture(html, [&] {
      nokt2::printnewtau(m, true, false, est.OccasionCov.data());
      nokt2::printnewtau(m, true, true, est.OccasionCov.data());
      nokt2::printnewtaubeta(m, true, est.TauBeta.data(), "New");
      iterate(m, 0, 12, 12);
      nokt2::printfixedeffects(m);
      nokt2::glht(m);
    });
    EXPECT_EQ(text.find("nan"), std::string::npos);
    veqtest::comparegolden(text, html ? "nokt2/golden/fit_unr.html" : "nokt2/golden/fit_unr.txt");
  }
}

TEST(Nokt2FitTables, StructuredListingGoldens) {
  for (bool html : {false, true}) {
    SCOPED_TRACE(html);
    const nokt2::FitModel m = model(html);
    const std::string text = capture(html, [&] {
      for (int s = 1; s <= 4; ++s) {
        // Refilled for each structure, so the cleared standard errors of one pass and the altered
        // tau(pi) of another do not carry over. All four reports go into one listing.
        fillstate(s, html);
        est.numit = m.numit;
        if (s == 3) est.phise.clear();            // the information could not be computed
        if (s == 4) est.TauPi[3] = -0.5;          // an unacceptable tau(pi)
        iterate(m, s, 3, 3);
      }
    });
    EXPECT_EQ(text.find("nan"), std::string::npos);
    veqtest::comparegolden(text, html ? "nokt2/golden/fit_struct.html" : "nokt2/golden/fit_struct.txt");
  }
}

// Which iteration lines, stop messages and final blocks a run of iterations writes.
TEST(Nokt2FitTables, IterationLinesAroundTheFinalBlock) {
  const std::string kLine = "The value of the log-likelihood function at iteration ";
  const std::string kSmall = "Iterations stopped due to small change in likelihood function";
  const std::string kKeyboard = " Iterations terminated prematurely from the keyboard.";
  const std::string kWarning = "WARNING: the iterations were stopped prior to convergence.";
  const struct {
    const char* what;
    int numit, last, stopat;
    bool keyboard;
    int debug, fulloutput;
    std::vector<int> lines;  // iteration lines in order
    const std::string* message;
    int blocks;
  } cases[] = {
      {"converged at 3", 20, 3, 3, false, 0, 1, {1, 2, 3}, &kSmall, 1},
      {"converged at 12", 20, 12, 12, false, 0, 1, {1, 2, 3, 4, 5, 8, 9, 10, 11, 12}, &kSmall, 1},
      {"converged at 12, FULLOUTPUT:N", 20, 12, 12, false, 0, 0, {1, 2, 3, 4, 5, 12}, &kSmall, 1},
      {"converged at 7", 20, 7, 7, false, 0, 1, {1, 2, 3, 4, 5, 6, 7}, &kSmall, 1},
      {"keyboard before the limit", 20, 8, 8, true, 0, 1, {1, 2, 3, 4, 5, 6, 7, 8}, &kKeyboard, 1},
      {"keyboard at the limit", 8, 8, 8, true, 0, 1, {1, 2, 3, 4, 5, 6, 7, 8}, nullptr, 1},
      {"limit reached", 8, 8, 0, false, 0, 1, {1, 2, 3, 4, 5, 6, 7, 8}, &kWarning, 1},
      {"stopped at the limit", 8, 8, 8, false, 0, 1, {1, 2, 3, 4, 5, 6, 7, 8}, &kWarning, 1},
      {"DEBUG", 20, 7, 0, false, 1, 1, {1, 2, 3, 4, 5, 6, 7}, nullptr, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nokt2::FitModel m = model(false);
    m.numit = c.numit;
    m.debuglevel = c.debug;
    m.fulloutput = c.fulloutput;
    fillstate(0, false);
    est.numit = c.numit;
    const std::string text = capture(false, [&] { iterate(m, 0, c.last, c.stopat, c.keyboard); });
    std::vector<int> lines;
    for (size_t at = text.find(kLine); at != std::string::npos; at = text.find(kLine, at + 1))
      lines.push_back(std::atoi(text.c_str() + at + kLine.size()));
    EXPECT_EQ(lines, c.lines) << text;
    int blocks = 0;
    for (size_t at = text.find("******* ITERATION"); at != std::string::npos; at = text.find("******* ITERATION", at + 1)) ++blocks;
    EXPECT_EQ(blocks, c.blocks);
    // Messages are matched by address: the one c.message points to must appear and the others must
    // not. A null pointer means none of the three may appear.
    for (const std::string* msg : {&kSmall, &kKeyboard, &kWarning})
      EXPECT_EQ(text.find(*msg) != std::string::npos, msg == c.message) << *msg;
    // The final block comes after the message and before the line of the last iteration.
    if (c.blocks == 1) {
      const size_t block = text.find("******* ITERATION");
      EXPECT_LT(block, text.rfind(kLine + std::to_string(c.last) + " "));
      if (c.message) EXPECT_LT(text.find(*c.message), block);
    }
  }
}

// Numbers of a variance-covariance file, row by row.
std::vector<std::vector<double>> readrows(const std::string& path) {
  std::vector<std::vector<double>> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream s(line);
    std::vector<double> row;
    for (double v; s >> v;) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

// Takes row i of an n by n matrix stored by columns: for n = 3, element (0,1) is M[3]. With square
// set the entries are squared, because the files hold squared standard errors.
std::vector<double> row(const std::vector<double>& M, int n, int i, bool square = false) {
  std::vector<double> r;
  for (int k = 0; k < n; ++k) r.push_back(square ? M[i + k * n] * M[i + k * n] : M[i + k * n]);
  return r;
}

// A failed ASSERT returns from this function only, so the caller goes on with its next comparison.
void expectrows(const std::vector<std::vector<double>>& got, const std::vector<std::vector<double>>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(got[i].size(), want[i].size()) << i;
    for (size_t k = 0; k < want[i].size(); ++k) EXPECT_NEAR(got[i][k], want[i][k], 5e-8) << i << "," << k;
  }
}

TEST(Nokt2FitTables, VarianceCovarianceFilesInOrder) {
  // Standard errors of D: the upper triangle row by row, (0,0) (0,1) (0,2) (1,1) (1,2) (2,2),
  // then those of tau(beta) (0,0) (0,1) (1,1).
  const std::vector<double> seD = {0.01, 9999.9999, 0.03, 9999.9999, 0.04, 0.05, 0.03, 0.05, 0.06};
  // The first six entries of phise belong to D, so these start at index 6; 0.08 fills both
  // off-diagonal places.
  const std::vector<double> seB = {0.07, 0.08, 0.08, 0.09};
  for (const int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    // Mode 2 appends, so a file left from an earlier run would add rows to the result.
    std::remove("unr_vcv.dat");
    std::remove("unr_gamvcv.dat");
    std::remove("homo_vcv.dat");
    std::remove("homo_gamvcv.dat");
    nokt2::FitModel m = model(false);
    m.printvcv = mode;
    // Two runs separate the modes: mode 1 leaves the 3 + 3 + 2 + 2 = 10 rows of one run, mode 2
    // leaves 20.
    for (int run = 0; run < 2; ++run) {
      fillstate(0, false);
      est.numit = m.numit;
      capture(false, [&] { iterate(m, 0, 2, 2); });
    }
    std::vector<std::vector<double>> want;
    for (int i = 0; i < kT; ++i) want.push_back(row(est.OccasionCov, kT, i));
    for (int i = 0; i < kT; ++i) want.push_back(row(seD, kT, i, true));
    for (int i = 0; i < 2; ++i) want.push_back(row(est.TauBeta, 2, i));
    for (int i = 0; i < 2; ++i) want.push_back(row(seB, 2, i, true));
    std::vector<std::vector<double>> gam = {est.Gammas};
    for (int i = 0; i < 4; ++i) gam.push_back(row(est.gammacov, 4, i));
    if (mode == 2) {  // appended: both runs
      // Copies are needed because a vector must not be given its own range to insert.
      const auto w1 = want, g1 = gam;
      want.insert(want.end(), w1.begin(), w1.end());
      gam.insert(gam.end(), g1.begin(), g1.end());
    }
    expectrows(readrows("unr_vcv.dat"), want);
    expectrows(readrows("unr_gamvcv.dat"), gam);

    // A structured model: tau(pi), its squared standard errors only when tau(pi) is acceptable,
    // D, tau(beta) and its squared standard errors.
    for (bool acceptable : {true, false}) {
      fillstate(1, false);
      est.numit = m.numit;
      // With variances 2.0 and 0.5 a covariance of 5.0 gives the determinant 1 - 25 = -24, so
      // tau(pi) is not positive definite.
      if (!acceptable) est.TauPi[1] = est.TauPi[2] = 5.0;
      m.printvcv = 1;
      capture(false, [&] { iterate(m, 1, 2, 2); });
      // Here tau(pi) takes phise 0 to 2 and tau(beta) 3 to 5. Entry 6, for the level-1 variance,
      // is not expected in the file.
      const std::vector<double> seP = {0.01, 9999.9999, 9999.9999, 0.03};
      const std::vector<double> seB1 = {0.04, 0.05, 0.05, 0.06};
      std::vector<std::vector<double>> h;
      for (int i = 0; i < 2; ++i) h.push_back(row(est.TauPi, 2, i));
      if (acceptable)
        for (int i = 0; i < 2; ++i) h.push_back(row(seP, 2, i, true));
      for (int i = 0; i < kT; ++i) h.push_back(row(est.OccasionCov, kT, i));
      for (int i = 0; i < 2; ++i) h.push_back(row(est.TauBeta, 2, i));
      for (int i = 0; i < 2; ++i) h.push_back(row(seB1, 2, i, true));
      expectrows(readrows("homo_vcv.dat"), h);
    }
    m.printvcv = mode;
  }
  for (const char* f : {"unr_vcv.dat", "unr_gamvcv.dat", "homo_vcv.dat", "homo_gamvcv.dat"}) std::remove(f);
}

TEST(Nokt2FitTables, NoFilesWithoutTheRequestAndNoCorrelationsOfOneByOne) {
  std::remove("unr_vcv.dat");
  nokt2::FitModel m = model(false);
  fillstate(0, false);
  est.numit = m.numit;
  // One random beta leaves tau(beta) a single element, so K drops to 6 + 1 = 7 and phise must
  // shrink with it.
  est.q = 1;
  est.TauBeta = {0.8};
  est.K = 7;
  est.phise.resize(7);
  const std::string text = capture(false, [&] { iterate(m, 0, 2, 2); });
  EXPECT_FALSE(std::ifstream("unr_vcv.dat").good());
  EXPECT_EQ(text.find("tau(beta) (as correlations)"), std::string::npos) << text;
  EXPECT_NE(text.find("D (as correlations)"), std::string::npos) << text;
}

// The graph-equation file as the front end reads it.
struct GraphBlock {
  std::vector<std::string> names;
  std::vector<double> means, sds;
  std::vector<std::vector<double>> tables;
};
struct GraphFile {
  std::string magic;
  float version = 0;
  std::vector<double> gammas;
  GraphBlock blocks[3];
  size_t size = 0;
};

// Layout: 6 bytes of magic, a 4-byte float version, a 4-byte count with that many doubles, then
// three blocks for levels 1 to 3. A short file or leftover bytes throw, so a wrong count cannot
// pass unnoticed.
GraphFile readgraph(const std::string& path) {
  const std::string b = readfile(path);
  GraphFile g;
  g.size = b.size();
  size_t at = 0;
  auto need = [&](size_t n) {
    if (at + n > b.size()) throw std::runtime_error("graph file ends early");
  };
  auto i32 = [&] {
    need(4);
    uint32_t v = 0;
    // Assembled from the low byte up, whatever the host's byte order; the unsigned cast stops
    // bytes above 127 from sign-extending into the higher ones.
    for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + k])) << (8 * k);
    at += 4;
    return static_cast<int32_t>(v);
  };
  auto f64 = [&] {
    need(8);
    uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v |= static_cast<uint64_t>(static_cast<unsigned char>(b[at + k])) << (8 * k);
    at += 8;
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  };
  need(6);
  g.magic = b.substr(0, 6);
  at = 6;
  const int32_t vbits = i32();
  std::memcpy(&g.version, &vbits, 4);
  const int F = i32();
  for (int k = 0; k < F; ++k) g.gammas.push_back(f64());
  for (GraphBlock& blk : g.blocks) {
    const int k = i32();
    for (int v = 0; v < k; ++v) {
      need(13);
      std::string n = b.substr(at, 13);
      // Cut at the first null, if there is one, then drop trailing blanks; a name of blanks only
      // becomes empty.
      n = n.substr(0, n.find('\0'));
      n = n.substr(0, n.find_last_not_of(' ') + 1);
      blk.names.push_back(n);
      at += 13;
    }
    // Values are grouped by kind: the means of all variables, then their deviations, then the
    // tables of 101 entries each.
    for (int v = 0; v < k; ++v) blk.means.push_back(f64());
    for (int v = 0; v < k; ++v) blk.sds.push_back(f64());
    for (int v = 0; v < k; ++v) {
      std::vector<double> t;
      for (int p = 0; p < 101; ++p) t.push_back(f64());
      blk.tables.push_back(t);
    }
  }
  if (at != b.size()) throw std::runtime_error("bytes after the last block");
  return g;
}

TEST(Nokt2GraphFile, ReadsBackByItsLayout) {
  nokt2::FitModel m = model(false);
  m.nvar2 = 2;
  m.level2names = {"INTRCPT2", "W", "V"};  // V is in no equation
  m.graphname = "n2graph.grf";
  fillstate(0, false);
  nokt2::UnitStore u;
  u.graphlevel1 = {5, 1, 4, 2, 7, 3, 6};             // TIME in seven records
  u.graphlevel2 = {0.5, 9.0, -0.5, 9.0, 1.5, 9.0};   // W and V of three persons
  u.ngroups = 3;
  u.level3values = {2.0, 8.0, 2.0};                  // Z; the second group has no persons
  // Persons per group. Counting the empty second group would make the mean of Z (2 + 8 + 2) / 3 =
  // 4 instead of 2.
  est.l3sizes = {2, 0, 1};
  nokt2::writegraphfile(m, u);
  const GraphFile g = readgraph("n2graph.grf");
  std::remove("n2graph.grf");
  EXPECT_EQ(g.magic, "GRNOK2");
  EXPECT_EQ(g.version, 7.01f);
  EXPECT_EQ(g.gammas, est.Gammas);
  const GraphBlock& l1 = g.blocks[0];
  ASSERT_EQ(l1.names, std::vector<std::string>{"TIME"});
  EXPECT_DOUBLE_EQ(l1.means[0], 4.0);
  EXPECT_DOUBLE_EQ(l1.sds[0], std::sqrt(28.0 / 6.0));
  // Entry p of seven sorted values is v[floor(7p/100)]; entry 100 the largest.
  for (int p = 0; p < 100; ++p) EXPECT_EQ(l1.tables[0][p], 1.0 + (p * 7) / 100) << p;
  // The first step: 14 * 7 / 100 truncates to 0, but 15 * 7 / 100 to 1, the second smallest value.
  EXPECT_EQ(l1.tables[0][14], 1.0);
  EXPECT_EQ(l1.tables[0][15], 2.0);
  EXPECT_EQ(l1.tables[0][100], 7.0);
  const GraphBlock& l2 = g.blocks[1];
  ASSERT_EQ(l2.names, std::vector<std::string>{"W"});
  EXPECT_DOUBLE_EQ(l2.means[0], 0.5);
  // W is 0.5, -0.5 and 1.5, so the squared deviations sum to 2 and are divided by n - 1 = 2.
  EXPECT_DOUBLE_EQ(l2.sds[0], 1.0);
  const GraphBlock& l3 = g.blocks[2];
  ASSERT_EQ(l3.names, std::vector<std::string>{"Z"});
  EXPECT_DOUBLE_EQ(l3.means[0], 2.0);  // the group without persons is left out
  EXPECT_EQ(l3.sds[0], 0.0);
  for (double v : l3.tables[0]) EXPECT_EQ(v, 2.0);
}

TEST(Nokt2GraphFile, InterceptOnlyModelHasThreeEmptyBlocks) {
  nokt2::FitModel m = model(false);
  m.coefs = {{0, 0, true, {{0, true, {0}}}}};
  m.graphname = "n2graph0.grf";
  fillstate(0, false);
  est.Gammas = {3.5};
  nokt2::UnitStore u;
  nokt2::writegraphfile(m, u);
  const GraphFile g = readgraph("n2graph0.grf");
  const std::string bytes = readfile("n2graph0.grf");
  std::remove("n2graph0.grf");
  // 14 bytes of magic, version and gamma count, 8 for the single gamma, and three 4-byte zero
  // counts. The zeros therefore start at offset 22.
  EXPECT_EQ(g.size, 14u + 8u + 12u);
  EXPECT_EQ(bytes.substr(6, 4), std::string("\xEC\x51\xE0\x40", 4));
  EXPECT_EQ(bytes.substr(22), std::string(12, '\0'));
  for (const GraphBlock& b : g.blocks) EXPECT_TRUE(b.names.empty());
}

}  // namespace
