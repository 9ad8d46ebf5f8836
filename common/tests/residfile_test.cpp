// Residual files of any number of levels: one small four-level file (three ID columns, a count, a
// head value, a list with a value that could not be computed, an empty block and a chosen
// variable) written in each of the five kinds and read back.
#include "common/resid/residfile.h"

#include <gtest/gtest.h>
#include <readstat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/rawdata/stattransfer.h"
#include "common/run/runinit.h"
#include "common/base/strfmt.h"

namespace {

// The layout is the same for each kind, so differences between the files written come from the
// writer alone. The strings in l.text describe the head block only; what the other blocks add to
// the INPUT and format statements is made from their columns.
veq::ResidLayout fourlevels(int kind) {
  veq::ResidLayout l;
  l.kind = kind;
  l.level = 4;
  // Text IDs, so a record for this layout carries them in charids; the two-level layout further
  // down uses numids.
  l.numericids = false;
  l.product = "TEST";
  veq::ResidBlock head, eb, none, chosen;
  for (const char* n : {"L4ID", "L3ID", "L2ID"}) head.cols.push_back({n, "", veq::ResidRole::Id, false});
  head.cols.push_back({"NK", "", veq::ResidRole::Count});
  head.cols.push_back({"A", "", veq::ResidRole::Value});
  // The second string is a long name. Among the kinds tested here it shows only in the SPSS file;
  // the others carry EB1 and EB2.
  eb.cols = {{"EB1", "EBfirst", veq::ResidRole::Value}, {"EB2", "EBsecond", veq::ResidRole::Value}};
  eb.slashed = true;
  eb.formatwhenempty = true;
  chosen.cols = {{"X", "", veq::ResidRole::Value}};
  chosen.systatname = "%8.8s, ";
  chosen.sasname = "%8.8s ";
  chosen.textfmt = "%11.5f";
  // The order here is the order in the file, and a record needs one entry for each block, the
  // empty one included. An empty block takes no line: in the SAS format the chosen variable
  // follows on #3 directly after the EB block on #2.
  l.blocks = {head, eb, none, chosen};
  l.text.systatinput = "L4ID$,L3ID$,L2ID$,NK,A,\n";
  l.text.systatformat = "3*$12,#5,1*#11/";
  l.text.systatrecode = "if EB2=-99 then let EB2=.\n";
  l.text.sasinput = "L4ID L3ID L2ID NK A\n";
  l.text.sasformat = "$12. $12. $12. 5. 11.5 ";
  return l;
}

veq::ResidRecord onerecord() {
  veq::ResidRecord r;
  // One ID with leading blanks, one with a blank inside and a short one, since the kinds differ in
  // what they do with blanks.
  r.charids = {"  A1", "B2 x", "C3"};
  r.count = 3;
  // The head block has five columns but only one cell, for A: the IDs and the count are taken from
  // their own members. The second EB value is the missing code, which is expected as a dot in the
  // free format, as -99.00000 in the SYSTAT and SAS data and as a missing value in the binary
  // files.
  r.blocks = {{veq::residvalue(1.5)}, {veq::residvalue(0.25), veq::residstat(veq::missingval)}, {}, {veq::residvalue(7.0)}};
  return r;
}

std::string writefile(int kind, const std::string& name) {
  veq::ResidFile f = veq::openresidfile(name, fourlevels(kind), 1);
  veq::writeresidrecord(f, onerecord());
  // The file must be closed before it is read back, or output still held by the writer could be
  // lacking.
  veq::closeresidfile(f);
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// IDs stand right-aligned in 12 columns, the count in 5 and the value in 11, which matches the
// formats given in fourlevels. The leading blanks of "  A1" vanish in the padding.
const char* const kIdsLine = "          A1        B2 x          C3    3    1.50000\n";

TEST(ResidFile, TextKindsDescribeTheBlocksOfAFileOfAnyLevel) {
  struct Case {
    int kind;
    std::string expected;
  };
  // SYSTAT and SAS share these three lines, one for each block that has columns, and differ in the
  // statements before them and the closing ~ or semicolon. The free format puts the record on one
  // line without padding. The name RESFIL4 in the statements does not depend on the name of the
  // file, which is r.txt.
  const std::string data = std::string(kIdsLine) + "    0.25000  -99.00000\n    7.00000\n";
  const Case cases[] = {
      {veq::kResidFree, "L4ID,L3ID,L2ID,NK,A,EB1,EB2,X\n  A1,B2 x,C3,3,1.500000,0.250000,.,7.000000\n"},
      {veq::kResidSystat,
       "BASIC\nSAVE RESFIL4\nINPUT (L4ID$,L3ID$,L2ID$,NK,A,\nEB1,EB2,\n       X, \n),(3*$12,#5,1*#11/ 2*#11/,\n 1*#11,\n)\n"
       "if EB2=-99 then let EB2=.\nRUN\n" +
           data + "~\n"},
      {veq::kResidSas,
       "libname dir \".\";\ndata dir.resfil4;\ninfile cards;\nINPUT (L4ID L3ID L2ID NK A\nEB1 EB2 \n       X \n"
       ") ($12. $12. $12. 5. 11.5 #2  2*11.5 \n#3  1*11.5 \n);\ncards;\n" +
           data + ";\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(writefile(c.kind, "r.txt"), c.expected) << c.kind;
}

// The names and values a package reads from a binary file ("." a missing value).
struct Read {
  std::vector<std::string> names, values;
};

// ReadStat calls this once for each variable, in file order, and hands on the pointer given to the
// parse call as ctx. Any return other than READSTAT_HANDLER_OK would change the course of the
// parse.
int onvariable(int, readstat_variable_t* v, const char* labels, void* ctx) {
  (void)labels;
  static_cast<Read*>(ctx)->names.push_back(readstat_variable_get_name(v));
  return READSTAT_HANDLER_OK;
}

// Values arrive row by row and, within a row, in the order of the variables, so a flat list is
// enough for the single record. Numbers go through %g, which makes 3 of the count and 0.25 of the
// first EB value.
int onvalue(int, readstat_variable_t* v, readstat_value_t value, void* ctx) {
  std::vector<std::string>& out = static_cast<Read*>(ctx)->values;
  if (readstat_value_type_class(value) == READSTAT_TYPE_CLASS_STRING) out.push_back(readstat_string_value(value));
  else if (readstat_value_is_missing(value, v)) out.push_back(".");
  else out.push_back(veq::strfmt("%g", readstat_double_value(value)));
  return READSTAT_HANDLER_OK;
}

TEST(ResidFile, SpssAndStataFilesReadBackWithTheirIdsCountsAndMissingValues) {
  const std::vector<std::string> names = {"L4ID", "L3ID", "L2ID", "NK", "A", "EB1", "EB2", "X"};
  for (int kind : {veq::kResidSpss, veq::kResidStata}) {
    bool spss = kind == veq::kResidSpss;
    std::string name = spss ? "r.sav" : "r.dta";
    writefile(kind, name);
    Read got;
    readstat_parser_t* p = readstat_parser_init();
    readstat_set_variable_handler(p, onvariable);
    readstat_set_value_handler(p, onvalue);
    readstat_error_t err = spss ? readstat_parse_sav(p, name.c_str(), &got) : readstat_parse_dta(p, name.c_str(), &got);
    readstat_parser_free(p);
    ASSERT_EQ(err, READSTAT_OK) << kind;
    // SPSS shows the long names; its text IDs lose their leading blanks, not what follows a
    // blank inside ("B2 x" and "B2 y" are two units).
    std::vector<std::string> want = names;
    // Entries 5 and 6 are EB1 and EB2. The Stata file is expected with these short names, and with
    // the blanks before A1 kept.
    if (spss) want[5] = "EBfirst", want[6] = "EBsecond";
    EXPECT_EQ(got.names, want) << kind;
    std::vector<std::string> values = {spss ? "A1" : "  A1", "B2 x", "C3", "3", "1.5", "0.25", ".", "7"};
    EXPECT_EQ(got.values, values) << kind;
  }
}

// A two-level SPSS file with numeric IDs: the ID, the count, and value columns with the long
// names given (the short names EB0, EB1, ...), then the chosen variables' short names.
veq::ResidLayout twolevels(int kind, const std::vector<std::string>& longnames, const std::vector<std::string>& chosen) {
  veq::ResidLayout l;
  l.kind = kind;
  l.level = 2;
  l.product = "TEST";
  veq::ResidBlock head, eb, tail;
  head.cols = {{"L2ID", "", veq::ResidRole::Id, false}, {"NJ", "", veq::ResidRole::Count}};
  for (size_t i = 0; i < longnames.size(); ++i)
    eb.cols.push_back({veq::strfmt("EB%d", static_cast<int>(i)), longnames[i], veq::ResidRole::Value});
  for (const std::string& n : chosen) tail.cols.push_back({n, "", veq::ResidRole::Value});
  // writerecords takes the number of cells from blocks 1 and 2, so the order head, EB columns,
  // chosen variables must stay.
  l.blocks = {head, eb, tail};
  return l;
}

// The two lists run in parallel, one entry for each variable in file order.
struct Dictionary {
  std::vector<std::string> names, formats;
};

int ondictvariable(int, readstat_variable_t* v, const char*, void* ctx) {
  static_cast<Dictionary*>(ctx)->names.push_back(readstat_variable_get_name(v));
  static_cast<Dictionary*>(ctx)->formats.push_back(readstat_variable_get_format(v));
  return READSTAT_HANDLER_OK;
}

// No value handler is set, so only the dictionary is collected.
Dictionary readdictionary(const std::string& name) {
  Dictionary d;
  readstat_parser_t* p = readstat_parser_init();
  readstat_set_variable_handler(p, ondictvariable);
  // A fatal assertion cannot be used in a function that returns a value. On an error the lists
  // hold what was read up to then and the caller's comparison fails as well.
  EXPECT_EQ(readstat_parse_sav(p, name.c_str(), &d), READSTAT_OK) << name;
  readstat_parser_free(p);
  return d;
}

void writerecords(const veq::ResidLayout& l, const std::string& name, const std::vector<double>& ids) {
  veq::ResidFile f = veq::openresidfile(name, l, static_cast<long>(ids.size()));
  for (double id : ids) {
    veq::ResidRecord r;
    r.numids = {id};
    r.count = 2;
    // The first entry is empty because the head block has only an ID and a count, both set above.
    // The others get as many cells as their block has columns, possibly none.
    r.blocks = {{}, std::vector<veq::ResidCell>(l.blocks[1].cols.size(), veq::residvalue(0.5)),
                std::vector<veq::ResidCell>(l.blocks[2].cols.size(), veq::residvalue(1.0))};
    veq::writeresidrecord(f, r);
  }
  veq::closeresidfile(f);
}

TEST(ResidFile, SpssNamesAreValidAndShownOnce) {
  // Characters a name cannot hold become underscores, and 72 bytes are cut to 64. Names are
  // compared without regard to case: of EBx, EBX, EBX2 and ebx3 the second clashes with the first,
  // the digits 2 and 3 are taken by names still to come, and so it becomes EBX4. In the last case
  // the long name NJ meets the count column and gets a 2, while EB1 is that column's own short
  // name and stays.
  struct Case {
    const char* what;
    std::vector<std::string> longnames, chosen, shown;
  } cases[] = {
      // Labels of a cross-classified model hold a comma; a name holds letters, digits and _.@#$.
      {"characters a name cannot hold", {"EBtheta0,b00", "EB_theta0,c00", "EBa b-c.", "EB0x$#@.y"}, {},
       {"L2ID", "NJ", "EBtheta0_b00", "EB_theta0_c00", "EBa_b_c_", "EB0x$#@.y"}},
      {"a long name of more than 64 bytes", {"EB" + std::string(70, 'Q')}, {},
       {"L2ID", "NJ", "EB" + std::string(62, 'Q')}},
      // A chosen variable named as the long name of an EB column: the later one takes a digit.
      {"a chosen variable named like a long name", {"EBINTRCPT1", "EBX"}, {"EBX", "W"},
       {"L2ID", "NJ", "EBINTRCPT1", "EBX", "EBX2", "W"}},
      // The digit passes over the names still to come, as in the other kinds.
      {"two long names alike but for case", {"EBx", "EBX", "EBX2"}, {"ebx3"},
       {"L2ID", "NJ", "EBx", "EBX4", "EBX2", "ebx3"}},
      {"a long name that is the short name of another column", {"NJ", "EB1"}, {},
       {"L2ID", "NJ", "NJ2", "EB1"}},
  };
  for (const Case& c : cases) {
    writerecords(twolevels(veq::kResidSpss, c.longnames, c.chosen), "n.sav", {1, 2});
    std::vector<std::string> got = readdictionary("n.sav").names;
    // ReadStat shows a name in the case it is written in.
    EXPECT_EQ(got, c.shown) << c.what;
  }
}

// The width covers all digits and the sign: 12345678 needs 8, 123456789012 needs 12 and -123456789
// needs 9 + 1 = 10. In the second case the widest ID is neither first nor last, so all records
// have to be looked at.
TEST(ResidFile, SpssPrintFormatOfANumericIdHoldsItsWidestValue) {
  struct Case {
    std::vector<double> ids;
    const char* format;
  } cases[] = {
      {{1, 12345678}, "F8.0"},
      {{7, 123456789012.0, 42}, "F12.0"},
      {{-123456789.0}, "F10.0"},
  };
  for (const Case& c : cases) {
    writerecords(twolevels(veq::kResidSpss, {"EBX"}, {}), "w.sav", c.ids);
    Dictionary d = readdictionary("w.sav");
    // Fatal, because the lines below index the formats of the ID, the count and the EB column.
    ASSERT_EQ(d.formats.size(), 3u);
    EXPECT_EQ(d.formats[0], c.format) << c.ids.back();
    EXPECT_EQ(d.formats[1], "F8.0");  // the count
    EXPECT_EQ(d.formats[2], "F12.3");
  }
}

// The fields of a free-format file as the raw-data reader of comma-separated text takes them.
std::vector<std::vector<std::string>> readcsv(const std::string& name) {
  std::vector<std::vector<std::string>> rows;
  veq::StEnvironment* h = veq::ST_OpenEnvironment();
  EXPECT_EQ(veq::ST_OpenInputFile(h, 18, name.c_str()), 0);
  int n = veq::ST_ReadDict(h);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back(veq::ST_GetVarName(h, i));
  // Row 0 holds the variable names, so the first record is row 1.
  rows.push_back(names);
  EXPECT_EQ(veq::ST_InitReadOnly(h), 0);
  while (veq::ST_ReadRecord(h) == 0) {
    std::vector<std::string> row;
    for (int i = 0; i < n; ++i) {
      const void* v = nullptr;
      int len = 0;
      // What v points to depends on the variable: characters for type 2, otherwise a double. It is
      // read only when the value is not missing.
      int miss = veq::ST_GetVarData(h, i, &v, &len);
      if (miss) row.push_back(".");
      else if (veq::ST_GetVarType(h, i) == 2) row.push_back(static_cast<const char*>(v));
      else row.push_back(veq::strfmt("%g", *static_cast<const double*>(v)));
    }
    rows.push_back(row);
  }
  veq::ST_CloseFiles(h);
  veq::ST_CloseEnvironment(h);
  return rows;
}

TEST(ResidFile, FreeFormatTextIdsWithACommaOrAQuoteStayOneField) {
  veq::ResidLayout l = fourlevels(veq::kResidFree);
  veq::ResidFile f = veq::openresidfile("q.csv", l, 1);
  veq::ResidRecord r = onerecord();
  // A field with a comma or a quote is put in quotes and its inner quotes are doubled; blanks
  // alone do not call for quotes, as the second record shows with "  A1" and "B2 x".
  r.charids = {"g,1", "say \"hi\"", "C3"};
  veq::writeresidrecord(f, r);
  veq::writeresidrecord(f, onerecord());
  veq::closeresidfile(f);
  std::ifstream in("q.csv", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(),
            "L4ID,L3ID,L2ID,NK,A,EB1,EB2,X\n\"g,1\",\"say \"\"hi\"\"\",C3,3,1.500000,0.250000,.,7.000000\n"
            "  A1,B2 x,C3,3,1.500000,0.250000,.,7.000000\n");
  std::vector<std::vector<std::string>> rows = readcsv("q.csv");
  // The names and two records; fatal because the rows are indexed next.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].size(), 8u);
  EXPECT_EQ(rows[1], (std::vector<std::string>{"g,1", "say \"hi\"", "C3", "3", "1.5", "0.25", ".", "7"}));
  // The blanks before A1 are in the file but not in what the raw-data reader returns, while the
  // blank inside "B2 x" survives.
  EXPECT_EQ(rows[2], (std::vector<std::string>{"A1", "B2 x", "C3", "3", "1.5", "0.25", ".", "7"}));
}

}  // namespace
