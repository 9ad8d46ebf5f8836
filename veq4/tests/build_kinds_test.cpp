// The four-level build from every raw kind of the R fixture (tools/veq4/make_build_fixtures.R):
// counts, means and SDs of every level equal base R's, the MDM files of all kinds hold the same
// data, and the template the build writes repeats it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "buildtestutil.h"

namespace {

using namespace veq4test;

struct Kind {
  const char* name;
  const char* ext;
  const char* id4;   // the ID variables as the file names them
  const char* id3;
  const char* id2;
  const char* typekey = "";  // Stat/Transfer type after the file name
};

const Kind kKinds[] = {
    {"ascii", "dat", "", "", ""},
    {"spss", "sav", "id4", "id3", "id2"},
    {"stata", "dta", "id4", "id3", "id2"},
    {"sas", "xpt", "ID4", "id3", "id2"},
    {"systat", "sys", "id4$", "id3$", "id2$"},
    {"other", "sav", "id4", "id3", "id2", " /spss"},
};

std::string maketemplate(const Kind& k, const std::string& mdmname = "out.mdm") {
  const std::string e = k.ext;
  std::string t = std::string("#VEQ4 MDM CREATION TEMPLATE\nrawdattype:") + k.name + "\n";
  for (int l = 1; l <= 4; ++l) t += "l" + std::to_string(l) + "fname:l" + std::to_string(l) + "." + e + k.typekey + "\n";
  const bool ascii = std::string(k.name) == "ascii";
  if (ascii)
    t += "numl1var:2\nnuml2var:1\nnuml3var:1\nnuml4var:2\nl1format:(A4,A4,A4,2F10.3)\nl2format:(A4,A4,A4,F10.3)\n"
         "l3format:(A4,A4,F10.3)\nl4format:(A4,2F10.3)\n";
  t += "l1missing:n\nmdmname:" + mdmname + "\n";
  auto ids = [&](int n) {
    std::string s;
    if (ascii) return s;
    s += std::string("level4id:") + k.id4 + "\n";
    if (n > 1) s += std::string("level3id:") + k.id3 + "\n";
    if (n > 2) s += std::string("level2id:") + k.id2 + "\n";
    return s;
  };
  t += "*begin l1vars\n" + ids(3) + "yv\nxv\n*end l1vars\n";
  t += "*begin l2vars:\n" + ids(3) + "wv\n*end l2vars\n";
  t += "*begin l3vars:\n" + ids(2) + "zv\n*end l3vars\n";
  t += "*begin l4vars:\n" + ids(1) + "v1\nv2\n*end l4vars\n";
  return t;
}

void copykind(const TempCwd& w, const Kind& k) {
  std::vector<std::string> files;
  for (int l = 1; l <= 4; ++l) files.push_back("l" + std::to_string(l) + "." + k.ext);
  w.copy(files);
}

// R's figures: "N n1 n2 n3 n4", "<level> <var> <mean> <sd>", "first"/"last" unit means, "maxunit".
struct Expected {
  long N[4] = {};
  std::vector<std::pair<double, double>> stats;  // levels 1..4 in order, variables in file order
  double first[2] = {}, last[2] = {};
  int maxunit = 0;
  long complete = 0;               // level-1 records without a missing value (m1.dta)
  double completemean[2] = {};
};

Expected readexpected() {
  Expected e;
  std::istringstream in(readfile(kData + "expected.txt"));
  std::string tag;
  while (in >> tag) {
    if (tag == "N") {
      for (auto& n : e.N) in >> n;
    } else if (tag == "first") {
      in >> e.first[0] >> e.first[1];
    } else if (tag == "last") {
      in >> e.last[0] >> e.last[1];
    } else if (tag == "maxunit") {
      in >> e.maxunit;
    } else if (tag == "missing") {
      in >> e.complete >> e.completemean[0] >> e.completemean[1];
    } else {
      std::string var;
      double m, s;
      in >> var >> m >> s;
      e.stats.push_back({m, s});
    }
  }
  return e;
}

double sd(const std::vector<double>& v, size_t stride, size_t col) {
  double sum = 0, ss = 0;
  size_t n = 0;
  for (size_t i = col; i < v.size(); i += stride, ++n) sum += v[i];
  const double mean = sum / static_cast<double>(n);
  for (size_t i = col; i < v.size(); i += stride) ss += (v[i] - mean) * (v[i] - mean);
  return std::sqrt(ss / static_cast<double>(n - 1));
}

// The rows "  NAME    N    MEAN    SD    MIN    MAX" of the statistics file's four tables.
std::vector<std::vector<double>> ststables(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string name;
    double n, mean, s, lo, hi;
    if ((ls >> name >> n >> mean >> s >> lo >> hi) && name != "VARIABLE") rows.push_back({n, mean, s});
  }
  return rows;
}

TEST(Veq4Build, EveryKindGivesRsCountsMeansAndSds) {
  const Expected ex = readexpected();
  std::map<std::string, std::string> files;
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    TempCwd w;
    copykind(w, k);
    writefile("t.mdmt", maketemplate(k));
    ASSERT_EQ(buildfrom("t.mdmt"), -1);
    for (int l = 0; l < 4; ++l) EXPECT_EQ(veq4::buildstate.nunits[l], ex.N[l]);
    const Mdm m = readmdm("out.mdm");
    ASSERT_TRUE(m.ok);
    EXPECT_DOUBLE_EQ(m.version, 7.01);
    EXPECT_EQ(m.maxunit, ex.maxunit);
    EXPECT_EQ(m.deletenow, 1);
    // Character IDs: the kind's code unsigned.
    EXPECT_EQ(m.rawtype, (std::map<std::string, int>{{"ascii", 2}, {"spss", 6}, {"stata", 8}, {"sas", 5}, {"systat", 3}, {"other", 9}}[k.name]));
    EXPECT_EQ(m.names[3][2], std::string("      V2    "));
    // Grand means against R; SDs of every level from the values the file holds.
    ASSERT_EQ(m.means.size(), ex.stats.size());
    for (size_t i = 0; i < m.means.size(); ++i) EXPECT_NEAR(m.means[i], ex.stats[i].first, 1e-9) << i;
    std::vector<double> l1rows, l2vals;
    for (const auto& u : m.units) {
      l1rows.insert(l1rows.end(), u.rows.begin(), u.rows.end());
      l2vals.insert(l2vals.end(), u.l2vals.begin(), u.l2vals.end());
    }
    EXPECT_NEAR(sd(l1rows, 2, 0), ex.stats[0].second, 1e-9);
    EXPECT_NEAR(sd(l1rows, 2, 1), ex.stats[1].second, 1e-9);
    EXPECT_NEAR(sd(l2vals, 1, 0), ex.stats[2].second, 1e-9);
    EXPECT_NEAR(sd(m.l3vals, 1, 0), ex.stats[3].second, 1e-9);
    EXPECT_NEAR(sd(m.l4vals, 2, 0), ex.stats[4].second, 1e-9);
    EXPECT_NEAR(sd(m.l4vals, 2, 1), ex.stats[5].second, 1e-9);
    // The nesting: blocks, count table and unit means agree with R.
    ASSERT_EQ(m.units.size(), 40u);
    long n1 = 0, c4 = 0, c3 = 0;
    for (const auto& u : m.units) n1 += u.nrec;
    for (int32_t c : m.count4) c4 += c;
    for (int32_t c : m.count3) c3 += c;
    EXPECT_EQ(n1, ex.N[0]);
    EXPECT_EQ(c4, ex.N[2]);
    EXPECT_EQ(c3, ex.N[1]);
    EXPECT_EQ(m.count4, (std::vector<int32_t>{3, 3, 3, 3}));
    EXPECT_EQ(m.count3, (std::vector<int32_t>{3, 4, 3, 4, 3, 3, 4, 3, 4, 3, 3, 3}));
    EXPECT_NEAR(m.units.front().means[0], ex.first[0], 1e-9);
    EXPECT_NEAR(m.units.front().means[1], ex.first[1], 1e-9);
    EXPECT_NEAR(m.units.back().means[0], ex.last[0], 1e-9);
    EXPECT_NEAR(m.units.back().means[1], ex.last[1], 1e-9);
    // The statistics file: N, mean and SD of every variable of the four levels, as R has them
    // to the two places the table shows.
    const auto rows = ststables(readfile("VEQ4MDM.STS"));
    ASSERT_EQ(rows.size(), ex.stats.size());
    const long ns[6] = {ex.N[0], ex.N[0], ex.N[1], ex.N[2], ex.N[3], ex.N[3]};
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i][0], ns[i]) << i;
      EXPECT_NEAR(rows[i][1], ex.stats[i].first, 0.0051) << i;
      EXPECT_NEAR(rows[i][2], ex.stats[i].second, 0.0051) << i;
    }
    // The same data from every kind: the files differ only where they name their inputs.
    std::string bytes = readfile("out.mdm");
    bytes.replace(m.rawtypeat, 4, 4, '\0');
    bytes.replace(m.rawnamesat, 4 + 4 * 260, 4 + 4 * 260, '\0');
    files[k.name] = bytes;
  }
  for (const auto& f : files) {
    size_t at = 0;
    while (at < f.second.size() && at < files["ascii"].size() && f.second[at] == files["ascii"][at]) ++at;
    EXPECT_EQ(at, files["ascii"].size()) << f.first << " differs from the ASCII build at byte " << at << " [" << f.second.substr(at > 8 ? at - 8 : 0, 30) << "] [" << files["ascii"].substr(at > 8 ? at - 8 : 0, 30) << "]";
  }
}

TEST(Veq4Build, WrittenTemplateRepeatsTheBuild) {
  for (const Kind& k : {kKinds[0], kKinds[4], kKinds[1]}) {
    SCOPED_TRACE(k.name);
    TempCwd w;
    copykind(w, k);
    writefile("t.mdmt", maketemplate(k));
    ASSERT_EQ(buildfrom("t.mdmt"), -1);
    const std::string first = readfile("out.mdm");
    const std::string tmpl = readfile("creatmdm.mdmt");
    writefile("again.mdmt", tmpl);
    ASSERT_EQ(buildfrom("again.mdmt"), -1);
    EXPECT_EQ(readfile("out.mdm"), first);
    EXPECT_EQ(readfile("creatmdm.mdmt"), tmpl);
  }
}

// The program's own form of a template, keywords in lower case and the ID lines in order.
TEST(Veq4Build, TemplateWrittenInTheProgramsForm) {
  TempCwd w;
  copykind(w, kKinds[2]);
  writefile("t.mdmt", maketemplate(kKinds[2]));
  ASSERT_EQ(buildfrom("t.mdmt"), -1);
  EXPECT_EQ(readfile("creatmdm.mdmt"),
            "#VEQ4 MDM CREATION TEMPLATE\nmdmtype:0\nrawdattype:stata\nl1fname:l1.dta\nl2fname:l2.dta\n"
            "l3fname:l3.dta\nl4fname:l4.dta\nl1missing:n\ntimeofdeletion:now\nmdmname:out.mdm\n"
            "*begin l1vars\nlevel4id:ID4\nlevel3id:ID3\nlevel2id:ID2\nYV\nXV\n*end l1vars\n"
            "*begin l2vars\nlevel4id:ID4\nlevel3id:ID3\nlevel2id:ID2\nWV\n*end l2vars\n"
            "*begin l3vars\nlevel4id:ID4\nlevel3id:ID3\nZV\n*end l3vars\n"
            "*begin l4vars\nlevel4id:ID4\nV1\nV2\n*end l4vars\n");
}

// Numeric IDs that restart within every level-4 and level-3 unit place every unit as the
// character IDs do; the header records numeric IDs as a negative kind.
TEST(Veq4Build, RestartingNumericIdsNestLikeCharacterIds) {
  const Expected ex = readexpected();
  TempCwd w;
  w.copy({"n1.sav", "n2.sav", "n3.sav", "n4.sav"});
  Kind k = kKinds[1];
  std::string t = maketemplate(k);
  for (const char* f : {"l1.sav", "l2.sav", "l3.sav", "l4.sav"}) t[t.find(f)] = 'n';
  writefile("t.mdmt", t);
  ASSERT_EQ(buildfrom("t.mdmt"), -1);
  const Mdm m = readmdm("out.mdm");
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.rawtype, -6);
  for (int l = 0; l < 4; ++l) EXPECT_EQ(m.N[l], ex.N[l]);
  EXPECT_EQ(m.count3, (std::vector<int32_t>{3, 4, 3, 4, 3, 3, 4, 3, 4, 3, 3, 3}));
  for (size_t i = 0; i < m.means.size(); ++i) EXPECT_NEAR(m.means[i], ex.stats[i].first, 1e-9) << i;
  EXPECT_NEAR(m.units.back().means[0], ex.last[0], 1e-9);
  EXPECT_EQ(m.l3own.front(), "1.000000");
  EXPECT_EQ(m.l3parent.back(), "4.000000");
}

// Level-1 records with a missing value are passed over when the template declares missing data,
// and end the build when it does not.
TEST(Veq4Build, MissingLevel1Values) {
  const Expected ex = readexpected();
  for (const char* flag : {"y", "n"}) {
    SCOPED_TRACE(flag);
    TempCwd w;
    copykind(w, kKinds[2]);
    w.copy({"m1.dta"});
    std::string t = maketemplate(kKinds[2]);
    t.replace(t.find("l1fname:l1.dta"), 14, "l1fname:m1.dta");
    t.replace(t.find("l1missing:n"), 11, std::string("l1missing:") + flag);
    writefile("t.mdmt", t);
    if (std::string(flag) == "n") {
      EXPECT_EQ(buildfrom("t.mdmt"), 100);
      EXPECT_NE(readfile("VEQ4MDM.STS").find("There are missing data at level-1. Unable to continue."), std::string::npos);
      continue;
    }
    ASSERT_EQ(buildfrom("t.mdmt"), -1);
    const Mdm m = readmdm("out.mdm");
    EXPECT_EQ(m.N[0], ex.complete);
    EXPECT_EQ(m.missingflag, 1);
    EXPECT_NEAR(m.means[0], ex.completemean[0], 1e-9);
    EXPECT_NEAR(m.means[1], ex.completemean[1], 1e-9);
  }
}

// ASCII data with one missing-value code for every level-1 variable: a record holding the code
// is passed over, and the written template keeps the code.
TEST(Veq4Build, AsciiMissingCodeSameForAll) {
  TempCwd w;
  copykind(w, kKinds[0]);
  std::string l1 = readfile("l1.dat");
  const size_t third = l1.find('\n', l1.find('\n') + 1) + 1;
  l1.replace(third + 12, 10, "   -99.000");
  writefile("l1.dat", l1);
  std::string t = maketemplate(kKinds[0]);
  t.replace(t.find("l1missing:n"), 11, "L1MISSING:Y/SAME\n-99");
  writefile("t.mdmt", t);
  ASSERT_EQ(buildfrom("t.mdmt"), -1);
  EXPECT_EQ(veq4::buildstate.nunits[0], readexpected().N[0] - 1);
  EXPECT_NE(readfile("creatmdm.mdmt").find("\nl1missing:y/SAME\n-99.000000\ntimeofdeletion:now\n"), std::string::npos);
}

}  // namespace
