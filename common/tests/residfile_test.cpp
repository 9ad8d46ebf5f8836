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

#include "common/run/runinit.h"
#include "common/base/strfmt.h"

namespace {

veq::ResidLayout fourlevels(int kind) {
  veq::ResidLayout l;
  l.kind = kind;
  l.level = 4;
  l.numericids = false;
  l.product = "TEST";
  veq::ResidBlock head, eb, none, chosen;
  for (const char* n : {"L4ID", "L3ID", "L2ID"}) head.cols.push_back({n, "", veq::ResidRole::Id, false});
  head.cols.push_back({"NK", "", veq::ResidRole::Count});
  head.cols.push_back({"A", "", veq::ResidRole::Value});
  eb.cols = {{"EB1", "EBfirst", veq::ResidRole::Value}, {"EB2", "EBsecond", veq::ResidRole::Value}};
  eb.slashed = true;
  eb.formatwhenempty = true;
  chosen.cols = {{"X", "", veq::ResidRole::Value}};
  chosen.systatname = "%8.8s, ";
  chosen.sasname = "%8.8s ";
  chosen.textfmt = "%11.5f";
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
  r.charids = {"  A1", "B2 x", "C3"};
  r.count = 3;
  r.blocks = {{veq::residvalue(1.5)}, {veq::residvalue(0.25), veq::residstat(veq::missingval)}, {}, {veq::residvalue(7.0)}};
  return r;
}

std::string writefile(int kind, const std::string& name) {
  veq::ResidFile f = veq::openresidfile(name, fourlevels(kind), 1);
  veq::writeresidrecord(f, onerecord());
  veq::closeresidfile(f);
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const char* const kIdsLine = "          A1        B2 x          C3    3    1.50000\n";

TEST(ResidFile, TextKindsDescribeTheBlocksOfAFileOfAnyLevel) {
  struct Case {
    int kind;
    std::string expected;
  };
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

int onvariable(int, readstat_variable_t* v, const char* labels, void* ctx) {
  (void)labels;
  static_cast<Read*>(ctx)->names.push_back(readstat_variable_get_name(v));
  return READSTAT_HANDLER_OK;
}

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
    // SPSS shows the long names; its text IDs lose their leading blanks and what follows a blank.
    std::vector<std::string> want = names;
    if (spss) want[5] = "EBfirst", want[6] = "EBsecond";
    EXPECT_EQ(got.names, want) << kind;
    std::vector<std::string> values = {spss ? "A1" : "  A1", spss ? "B2" : "B2 x", "C3", "3", "1.5", "0.25", ".", "7"};
    EXPECT_EQ(got.values, values) << kind;
  }
}

}  // namespace
