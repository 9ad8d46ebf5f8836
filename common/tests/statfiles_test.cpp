// Dictionaries of SPSS system files and Stata files, the seven-to-a-line group rule of SYSTAT
// and SAS texts, and unique column names.
#include "common/io/statfiles.h"

#include <gtest/gtest.h>
#include <readstat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/run/runinit.h"
#include "tests/support/testsupport.h"

namespace {

// Checks the writers of SPSS and Stata dictionaries byte by byte, then the text grouping and
// column-name helpers by their results. This helper lets a writer fill a temporary file and
// returns what it wrote as a string, whose length and fixed offsets the dictionary tests compare
// with the file layouts. The Stata test that reads values back instead writes real files in the
// working folder and collects what ReadStat reports through two handlers.
std::string bytesof(const std::function<void(FILE*)>& write) {
  FILE* fp = std::tmpfile();
  write(fp);
  long n = std::ftell(fp);
  std::rewind(fp);
  std::string s(static_cast<size_t>(n), '\0');
  EXPECT_EQ(std::fread(s.data(), 1, s.size(), fp), s.size());
  std::fclose(fp);
  return s;
}

// A fixed time, so that the creation stamp in the header is the same on each run. tm_year counts
// from 1900 and tm_mon from 0, so this is 5 February 2012, 9:05:03. The one-digit day, hour,
// minute and second show that the stamp pads with blanks, not zeros.
std::tm clock0() {
  std::tm t{};
  t.tm_year = 112;
  t.tm_mon = 1;
  t.tm_mday = 5;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  return t;
}

// The offset is not checked against the length, so off + 4 must lie within s. An ASSERT_EQ on the
// size ends a test before a short string is indexed.
int32_t i32at(const std::string& s, size_t off) {
  return static_cast<int32_t>(veq::load_u32le(reinterpret_cast<const unsigned char*>(s.data()) + off));
}

std::vector<veq::SavVariable> level1vars(bool charid) {
  std::vector<veq::SavVariable> v;
  veq::SavVariable id = veq::savnumeric("L2ID");
  id.declaremissing = false;
  id.type = charid ? 12 : 0;
  id.format = charid ? veq::kSavA12 : veq::kSavF80;
  v.push_back(id);
  // An SPSS file stores text in 8-byte slots, so a 12-character ID takes two. The second slot
  // needs a variable record of its own, marked by type -1.
  if (charid) {
    veq::SavVariable c;
    c.type = -1;
    c.declaremissing = false;
    v.push_back(c);
  }
  for (const char* n : {"L1RESID", "FITVAL", "SIGMA"}) v.push_back(veq::savnumeric(n));
  return v;
}

TEST(SavDict, CaseSizeFourHasA32ByteIdRecordAnd40ByteValueRecords) {
  std::string b = bytesof([](FILE* fp) { veq::writesavdict(fp, "VEQ2", 7.01, 0, level1vars(false), clock0()); });
  // A variable record has 32 bytes, and 8 more when it declares a missing value. With the 176-byte
  // header and the 8-byte end record this makes 176 + 32 + 120 + 8 = 336.
  ASSERT_EQ(b.size(), 176u + 32 + 3 * 40 + 8);
  EXPECT_EQ(b.substr(0, 64), "$FL2@(#) SPSS DATA FILE from VEQ2 version 7.01                  ");
  EXPECT_EQ(i32at(b, 64), 2);
  // The case size counts 8-byte slots, not variables: one for the numeric ID and three for the
  // values. The character ID raises it to 5.
  EXPECT_EQ(i32at(b, 68), 4);
  EXPECT_EQ(i32at(b, 80), 0);
  EXPECT_EQ(b.substr(92, 17), " 5 Feb 12 9: 5: 3");
  // ID: no missing value; FITVAL: one, missingval.
  EXPECT_EQ(i32at(b, 176 + 12), 0);
  EXPECT_EQ(i32at(b, 176 + 16), veq::kSavF80);
  EXPECT_EQ(b.substr(176 + 24, 8), "L2ID    ");
  EXPECT_EQ(i32at(b, 176 + 32 + 12), 1);
  EXPECT_EQ(b.substr(176 + 32 + 24, 8), "L1RESID ");
  double mv;
  std::memcpy(&mv, b.data() + 176 + 32 + 32, 8);
  EXPECT_EQ(mv, veq::missingval);
  EXPECT_EQ(i32at(b, b.size() - 8), 999);
  veqtest::comparegolden(b, "common/golden/resid/dict_l1_num.sav");
}

TEST(SavDict, CharacterIdAddsAContinuationSlot) {
  std::string b = bytesof([](FILE* fp) { veq::writesavdict(fp, "VEQ2", 7.01, 0, level1vars(true), clock0()); });
  ASSERT_EQ(b.size(), 176u + 2 * 32 + 3 * 40 + 8);
  EXPECT_EQ(i32at(b, 68), 5);
  EXPECT_EQ(i32at(b, 176 + 4), 12);
  EXPECT_EQ(i32at(b, 176 + 16), veq::kSavA12);
  EXPECT_EQ(i32at(b, 176 + 32 + 4), -1);
  EXPECT_EQ(b.substr(176 + 32 + 24, 8), "        ");
  veqtest::comparegolden(b, "common/golden/resid/dict_l1_chr.sav");
}

TEST(SavDict, LongNamesRecordPairsShortAndLongNamesSeparatedByTabs) {
  std::vector<veq::SavVariable> v = {veq::savnumeric("NJ"), veq::savnumeric("EB0", "EBINTRCPT1"),
                                     veq::savnumeric("OL0", "OLINTRCPT1"),
                                     veq::savnumeric("PV0", "PVINTRCPT1_INTRCPT1")};
  std::string b = bytesof([&](FILE* fp) { veq::writesavdict(fp, "VEQ2", 7.01, 1, v, clock0()); });
  std::string text = "EB0=EBINTRCPT1\tOL0=OLINTRCPT1\tPV0=PVINTRCPT1_INTRCPT1";
  // Four numeric variables with a declared missing value take 40 bytes each, so the long-names
  // record starts at 176 + 160 = 336.
  size_t rec = 176 + 4 * 40;
  EXPECT_EQ(i32at(b, rec), 7);
  EXPECT_EQ(i32at(b, rec + 4), 13);
  EXPECT_EQ(i32at(b, rec + 8), 1);
  // The count covers the text alone, here 14 + 1 + 14 + 1 + 23 = 53 bytes. NJ has no long name and
  // gets no pair. The end record follows at once, at 336 + 16 + 53 = 405, without padding.
  EXPECT_EQ(i32at(b, rec + 12), static_cast<int32_t>(text.size()));
  EXPECT_EQ(b.substr(rec + 16, text.size()), text);
  EXPECT_EQ(i32at(b, rec + 16 + text.size()), 999);
  // Without long names there is no such record.
  std::string c = bytesof([&](FILE* fp) { veq::writesavdict(fp, "VEQ2", 7.01, 1, {v[0]}, clock0()); });
  EXPECT_EQ(c.size(), 176u + 40 + 8);
}

TEST(DtaDict, Release113HeaderAndDescriptorSizes) {
  std::vector<veq::DtaVariable> v = {{"L2ID", 12, "%12s"}, {"NJ", veq::kDtaLong, "%9.0f"}, {"MDIST", veq::kDtaDouble, "%9.3g"}};
  std::string b = bytesof([&](FILE* fp) { veq::writedtadict(fp, 113, 7, v); });
  size_t J = 3;
  // The terms are the header, type bytes, names, sort list, formats, value-label names, variable
  // labels and the closing expansion field: 109 + 3 + 99 + 8 + 36 + 99 + 243 + 5 = 602.
  ASSERT_EQ(b.size(), 109 + J + 33 * J + 2 * (J + 1) + 12 * J + 33 * J + 81 * J + 5);
  // The explicit length 4 keeps the zero byte, at which a plain C string would end.
  EXPECT_EQ(b.substr(0, 4), std::string("\x71\x02\x01\x00", 4));
  EXPECT_EQ(b[4], 3);
  EXPECT_EQ(i32at(b, 6), 7);
  // In release 113 a text variable's type byte is its width itself, while numeric types have codes
  // at the top of the byte's range.
  EXPECT_EQ(static_cast<unsigned char>(b[109]), 12);
  EXPECT_EQ(static_cast<unsigned char>(b[110]), 253);
  EXPECT_EQ(static_cast<unsigned char>(b[111]), 255);
  EXPECT_EQ(std::string(b.c_str() + 112 + 33), "NJ");
  EXPECT_EQ(std::string(b.c_str() + 112 + 99 + 8 + 12), "%9.0f");
  EXPECT_EQ(veq::dtamissing, 8.98846567431158e307);
  // Release 108: 9-byte names, letter types.
  std::string o = bytesof([&](FILE* fp) { veq::writedtadict(fp, 108, 7, v); });
  ASSERT_EQ(o.size(), 109 + J + 9 * J + 2 * (J + 1) + 12 * J + 9 * J + 81 * J + 3);
  EXPECT_EQ(static_cast<unsigned char>(o[0]), 108);
  // Release 108 codes a text type as 127 plus the width, so 12 gives 139, hex 8b. The escape ends
  // before the l because that is no hex digit.
  EXPECT_EQ(o.substr(109, 3), std::string("\x8bld", 3));
}

// Both releases with two observations, read back by ReadStat.
struct DtaRead {
  std::vector<std::string> names, values;
};
int dtavar(int, readstat_variable_t* v, const char*, void* ctx) {
  static_cast<DtaRead*>(ctx)->names.push_back(readstat_variable_get_name(v));
  return READSTAT_HANDLER_OK;
}
// ReadStat calls this case by case, in variable order, so values holds the first case's three
// entries before the second's. The missing test comes before the number is read, so a missing
// value is recorded as a dot and not as a figure.
int dtavalue(int, readstat_variable_t* v, readstat_value_t value, void* ctx) {
  auto& out = static_cast<DtaRead*>(ctx)->values;
  if (readstat_value_type_class(value) == READSTAT_TYPE_CLASS_STRING) {
    const char* s = readstat_string_value(value);
    out.push_back(s ? s : "");
  } else if (readstat_value_is_missing(value, v)) {
    out.push_back(".");
  } else {
    out.push_back(std::to_string(readstat_double_value(value)));
  }
  return READSTAT_HANDLER_OK;
}

TEST(DtaDict, BothReleasesReadBackWithTheirValues) {
  std::vector<veq::DtaVariable> v = {{"L2ID", 12, "%12s"}, {"NJ", veq::kDtaLong, "%9.0f"}, {"MDIST", veq::kDtaDouble, "%9.3g"}};
  for (int release : {108, 113}) {
    std::string path = "rel" + std::to_string(release) + ".dta";
    FILE* fp = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(fp);
    // The dictionary announces two cases, so the loop must write exactly two records, each with
    // the fields in the order and widths of v: 12 + 4 + 8 = 24 bytes.
    veq::writedtadict(fp, release, 2, v);
    for (int i = 0; i < 2; ++i) {
      // The text has 11 characters in a field of 12; its leading blanks must survive the reading.
      veq::putdtatext(fp, "        ID" + std::to_string(i), 12);
      veq::put_i32(fp, 5 + i);
      veq::put_f64(fp, i ? veq::dtamissing : 1.5);
    }
    std::fclose(fp);
    DtaRead got;
    readstat_parser_t* p = readstat_parser_init();
    readstat_set_variable_handler(p, dtavar);
    readstat_set_value_handler(p, dtavalue);
    EXPECT_EQ(readstat_parse_dta(p, path.c_str(), &got), READSTAT_OK) << release;
    readstat_parser_free(p);
    EXPECT_EQ(got.names, (std::vector<std::string>{"L2ID", "NJ", "MDIST"})) << release;
    EXPECT_EQ(got.values, (std::vector<std::string>{"        ID0", "5.000000", "1.500000", "        ID1", "6.000000", "."}))
        << release;
    std::remove(path.c_str());
  }
}

TEST(Groups, SevenToALine) {
  struct Case {
    int n;
    const char* systat;
    const char* sas;
  } cases[] = {{1, " 1*#11", "#2  1*11.5 "},
               {7, " 7*#11", "#2  7*11.5 "},
               {10, " 7*#11/ 3*#11", "#2  7*11.5 #3  3*11.5 "},
               {15, " 7*#11/ 7*#11/ 1*#11", "#2  7*11.5 #3  7*11.5 #4  1*11.5 "},
               {0, "", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(veq::systatgroups(c.n), c.systat) << c.n;
    int line = 2;
    EXPECT_EQ(veq::sasgroups(c.n, line, "11.5"), c.sas) << c.n;
    // sasgroups advances line by one for each group written: with n = 15 there are three groups,
    // #2 to #4, and line ends at 5, ready for the next variable list.
    EXPECT_EQ(line, 2 + veq::valuegroups(c.n));
  }
  FILE* fp = std::tmpfile();
  double v[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  veq::putgroupedvalues(fp, 9, v, "%3.0f");
  std::rewind(fp);
  // The zero fill and the read of one byte less than the size keep buf terminated for the string
  // comparison.
  char buf[64] = {};
  ASSERT_GT(std::fread(buf, 1, sizeof buf - 1, fp), 0u);
  EXPECT_STREQ(buf, "  1  2  3  4  5  6  7\n  8  9\n");
  std::fclose(fp);
}

// Names are compared without regard to case, but the repeat keeps its own spelling: nj after NJ
// becomes nj2. The suffix replaces the last character only when the name already fills maxlen:
// LONGNAME becomes LONGNAM2 at 8, while FVLONGNA grows to FVLONGNA2 at 64.
TEST(UniqueNames, OnlyRepeatsChangeAndKeepTheirLength) {
  struct Case {
    std::vector<std::string> in, out;
    size_t maxlen;
  } cases[] = {
      {{"L2ID", "X", "W"}, {"L2ID", "X", "W"}, 8},
      {{"SIGMA", "X", "X"}, {"SIGMA", "X", "X2"}, 8},
      {{"NJ", "MDIST", "nj"}, {"NJ", "MDIST", "nj2"}, 8},
      {{"LONGNAME", "LONGNAME", "LONGNAME"}, {"LONGNAME", "LONGNAM2", "LONGNAM3"}, 8},
      // A suffix never takes a name that a later column has.
      {{"X", "X", "X2"}, {"X", "X3", "X2"}, 8},
      {{"FVLONGNA", "FVLONGNA"}, {"FVLONGNA", "FVLONGNA2"}, 64},
  };
  for (const Case& c : cases) EXPECT_EQ(veq::uniquenames(c.in, c.maxlen), c.out);
}

}  // namespace
