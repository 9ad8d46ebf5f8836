// The Stat/Transfer layer on ReadStat: type table and look-up, the console file picker, the
// library operations, and cases read through it compared with the native readers.
#include "common/rawdata/rawfile.h"
#include "common/rawdata/spss.h"
#include "common/rawdata/stata.h"
#include "common/rawdata/stattransfer.h"
#include "rawtestutil.h"

using namespace rawtest;
using veq::missingval;

namespace {

// Exercises the layer at two depths: the ST_ operations on a handle, and the functions that work
// on a level of veq::rawreaders. At the level, stopenfile comes first, streaddict fills st.vars,
// the test marks variables by their code, and readstrecord delivers cases until it returns
// nonzero. Values are compared with fixed tables and with those of the native SPSS and Stata
// readers. Small delimited files written on the spot cover the rules for IDs, text in numeric
// columns and long names. The console picker and the splitting of a typed answer are tested on
// their own.
struct StRawTest : RawTest {};

// Opens a file through the layer as the level's file and reads its dictionary.
int openst(const std::string& path, int code, int level = 0) {
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value. The
  // result is the number of variables found by streaddict.
  int r = veq::stopenfile(level, path.c_str(), code);
  EXPECT_EQ(r, 0) << path;
  return veq::streaddict(level);
}

// Reads every case of the level through the layer with the given ID and kept variables.
struct Cases {
  // Either cids or ids is filled, depending on numeric; data has one row per case in both modes.
  std::vector<std::string> cids;
  std::vector<double> ids;
  std::vector<std::vector<double>> data;
};

Cases readall_st(int idvar, const std::vector<int>& keep, int numeric) {
  Cases c;
  auto& st = veq::rawreaders.level[0].st;
  veq::rawreaders.numericids = numeric;
  st.vars[static_cast<size_t>(idvar)].code = veq::kSelId;
  // Every kept variable gets the same code, so the order of keep is lost. Callers list the columns
  // in ascending order to match the order of the values in d.
  for (int k : keep) st.vars[static_cast<size_t>(k)].code = veq::kSelKeep;
  char id[13];
  std::vector<double> d(keep.size());
  // The loop ends on any nonzero result, so callers check the number of cases before they index
  // into them.
  while (veq::readstrecord(id, d.data(), 0) == 0) {
    if (numeric)
      c.ids.push_back(veq::loadnumid(id));
    else
      c.cids.push_back(idtext(id));
    c.data.push_back(d);
  }
  return c;
}

}  // namespace

TEST_F(StRawTest, TypeTableAndLookup) {
  struct Case {
    const char* keyword;
    int code;
  };
  // The look-up ignores case and wants the whole keyword; an unknown or empty one gives -1.
  for (const Case& c : {Case{"SPSS", 22}, Case{"spss", 22}, Case{"statistica", 30}, Case{"excel", 7},
                        Case{"sas-win", 38}, Case{"DELIM", 18}, Case{"Stata/SE", 14}, Case{"db2", 44},
                        Case{"nope", -1}, Case{"", -1}}) {
    EXPECT_EQ(veq::sttypecode(c.keyword), c.code) << c.keyword;
  }
  EXPECT_EQ(veq::StFileTypeTable[49].keyword, nullptr);
  EXPECT_EQ(veq::StFileTypeTable[50].code, 0);
  std::string f = veq::stfilterlist();
  // The length is given because the text contains nulls, which would otherwise end it: 29 + 1 + 14
  // + 1 + 6 = 51 characters for the first description, its pattern and the start of the second
  // description.
  const std::string first("SAS Data File- Versions 7/8/9\0*.sd7;sas7bdat\0SAS V6", 51);
  EXPECT_EQ(f.substr(0, first.size()), first);
  // Compares the last three characters, "2" and two nulls: one null ends the last pattern and the
  // other ends the list.
  EXPECT_EQ(f.substr(f.size() - 3), std::string("db2\0\0", 5).substr(2));
}

TEST_F(StRawTest, ConsolePicker) {
  TempFile answers({}, "");
  struct Case {
    std::string input;
    int result, code;
    const char* keyword;
  };
  const std::string csv = fixture("base.csv");
  // The number typed is a place in the menu, not a type code: 3 gives code 7 and 7 gives code 18.
  // In the second case a file that does not exist and the choice 0 are each asked again. An empty
  // line, the end of the input, or a file without a type cancels.
  const Case cases[] = {
      {csv + "\n3\n", 1, 7, "excel"},
      {"/no/such/file\n" + csv + "\n0\n7\n", 1, 18, "delim"},
      {"\n", 0, -1, ""},
      {"", 0, -1, ""},
      {csv + "\n", 0, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    FILE* fp = std::fopen(answers.path.c_str(), "w");
    std::fputs(c.input.c_str(), fp);
    std::fclose(fp);
    // The picker reads standard input, so it is pointed at the answers afresh for each case.
    ASSERT_NE(std::freopen(answers.path.c_str(), "r", stdin), nullptr);
    std::string keyword, path;
    // Start values that no case expects, so a result the picker left unset would be noticed; on
    // cancelling, code must become -1.
    int code = 99, r = -1;
    Outcome o = run([&] { r = veq::stfiledialog(keyword, &code, path, "Choose Level-1 File"); });
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(keyword, c.keyword);
    if (r) {
      EXPECT_EQ(path, csv);
    }
    // The line break, the 19 characters of the title and the second line break make 21; the menu
    // text after them is not compared.
    EXPECT_EQ(o.out.substr(0, 21), "\nChoose Level-1 File\n");
  }
  // Detaches standard input from the temporary file, so that later reads meet the end of input.
  std::freopen("/dev/null", "r", stdin);
}

TEST_F(StRawTest, OpenResults) {
  auto* h = veq::ST_OpenEnvironment();
  EXPECT_EQ(veq::ST_OpenInputFile(h, 22, "/no/such/file.sav"), -1);
  EXPECT_EQ(veq::ST_OpenInputFile(h, 7, fixture("base.csv").c_str()), -2);   // Excel: not read here
  EXPECT_EQ(veq::ST_OpenInputFile(h, 22, fixture("base.csv").c_str()), -2);  // not an SPSS file
  // The same handle opens a file after three failed attempts, so a failure leaves it usable.
  EXPECT_EQ(veq::ST_OpenInputFile(h, 22, fixture("base_plain.sav").c_str()), 0);
  // A second file is refused while one is open, and the first stays in place: the dictionary read
  // next is still its own.
  EXPECT_EQ(veq::ST_OpenInputFile(h, 22, fixture("base_plain.sav").c_str()), -3);
  EXPECT_EQ(veq::ST_ReadDict(h), 4);
  EXPECT_STREQ(veq::ST_GetVarName(h, 1), "cid");
  // Type 1 is a number and type 2 a string.
  EXPECT_EQ(veq::ST_GetVarType(h, 0), 1);
  EXPECT_EQ(veq::ST_GetVarType(h, 1), 2);
  EXPECT_EQ(veq::ST_GetVarPrintWidth(h, 1), 12);
  EXPECT_EQ(veq::ST_InitReadOnly(h), 0);
  const void* v = nullptr;
  int len = 0;
  EXPECT_EQ(veq::ST_GetVarData(h, 0, &v, &len), -1);  // no case read yet
  ASSERT_EQ(veq::ST_ReadRecord(h), 0);
  ASSERT_EQ(veq::ST_GetVarData(h, 1, &v, &len), 0);
  // At this depth the text is as written in the file; upper-casing and justifying are done later,
  // for the ID slot of readstrecord.
  EXPECT_STREQ(static_cast<const char*>(v), "a17");
  EXPECT_EQ(veq::ST_GetVarData(h, 9, &v, &len), -1);
  EXPECT_EQ(veq::ST_CloseFiles(h), 0);
  // After closing, a read reports the end of the data. The handle itself remains valid until
  // ST_CloseEnvironment.
  EXPECT_EQ(veq::ST_ReadRecord(h), 1);
  veq::ST_CloseEnvironment(h);
}

TEST_F(StRawTest, SameCasesAsTheNativeReaders) {
  const double ids[] = {1, 2, 3, 17, 42};
  const char* cids[] = {"a17", "b2", "c3", "ABCDEFGHIJKL", "e5"};
  // SPSS files declare 99 (xv) and 35..45 (yv) missing.
  const double xv[] = {1.5, missingval, 3.25, -4, 100}, yv[] = {10, 20, missingval, 40, 50};
  // Values declared missing must come out as missingval too: the fourth yv is 40, which lies in
  // 35..45, so it is kept for the other formats and missing for SPSS.
  const double sxv[] = {1.5, missingval, 3.25, -4, missingval}, syv[] = {10, 20, missingval, missingval, 50};
  struct Case {
    const char* file;
    int code;
    bool spss;
  };
  const Case cases[] = {{"base_plain.sav", 22, true}, {"base_byte.sav", 22, true}, {"base.zsav", 22, true},
                        {"base_v8.dta", 14, false},   {"base_v12.dta", 14, false}, {"base_v13.dta", 14, false},
                        {"base.xpt", 12, false},      {"base.sas7bdat", 38, false}, {"base.csv", 18, false},
                        {"base.tsv", 18, false}};
  for (const Case& c : cases) {
    for (int numeric = 0; numeric <= 1; ++numeric) {
      SCOPED_TRACE(std::string(c.file) + (numeric ? " numeric" : " character"));
      veq::resetrawreaders();
      // Makes findrawvar search the layer's variables; 9 goes with this layer as 8 does with the
      // native Stata reader.
      veq::rawreaders.rawdatatype = 9;
      ASSERT_EQ(openst(fixture(c.file), c.code), 4);
      EXPECT_EQ(veq::findrawvar(0, "XV"), 2);
      Cases got = readall_st(numeric ? 0 : 1, {2, 3}, numeric);
      ASSERT_EQ(got.data.size(), 5u);
      for (int k = 0; k < 5; ++k) {
        if (numeric)
          EXPECT_EQ(got.ids[k], ids[k]);
        else
          EXPECT_EQ(got.cids[k], normid(cids[k]));
        EXPECT_EQ(got.data[k][0], c.spss ? sxv[k] : xv[k]) << k;
        EXPECT_EQ(got.data[k][1], c.spss ? syv[k] : yv[k]) << k;
      }
    }
  }
  // The native SPSS and Stata readers give the same values for the same files.
  for (const Case& c : {cases[1], cases[4]}) {
    SCOPED_TRACE(c.file);
    veq::resetrawreaders();
    openlevel(0, fixture(c.file));
    veq::rawreaders.numericids = 1;
    std::vector<std::vector<double>> native;
    char id[13];
    double d[2];
    if (c.spss) {
      veq::spsshead(0);
      auto& sp = veq::rawreaders.level[0].spss;
      // spssdict needs the case size that spsshead has just read, so the order of the two calls
      // matters.
      veq::spssdict(veq::rawreaders.level[0].fp, 0, sp.casesize, sp.vars);
      sp.vars[0].code = veq::kSelId;
      // An SPSS dictionary counts in units of 8 bytes, and the 12-character cid takes two of them.
      // Hence id is 0, cid 1 and 2, xv 3 and yv 4, where the layer has xv and yv at 2 and 3.
      sp.vars[3].code = sp.vars[4].code = veq::kSelKeep;
      while (veq::readspssrecord(id, d, 0) == 0) native.push_back({veq::loadnumid(id), d[0], d[1]});
    } else {
      ASSERT_EQ(veq::statahead(0), 0);
      auto& st = veq::rawreaders.level[0].stata;
      st.codes[0] = veq::kSelId;
      st.codes[2] = st.codes[3] = veq::kSelKeep;
      while (veq::readstatarecord(d, id, 0) == 0) native.push_back({veq::loadnumid(id), d[0], d[1]});
    }
    // The native pass leaves its file and selection in level 0, which the layer is about to use.
    veq::resetrawreaders();
    openst(fixture(c.file), c.code);
    Cases got = readall_st(0, {2, 3}, 1);
    ASSERT_EQ(native.size(), got.data.size());
    for (size_t k = 0; k < native.size(); ++k) {
      EXPECT_EQ(native[k][0], got.ids[k]);
      EXPECT_EQ(native[k][1], got.data[k][0]);
      EXPECT_EQ(native[k][2], got.data[k][1]);
    }
  }
}

TEST_F(StRawTest, IdsFromDelimitedText) {
  TempFile f({}, ".csv");
  FILE* fp = std::fopen(f.path.c_str(), "w");
  // The rows cover fractional IDs, a quoted field with a comma in it, an empty last field, and
  // numbers of 12 and 13 digits.
  std::fputs("num,name,v\r\n42.9,abcdefghijkl,1\r\n42.7,\"q,r\",\r\n999999999999,x,3\r\n1e12,y,4\r\n", fp);
  std::fclose(fp);
  ASSERT_EQ(openst(f.path, 18), 3);
  auto& st = veq::rawreaders.level[0].st;
  EXPECT_EQ(st.vars[1].type, 2);
  // The width is that of the longest value in the column, "abcdefghijkl".
  EXPECT_EQ(st.vars[1].width, 12);
  EXPECT_EQ(std::string(st.vars[0].name.c), normvar("NUM"));
  // With the text column as the ID, num is not selected, so the 13-digit number in the last row
  // does no harm here.
  Cases c = readall_st(1, {2}, 0);
  ASSERT_EQ(c.cids.size(), 4u);
  EXPECT_EQ(c.cids[0], "ABCDEFGHIJKL");
  EXPECT_EQ(c.cids[1], normid("q,r"));
  EXPECT_EQ(c.data[1][0], missingval);
  // Cut to 12 characters, an ID of 13 would be that of another unit: it is refused.
  {
    TempFile g({}, ".csv");
    FILE* gp = std::fopen(g.path.c_str(), "w");
    std::fputs("name,v\nabcdefghijkl,1\n abcdefghijkl,2\nabcdefghijklm,3\n", gp);
    std::fclose(gp);
    veq::resetrawreaders();
    ASSERT_EQ(openst(g.path, 18), 2);
    char gid[13];
    double gd[1];
    veq::rawreaders.level[0].st.vars[0].code = veq::kSelId;
    ASSERT_EQ(veq::readstrecord(gid, gd, 0), 0);
    EXPECT_EQ(idtext(gid), "ABCDEFGHIJKL");
    ASSERT_EQ(veq::readstrecord(gid, gd, 0), 0);  // the field's blanks are not the ID's
    EXPECT_EQ(idtext(gid), "ABCDEFGHIJKL");
    Outcome lo = run([&] { veq::readstrecord(gid, gd, 0); });
    EXPECT_EQ(lo.out, "Your ID variable is longer than 12 characters.\n");
    EXPECT_EQ(lo.code, 100);
  }

  veq::resetrawreaders();
  openst(f.path, 18);
  veq::rawreaders.numericids = 1;
  st.vars[0].code = veq::kSelId;
  char id[13];
  double d[1];
  // A fractional ID is made whole, but not by rounding to the nearest: 42.9 becomes 43 while 42.7
  // becomes 42.
  std::vector<double> want = {43, 42, 999999999999.0};
  for (double w : want) {
    ASSERT_EQ(veq::readstrecord(id, d, 0), 0);
    EXPECT_EQ(veq::loadnumid(id), w);
  }
  Outcome o = run([&] { veq::readstrecord(id, d, 0); });
  EXPECT_EQ(o.out, "ID must be no more than 12 digits long\n");
  EXPECT_EQ(o.code, 100);
}

// A chosen column of delimited text holding text (NA written for a missing value) is refused at the
// first case, naming the file, the column and the first field that is no number; an unchosen one
// and the ID are read as before.
TEST_F(StRawTest, TextInAChosenColumnOfDelimitedText) {
  TempFile f({}, ".csv");
  FILE* fp = std::fopen(f.path.c_str(), "w");
  std::fputs("g,y,note,z\n1,2.5,a,7\n\n1,NA,b,8\n2,3,c,\n", fp);
  std::fclose(fp);
  // The message takes the file name from these settings. They are global, so the name is cleared
  // at the end of the test.
  veq::createsettings.raw[0].fname = f.path;
  ASSERT_EQ(openst(f.path, 18), 4);
  auto& st = veq::rawreaders.level[0].st;
  st.vars[0].code = veq::kSelId;
  st.vars[1].code = veq::kSelKeep;
  char id[13];
  double d[1];
  Outcome o = run([&] { veq::readstrecord(id, d, 0); });
  EXPECT_EQ(o.out, "\n" + f.path + ", record 2 (line 4), column y: \"NA\" is not a number (a missing value is an empty field)\n");
  EXPECT_EQ(o.code, 100);

  veq::resetrawreaders();
  openst(f.path, 18);
  Cases c = readall_st(0, {3}, 0);
  // The blank line is not a case, and the text in y and note is ignored because neither is chosen.
  ASSERT_EQ(c.data.size(), 3u);
  EXPECT_EQ(c.data[1][0], 8.0);
  EXPECT_EQ(c.data[2][0], missingval);
  veq::createsettings.raw[0].fname.clear();
}

TEST_F(StRawTest, NamesOverTwelveCharacters) {
  TempFile f({}, ".csv");
  FILE* fp = std::fopen(f.path.c_str(), "w");
  std::fputs("id,averyverylongname\n1,2\n", fp);
  std::fclose(fp);
  // Opening succeeds, and the 17-character name is refused only when the dictionary is read. So
  // the two steps are called separately here, with just the second inside run.
  ASSERT_EQ(veq::stopenfile(0, f.path.c_str(), 18), 0);
  Outcome o = run([] { veq::streaddict(0); });
  EXPECT_EQ(o.out, "Variable names limited to 12 characters!\n");
  EXPECT_EQ(o.code, 100);
}

namespace {

// A file answer "name /keyword": folder names and the keyword "stata/se" hold "/" as well.
TEST(StSplitName, KeywordAfterTheSlashThatLeavesOne) {
  // Cutting at the last slash would turn "stata/se" into "se", and cutting at the first would
  // break the folder names. An unknown keyword such as "nope" is still split off, while an empty
  // or blank one is refused.
  struct Case {
    const char* answer;
    bool ok;
    const char* name;
    const char* keyword;
  } cases[] = {
      {"base.csv /delim", true, "base.csv", "delim"},
      {"/data/run 1/base.dta /stata/se", true, "/data/run 1/base.dta", "stata/se"},
      {"/data/base.dta/stata", true, "/data/base.dta", "stata"},
      {"/data/base.dta /nope", true, "/data/base.dta", "nope"},
      {"base.csv", false, "", ""},
      {"base.csv /", false, "", ""},
      {"base.csv /  ", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string name, keyword;
    EXPECT_EQ(veq::stsplitname(c.answer, name, keyword), c.ok) << c.answer;
    if (!c.ok) continue;
    EXPECT_EQ(name, c.name) << c.answer;
    EXPECT_EQ(keyword, c.keyword) << c.answer;
  }
}

}  // namespace
