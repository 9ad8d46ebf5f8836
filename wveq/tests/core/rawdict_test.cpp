// The dictionaries of statistics-package files as the Make-MDM dialog reads them, against what R
// reports of the same files (fixtures by tools/wveq/make_dict_fixtures.R), and damaged files.
#include <strings.h>

#include <fstream>
#include <sstream>

#include "fixtures.h"
#include "wveq/mdmbuild/mdmforms.h"
#include "wveq/mdmbuild/rawdict.h"
#include "wveq/model/modeltype.h"

using namespace wveq;
using wveqtest::slurp;

namespace {

using RawDict = wveqtest::Doc;

const std::string kDir = std::string(VEQ_TEST_DATA) + "/wveq/dict/";

// The file name is relative to kDir, which both loops over these rows put in front. The keyword
// goes to statbrowse as its last argument and is empty in rows with a kind of their own.
struct DictCase {
  const char* file;
  int kind;
  const char* stkeyword;  // kind 9
};

TEST_F(RawDict, DictionariesEqualWhatRReports) {
  // haven.sav and haven.xpt stand here twice, once under their own kind and once through
  // kKindOther with a keyword, so both routes must give the dictionary of the same reference.
  const DictCase kCases[] = {
      {"haven.sav", kKindSpss, ""},         {"haven.xpt", kKindSas, ""},
      {"foreign_v6.dta", kKindStata, ""},   {"foreign_v7.dta", kKindStata, ""},
      {"foreign_v8.dta", kKindStata, ""},   {"foreign_v10.dta", kKindStata, ""},
      {"haven_v11.dta", kKindStata, ""},    {"haven_v13.dta", kKindOther, "stata"},
      {"haven_v14.dta", kKindOther, "stata"}, {"haven.sav", kKindOther, "spss"},
      {"haven.xpt", kKindOther, "sasx"},
  };
  for (const DictCase& c : kCases) {
    // The rows share the global buildspec, so each starts over and cannot pass on the dictionary
    // of the row before. Family and raw type are set after the reset, which could otherwise undo
    // them.
    resetall();
    setmodeltype(kVeq2);
    settypedefaults();
    buildspec.rawtype = c.kind;
    MdmForm form;
    ASSERT_EQ(statbrowse(form, 0, kDir + c.file, c.stkeyword), 1) << c.file << (msgs.empty() ? "" : msgs.back());
    std::istringstream ref(slurp(kDir + c.file + ".ref"));
    const RawFileDict& d = buildspec.dict[0];
    std::string name, type;
    int i = 0;
    while (ref >> name >> type) {
      // Stops the test before name(i) and vartypes[i] are read past the end when the reference
      // lists more variables than the dictionary has.
      ASSERT_LT(i, d.rawnvars) << c.file;
      EXPECT_EQ(strcasecmp(d.name(i).c_str(), name.c_str()), 0) << c.file << ": " << d.name(i) << " / " << name;
      EXPECT_EQ(d.vartypes[static_cast<size_t>(i)], type == "numeric" ? kVarNumeric : kVarCharacter) << c.file << " " << name;
      ++i;
    }
    EXPECT_EQ(i, d.rawnvars) << c.file;  // a long string counts once
    EXPECT_EQ(form.files[0], kDir + c.file);
  }
}

TEST_F(RawDict, KindsTheProgramsCannotReadAreSaidSo) {
  setmodeltype(kVeq2);
  settypedefaults();
  buildspec.rawtype = kKindStata;
  MdmForm form;
  // The same version 14 file is read in the test above through kKindOther; under kKindStata it
  // must be refused, with the specific message before the general one.
  EXPECT_EQ(statbrowse(form, 0, kDir + "haven_v14.dta"), 0);
  ASSERT_GE(msgs.size(), 2u);
  EXPECT_EQ(msgs[0], "The level-1 file does not seem to be a Stata file!\n");
  EXPECT_EQ(msgs[1], "Unable to read stat file header");
  // The high byte first.
  std::string bytes = slurp(kDir + "foreign_v8.dta");
  // Only this byte changes, so the refusal below must come from the byte order and not from the
  // rest of the header.
  bytes[1] = 1;
  std::ofstream("hilo.dta", std::ios::binary) << bytes;
  msgs.clear();
  EXPECT_EQ(statbrowse(form, 1, "hilo.dta"), 0);
  EXPECT_EQ(msgs[0], "This file seems to have been created on a different platform!\n");
  buildspec.rawtype = kKindSpss;
  msgs.clear();
  EXPECT_EQ(statbrowse(form, 1, kDir + "haven.xpt"), 0);
  EXPECT_EQ(msgs.back(), "Unable to read stat file header");
  buildspec.rawtype = kKindOther;
  msgs.clear();
  EXPECT_EQ(statbrowse(form, 0, "nothere.sav", "spss"), 0);
  EXPECT_EQ(msgs.back(), "\nnothere.sav does not exist!\n");
}

TEST_F(RawDict, SystatNamesWithADollarAreCharacter) {
  setmodeltype(kVeq2);
  buildspec.rawtype = kKindSystat;
  MdmForm form;
  ASSERT_EQ(statbrowse(form, 0, std::string(VEQ_TEST_DATA) + "/common/rawdata/base_s.sys"), 1);
  const RawFileDict& d = buildspec.dict[0];
  // Guards against an empty pass: in a file without a dollar name the loop would check numeric
  // variables only.
  bool anychar = false;
  for (int i = 0; i < d.rawnvars; ++i) {
    const bool dollar = d.name(i).find('$') != std::string::npos;
    EXPECT_EQ(d.vartypes[static_cast<size_t>(i)], dollar ? kVarCharacter : kVarNumeric) << d.name(i);
    anychar = anychar || dollar;
  }
  EXPECT_TRUE(anychar);
}

// Cut and bit-flipped files end with a result and, when refused, a message; never a hang or crash.
TEST_F(RawDict, DamagedFilesEndWithAMessage) {
  const DictCase kCases[] = {{"haven.sav", kKindSpss, ""}, {"haven.xpt", kKindSas, ""}, {"foreign_v8.dta", kKindStata, ""},
                             {"haven_v14.dta", kKindOther, "stata"}};
  setmodeltype(kVeq2);
  for (const DictCase& c : kCases) {
    const std::string good = slurp(kDir + c.file);
    std::vector<std::string> damaged;
    // The first cut is the empty file. A file of 4000 bytes gives a step of 101 and 40 cuts, from
    // 0 to 3939 bytes; the added 1 keeps the loop moving for files under 40 bytes.
    for (size_t n = 0; n < good.size(); n += 1 + good.size() / 40) damaged.push_back(good.substr(0, n));
    // One bit is flipped in every seventh byte. As 7 and 8 share no factor, the bit number at % 8
    // runs 0, 7, 6, 5 and so on, and eight flips in a row hit eight different bits.
    for (size_t at = 0; at < good.size() && at < 400; at += 7) {
      std::string f = good;
      f[at] = static_cast<char>(f[at] ^ (1 << (at % 8)));
      damaged.push_back(f);
    }
    for (size_t k = 0; k < damaged.size(); ++k) {
      std::ofstream("damaged.bin", std::ios::binary | std::ios::trunc) << damaged[k];
      buildspec.rawtype = c.kind;
      msgs.clear();
      MdmForm form;
      const int r = statbrowse(form, 0, "damaged.bin", c.stkeyword);
      // A flipped bit may leave the file readable, so success is accepted too; only a refusal has
      // to come with a message.
      if (r == 0) EXPECT_FALSE(msgs.empty()) << c.file << " case " << k;
    }
  }
}

}  // namespace
