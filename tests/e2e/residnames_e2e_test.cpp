// The names and text IDs of residual files as a user's tools read them: units whose IDs differ
// only after a blank stay apart in the SPSS files of veq2 and zuk2; a level-2 variable named like
// the long name of an EB column, and the labels of a cross-classified model that hold a comma,
// give names PSPP takes without a warning; a multinomial level-2 file names its columns with the
// category.
#include <gtest/gtest.h>
#include <readstat.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "runprog.h"

namespace {

using Work = e2e::WorkDir;

// The trailing slash lets a file name be appended directly; the path climbs two levels from the
// test data folder.
const std::string kExamples = std::string(VEQ_TEST_DATA) + "/../../examples/";

// What ReadStat reads from a file: the variable names and the text values of every column.
struct Table {
  // Entry i of names and entry i of texts describe the same column. A numeric column keeps an
  // empty set in texts, so its place is still held.
  std::vector<std::string> names;
  std::vector<std::set<std::string>> texts;
};

// ReadStat calls this for the variables before it hands over values. Adding an empty set along
// with each name keeps both vectors equally long, which onvalue needs because it indexes texts
// without a bounds check.
int onvariable(int, readstat_variable_t* v, const char*, void* ctx) {
  Table* t = static_cast<Table*>(ctx);
  t->names.push_back(readstat_variable_get_name(v));
  t->texts.emplace_back();
  return READSTAT_HANDLER_OK;
}

// Only string values are stored. Because each column is a set, its size is the number of different
// texts, not the number of records: an ID repeated over many level-1 records counts once.
int onvalue(int, readstat_variable_t* v, readstat_value_t value, void* ctx) {
  if (readstat_value_type_class(value) == READSTAT_TYPE_CLASS_STRING)
    static_cast<Table*>(ctx)->texts[static_cast<size_t>(readstat_variable_get_index(v))].insert(readstat_string_value(value));
  return READSTAT_HANDLER_OK;
}

// The address of t goes to both handlers as their context, so the table fills while the parser
// runs. A failed parse is reported by EXPECT, and whatever was read until then is still returned;
// callers therefore check that columns exist before they index them.
Table readtable(const std::string& path) {
  Table t;
  readstat_parser_t* p = readstat_parser_init();
  readstat_set_variable_handler(p, onvariable);
  readstat_set_value_handler(p, onvalue);
  // Any name that does not end in ".sav" is read as a Stata file. The length test comes first so
  // that the subtraction in substr cannot wrap around on a short name.
  bool sav = path.size() > 4 && path.substr(path.size() - 4) == ".sav";
  readstat_error_t err = sav ? readstat_parse_sav(p, path.c_str(), &t) : readstat_parse_dta(p, path.c_str(), &t);
  readstat_parser_free(p);
  EXPECT_EQ(err, READSTAT_OK) << path;
  return t;
}

// What PSPP says when it lists the file ("" when PSPP is not installed); its warnings about
// names ("invalid variable name", "Duplicate long variable name") hold "variable name".
std::string psppsays(const Work& w, const std::string& path) {
  // Without PSPP the empty answer holds no "variable name", so the callers' checks for that text
  // pass and only their ReadStat checks count.
  const std::string pspp = "/usr/bin/pspp";
  if (access(pspp.c_str(), X_OK) != 0) return "";
  e2e::writefile(w.path("list.sps"), "GET FILE=\"" + path + "\".\nDISPLAY DICTIONARY.\nLIST.\n");
  e2e::ProgOptions o;
  o.cwd = w.dir;
  e2e::ProgResult r = e2e::runprog({pspp, "-O", "format=txt", w.path("list.sps")}, o);
  EXPECT_EQ(r.exitcode, 0) << r.out.substr(0, 2000);
  return r.out;
}

// The lines of a raw file with every 4-place ID field at the given places given a blank after
// its first character: "R01 " becomes "R 01", "  12" becomes "G 12".
void blankids(const std::string& from, const std::string& to, const std::vector<size_t>& at) {
  // Each field is replaced by exactly four characters, so later columns keep their places and the
  // format of the template still fits. Lines must reach every offset in `at`, and each field must
  // hold something other than blanks.
  std::ifstream in(from);
  std::ofstream out(to);
  std::string line;
  while (std::getline(in, line)) {
    for (size_t a : at) {
      std::string f = line.substr(a, 4);
      // For "  12", b is 2 and e is 3, so t is "12"; it starts with a digit and gets "G", 3 - 2 =
      // 1 blank and "12". A number may have at most three digits, or the blank count would wrap
      // around. For "R01 ", t is "R01" and becomes "R 01".
      size_t b = f.find_first_not_of(' '), e = f.find_last_not_of(' ');
      std::string t = f.substr(b, e - b + 1);
      std::string id = t[0] >= '0' && t[0] <= '9' ? "G" + std::string(3 - t.size(), ' ') + t : t.substr(0, 1) + " " + t.substr(1);
      // Pads a short result, such as "R 1" to "R 1 ", and cuts a longer one to four places.
      id.resize(4, ' ');
      line.replace(a, 4, id);
    }
    out << line << "\n";
  }
}

TEST(ResidNamesE2e, Veq2SpssIdsWithABlankAndAChosenVariableNamedLikeAnEbColumn) {
  Work w;
  e2e::writerawfiles(w, "veq2/em_rs.csv", 3, 1, {}, "a1.dat", "a2.dat");
  // Both levels get the same rewriting, so the level-1 records still find their level-2 unit.
  blankids(w.path("a1.dat"), w.path("l1.dat"), {0});
  blankids(w.path("a2.dat"), w.path("l2.dat"), {0});
  // The level-2 variable is called EBX on purpose: X has a random slope in the model below, and
  // the EB column of that slope takes the same long name.
  e2e::writefile(w.path("t.mdmt"), e2e::mdmtemplate("rs.mdm", {"Y", "X", "Z"}, {"EBX"}));
  e2e::ProgResult m = e2e::runveq2(w, "-r t.mdmt");
  ASSERT_EQ(m.exitcode, 0) << m.out;
  e2e::writefile(w.path("c.veq"),
                 "NUMIT:5000,N\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+EBX+RANDOM/\n"
                 "LEVEL2:X=INTRCPT2+RANDOM/\nLEV1OLS:0\nHYPOTH:n\nCONSTRAIN:N\nHETEROL1VAR:n\nLVR:n\nMLF:N\n"
                 "FULLOUTPUT:N\nRESFILTYPE:SPSS\nRESFIL1:Y\nRESFIL2:Y/EBX\nOUTPUT:c.lis\n"
                 "TITLE:ids with a blank\n");
  e2e::ProgResult r = e2e::runveq2(w, "rs.mdm c.veq");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  // The expected number of units comes from the source data, independent of the program: the
  // different values in the first column of the CSV file.
  std::set<double> ids;
  for (const auto& row : e2e::readcsv("veq2/em_rs.csv")) ids.insert(row[0]);
  const size_t units = ids.size();
  for (const char* f : {"resfil1.sav", "resfil2.sav"}) {
    Table t = readtable(w.path(f));
    ASSERT_FALSE(t.texts.empty());
    // Were the IDs cut at the blank, "G 12" and "G 13" would both read "G" and the set would be
    // smaller than the number of units.
    EXPECT_EQ(t.texts[0].size(), units) << f;
    EXPECT_EQ(t.texts[0].count("G 12"), 1u) << f;
    EXPECT_EQ(psppsays(w, w.path(f)).find("variable name"), std::string::npos) << f;
  }
  std::vector<std::string> names = readtable(w.path("resfil2.sav")).names;
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[8], "EBX");
  // The chosen variable is the last column; since EBX is already taken by then, it gets a number
  // at its end.
  EXPECT_EQ(names.back(), "EBX2");
}

TEST(ResidNamesE2e, Zuk2SpssRowIdsWithABlankStayApart) {
  Work w;
  // A level-1 record holds the row ID at place 0 and the column ID at place 4. Both must change in
  // step with the row and column files, or the records would no longer match them.
  blankids(kExamples + "cross_l1.dat", w.path("cross_l1.dat"), {0, 4});
  blankids(kExamples + "cross_row.dat", w.path("cross_row.dat"), {0});
  blankids(kExamples + "cross_col.dat", w.path("cross_col.dat"), {0});
  std::ifstream t(kExamples + "cross.mdmt"), c(kExamples + "cross.veq");
  std::string mdmt((std::istreambuf_iterator<char>(t)), {}), cmd((std::istreambuf_iterator<char>(c)), {});
  e2e::writefile(w.path("cross.mdmt"), mdmt);
  // The 18 characters replaced are the two lines "RESFIL1:N" and "RESROW:N" with the line break
  // between them. If the example no longer holds them, find gives npos and replace throws, so the
  // test cannot go on with residual files switched off.
  cmd.replace(cmd.find("RESFIL1:N\nRESROW:N"), 18, "RESFILTYPE:SPSS\nRESFIL1:Y\nRESROW:Y");
  e2e::writefile(w.path("cross.veq"), cmd);
  e2e::ProgOptions o;
  o.cwd = w.dir;
  // The build must come first: it makes the cross.mdm that the next run reads. Both run in the
  // work folder, as their file names are relative.
  ASSERT_EQ(e2e::runprog({std::string(VEQ_BIN_DIR) + "/zuk2", "-nowait", "-r", "cross.mdmt"}, o).exitcode, 0);
  e2e::ProgResult r = e2e::runprog({std::string(VEQ_BIN_DIR) + "/zuk2", "-nowait", "cross.mdm", "cross.veq"}, o);
  ASSERT_EQ(r.exitcode, 0) << r.out;
  // The rows of the row file that have records.
  std::set<std::string> withrecords;
  // Counted from the untouched example files, where both sides have the same four-character ID
  // with its padding. A row without level-1 records adds 0, so it is not expected in the residual
  // files.
  std::ifstream lf(kExamples + "cross_l1.dat"), rf(kExamples + "cross_row.dat");
  for (std::string line; std::getline(lf, line);) withrecords.insert(line.substr(0, 4));
  size_t rows = 0;
  for (std::string line; std::getline(rf, line);) rows += withrecords.count(line.substr(0, 4));
  for (const char* f : {"resfil1.sav", "resrow.sav"}) {
    Table tb = readtable(w.path(f));
    ASSERT_FALSE(tb.texts.empty());
    EXPECT_EQ(tb.texts[0].size(), rows) << f;
    EXPECT_EQ(tb.texts[0].count("R 01"), 1u) << f;
  }
}

TEST(ResidNamesE2e, Zuk3SpssLongNamesFromLabelsWithACommaAreValid) {
  Work w;
  for (const char* f : {"cross3_l1.dat", "cross3_row.dat", "cross3_col.dat", "cross3_clus.dat"})
    std::filesystem::copy_file(kExamples + f, w.path(f));
  std::ifstream t(kExamples + "cross3.mdmt"), c(kExamples + "cross3.veq");
  std::string mdmt((std::istreambuf_iterator<char>(t)), {}), cmd((std::istreambuf_iterator<char>(c)), {});
  e2e::writefile(w.path("cross3.mdmt"), mdmt);
  cmd.replace(cmd.find("RESFIL1:N\nRESROW:N\nRESCOL:N\nRESCLUS:N"), 36,
              "RESFILTYPE:SPSS\nRESFIL1:N\nRESROW:Y\nRESCOL:Y\nRESCLUS:Y");
  e2e::writefile(w.path("cross3.veq"), cmd);
  e2e::ProgOptions o;
  o.cwd = w.dir;
  ASSERT_EQ(e2e::runprog({std::string(VEQ_BIN_DIR) + "/zuk3", "-nowait", "-r", "cross3.mdmt"}, o).exitcode, 0);
  e2e::ProgResult r = e2e::runprog({std::string(VEQ_BIN_DIR) + "/zuk3", "-nowait", "cross3.mdm", "cross3.veq"}, o);
  ASSERT_EQ(r.exitcode, 0) << r.out;
  struct Want {
    const char* file;
    const char* eb;
  } wants[] = {{"resrow.sav", "EBtheta0_b00"}, {"rescol.sav", "EB_theta0_c00"}, {"resclus.sav", "EBtheta0_d00"}};
  // The name is searched among all columns, so its position does not matter. This check works
  // through ReadStat and so holds even where PSPP is missing.
  for (const Want& x : wants) {
    Table tb = readtable(w.path(x.file));
    EXPECT_NE(std::find(tb.names.begin(), tb.names.end(), x.eb), tb.names.end()) << x.file;
    EXPECT_EQ(psppsays(w, w.path(x.file)).find("variable name"), std::string::npos) << x.file;
  }
}

TEST(ResidNamesE2e, Veq2MultinomialLevel2NamesCarryTheCategory) {
  Work w;
  FILE* l1 = std::fopen(w.path("l1.dat").c_str(), "w");
  FILE* l2 = std::fopen(w.path("l2.dat").c_str(), "w");
  // Seven outcomes against eight records per unit shift the pattern by one each time: unit 1
  // starts at ys[0], unit 2 at ys[8 % 7] = ys[1]. Every unit thus has all three categories, but
  // not the same mix.
  const double ys[] = {1, 2, 3, 3, 1, 2, 2};
  // rec runs on across units, from 0 to 47, so X rises from -2.0 to 2.7 over the whole file.
  for (int unit = 1, rec = 0; unit <= 6; ++unit) {
    std::fprintf(l2, "%4d%10.4f\n", unit, 0.5 * unit);
    for (int i = 0; i < 8; ++i, ++rec) std::fprintf(l1, "%4d%10.4f%10.4f\n", unit, ys[rec % 7], 0.1 * rec - 2.0);
  }
  // Closing writes out the buffered lines; the build below would otherwise read incomplete files.
  std::fclose(l1);
  std::fclose(l2);
  e2e::writefile(w.path("t.mdmt"), e2e::mdmtemplate("c.mdm", {"Y", "X"}, {"W"}));
  ASSERT_EQ(e2e::runveq2(w, "-r t.mdmt").exitcode, 0);
  const std::string model = "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:X=INTRCPT2/\n";
  struct Case {
    const char* kind;
    const char* file;
    std::vector<std::string> names;  // after L2ID, NJ, CHIPCT, MDIST
  } cases[] = {
      {"SPSS", "r2.sav",
       {"EB1INTRCPT1", "EB2INTRCPT1", "OL1INTRCPT1", "OL2INTRCPT1", "FV1INTRCPT1", "FV1X", "FV2INTRCPT1", "FV2X",
        "EC1INTRCPT1", "EC1X", "EC2INTRCPT1", "EC2X"}},
      {"STATA", "r2.dta",
       {"EB1INTRCPT1", "EB2INTRCPT1", "OL1INTRCPT1", "OL2INTRCPT1", "FV1INTRCPT1", "FV1X", "FV2INTRCPT1", "FV2X",
        "EC1INTRCPT1", "EC1X", "EC2INTRCPT1", "EC2X"}},
  };
  for (const Case& c : cases) {
    // Three categories need two equations, so the model is written twice and the names carry 1 or
    // 2. Only the intercept is random, hence EB and OL columns for INTRCPT1 alone, while FV and EC
    // also cover X.
    e2e::writefile(w.path("c.veq"), "NONLIN:MULTINOMIAL,3\nMACROIT:5\nMICROIT:5\nHYPOTH:N\nLEV1OLS:0\nCONSTRAIN:N\n"
                                        "LVR:N\nFULLOUTPUT:N\nLEVEL1DELETION:NONE\n" + model + model +
                                        "RESFILTYPE:" + c.kind + "\nRESFIL1:N\nRESFIL2:Y\nRESFIL2NAME:" + c.file +
                                        "\nOUTPUT:c.lis\nTITLE:categories\n");
    e2e::ProgResult r = e2e::runveq2(w, "c.mdm c.veq");
    ASSERT_EQ(r.exitcode, 0) << r.out;
    std::vector<std::string> names = readtable(w.path(c.file)).names;
    // Stops the test before the slice below could run past the end: 4 leading columns and 12
    // expected names need at least 16. Further columns after these are allowed.
    ASSERT_GE(names.size(), 4 + c.names.size()) << c.kind;
    EXPECT_EQ(std::vector<std::string>(names.begin() + 4, names.begin() + 4 + static_cast<long>(c.names.size())),
              c.names)
        << c.kind;
  }
}

}  // namespace
