// The cross-classified programs on data a non-linear model cannot take, built by each program
// from the raw files of examples/ with the outcome recoded: a Bernoulli outcome of 2 or -1 and a
// negative count are refused record by record before the first fit, with the message of the
// other programs. And veqzuk's Stata residual files that the command file does not name get the
// package's default names.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "runprog.h"

namespace fs = std::filesystem;
using e2e::readfile;
using e2e::writefile;

namespace {

const std::string kExamples = fs::path(VEQ_TEST_DATA).parent_path().parent_path().string() + "/examples/";

e2e::ProgResult run(const e2e::WorkDir& w, const char* prog, const std::vector<std::string>& args) {
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  std::vector<std::string> all = {e2e::binpath(prog), "-nowait"};
  all.insert(all.end(), args.begin(), args.end());
  return e2e::runprog(all, o);
}

// An example's raw files in w, the outcome of its level-1 file (the field at column at, width
// wide, written with fmt) recoded to 0 and 1 about its mean, record bad (from 0) set to badvalue.
void rawfiles(const e2e::WorkDir& w, const std::string& stem, const std::vector<std::string>& others, size_t at,
              size_t wide, const char* fmt, size_t bad, double badvalue) {
  for (const std::string& f : others) fs::copy_file(kExamples + f, w.path(f));
  std::vector<std::string> lines;
  std::istringstream in(readfile(kExamples + stem + "_l1.dat"));
  double sum = 0.0;
  for (std::string l; std::getline(in, l);) {
    lines.push_back(l);
    sum += std::stod(l.substr(at, wide));
  }
  const double mean = sum / static_cast<double>(lines.size());
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const double y = i == bad ? badvalue : std::stod(lines[i].substr(at, wide)) > mean ? 1.0 : 0.0;
    char field[32];
    std::snprintf(field, sizeof field, fmt, y);
    out += lines[i].replace(at, wide, field) + "\n";
  }
  writefile(w.path(stem + "_l1.dat"), out);
}

// The example's command file as a PQL run of nonlin, its listing out.txt.
std::string pqlcommand(const std::string& veq, const std::string& nonlin) {
  std::istringstream in(readfile(kExamples + veq));
  std::string out;
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("NUMIT:", 0) == 0) l = "MACROIT:20,N\nMICROIT:100\nNONLIN:" + nonlin;
    else if (l.rfind("NONLIN:", 0) == 0) continue;
    else if (l.rfind("OUTPUT:", 0) == 0) l = "OUTPUT:out.txt";
    out += l + "\n";
  }
  return out;
}

struct Example {
  const char* prog;
  const char* stem;  // <stem>.mdmt, <stem>_l1.dat
  const char* veq;
  std::vector<std::string> others;  // the other raw files
  size_t at, wide;                  // the outcome's field in the level-1 file
  const char* fmt;
};

const Example kZuk2{"zuk2", "cross", "cross.veq", {"cross_row.dat", "cross_col.dat"}, 8, 8, "%8.4f"};
const Example kZuk3{"zuk3", "cross3", "cross3.veq", {"cross3_row.dat", "cross3_col.dat", "cross3_clus.dat"},
                    12, 8, "%8.3f"};
const Example kVeqzuk{"veqzuk", "rowcol", "rowcol.veq", {"rowcol_l2.dat", "rowcol_row.dat", "rowcol_col.dat"},
                      4, 10, "%10.4f"};

TEST(CrossedPqlData, OutcomesOutOfRangeAreRefusedBeforeTheFirstFit) {
  struct Case {
    const Example& ex;
    const char* nonlin;
    size_t record;
    double value;
    const char* must;
  } cases[] = {
      {kZuk2, "BERNOULLI", 0, 2.0, "between 0 and 1."},  {kZuk2, "BERNOULLI", 1, -1.0, "between 0 and 1."},
      {kZuk2, "POISSON", 2, -3.0, "non-negative."},       {kZuk3, "BERNOULLI", 0, 2.0, "between 0 and 1."},
      {kZuk3, "BERNOULLI", 1, -1.0, "between 0 and 1."}, {kZuk3, "POISSON", 2, -3.0, "non-negative."},
      {kVeqzuk, "BERNOULLI", 0, 2.0, "between 0 and 1."}, {kVeqzuk, "BERNOULLI", 1, -1.0, "between 0 and 1."},
      {kVeqzuk, "POISSON", 2, -3.0, "non-negative."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ex.prog) + " " + c.nonlin + " " + std::to_string(c.value));
    e2e::WorkDir w;
    fs::copy_file(kExamples + c.ex.stem + ".mdmt", w.path(std::string(c.ex.stem) + ".mdmt"));
    rawfiles(w, c.ex.stem, c.ex.others, c.ex.at, c.ex.wide, c.ex.fmt, c.record, c.value);
    const e2e::ProgResult b = run(w, c.ex.prog, {"-r", std::string(c.ex.stem) + ".mdmt"});
    ASSERT_EQ(b.exitcode, 0) << b.out;
    writefile(w.path("m.veq"), pqlcommand(c.ex.veq, c.nonlin));
    const e2e::ProgResult r = run(w, c.ex.prog, {std::string(c.ex.stem) + ".mdm", "m.veq"});
    EXPECT_EQ(r.exitcode, 100) << r.out;
    const std::string name = c.ex.prog == std::string("zuk2") ? "SCORE" : "Y";
    const std::string said = "Please check your data.  The outcome variable " + name + " must be " + c.must;
    EXPECT_NE(r.out.find(said + "\n"), std::string::npos) << r.out;
    const std::string l = readfile(w.path("out.txt"));
    EXPECT_NE(l.find("\n" + said + "\n\n"), std::string::npos) << l;
    // Nothing was fitted.
    EXPECT_EQ(l.find("Final estimation of fixed effects"), std::string::npos) << l;
    EXPECT_EQ(r.out.find("log-likelihood"), std::string::npos) << r.out;
  }
}

// veqzuk's residual files of every kind without their RES...NAME: lines: Stata's, like the other
// packages', get default names and are written.
TEST(VeqzukResidNames, StataFilesWithoutNamesGetTheDefaults) {
  e2e::WorkDir w;
  for (const char* f : {"rowcol.mdmt", "rowcol_l1.dat", "rowcol_l2.dat", "rowcol_row.dat", "rowcol_col.dat"})
    fs::copy_file(kExamples + f, w.path(f));
  ASSERT_EQ(run(w, "veqzuk", {"-r", "rowcol.mdmt"}).exitcode, 0);
  std::istringstream in(readfile(kExamples + "rowcol.veq"));
  std::string cmd;
  for (std::string l; std::getline(in, l);) {
    if (l == "RESFIL1:N") l = "RESFILTYPE:STATA\nRESFIL1:Y";
    else if (l.rfind("RES", 0) == 0 && l.back() == 'N') l.back() = 'Y';
    cmd += l + "\n";
  }
  writefile(w.path("st.veq"), cmd);
  const e2e::ProgResult r = run(w, "veqzuk", {"rowcol.mdm", "st.veq"});
  EXPECT_EQ(r.exitcode, 0) << r.out;
  for (const char* f : {"resfil1.dta", "resfil2.dta", "resrow.dta", "rescol.dta"}) {
    SCOPED_TRACE(f);
    const std::string dta = readfile(w.path(f));
    // A Stata 113 file: release, byte order, file type.
    ASSERT_GE(dta.size(), 3u);
    EXPECT_EQ(dta.substr(0, 3), std::string("q\x02\x01", 3));
  }
}

}  // namespace
