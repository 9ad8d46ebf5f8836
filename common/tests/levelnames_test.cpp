// The level name lists and term tables of a run state, and the dialogue's questions about
// missing data and the MDM file that several builds share.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/cmdfile/termslots.h"
#include "common/io/names.h"
#include "common/mdm/crossbuild.h"
#include "common/mdm/levelnames.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawkinds.h"
#include "tests/support/consoleinput.h"
#include "tests/support/testsupport.h"

namespace {

// Copies exactly twelve bytes, blanks and embedded zeros included, then terminates the name at
// index 12. The literal must therefore hold at least twelve characters; a shorter one would be
// read past its end.
veq::VarName13 slotof(const char* twelve) {
  veq::VarName13 n = veq::blankname;
  std::memcpy(n.c, twelve, 12);
  n.c[12] = '\0';
  return n;
}

TEST(LevelNameLists, SlotWordsAsTheListingPrintsThem) {
  struct Case {
    const char* slot;
    const char* word;
  } cases[] = {
      {"INTRCPT1    ", "INTRCPT1"},
      {" ICPTROW    ", "ICPTROW"},   // leading blanks go
      {"AB CD       ", "AB"},        // cut at the first blank
      {"XY\0Z        ", "XY"},       // and at a zero
      {"            ", ""},
  };
  std::vector<veq::VarName13> list;
  for (const Case& c : cases) list.push_back(slotof(c.slot));
  for (size_t k = 0; k < list.size(); ++k) {
    EXPECT_EQ(veq::slotword(list, static_cast<int>(k)), cases[k].word) << k;
    // The explicit length 12 keeps the bytes after the zero in the "XY\0Z" case; building the
    // string from the pointer alone would stop at "XY".
    EXPECT_EQ(veq::slottext(list, static_cast<int>(k)), std::string(cases[k].slot, 12)) << k;
  }
  // An index just before or just past the list yields an empty string from both functions.
  for (int k : {-1, static_cast<int>(list.size())}) {
    EXPECT_EQ(veq::slotword(list, k), "");
    EXPECT_EQ(veq::slottext(list, k), "");
  }
}

TEST(LevelNameLists, OneLevelOrAllSizedWithTheirIntercepts) {
  // Each list gets nvar + 1 slots with the intercept in slot 0, so counts 2 and 0 give sizes 3 and
  // 1. The last argument picks one level, or all of them when it is -1.
  std::vector<veq::VarName13> names[2];
  const int nvar[2] = {2, 0};
  const char* const icpt[2] = {"INTRCPT1    ", " ICPTROW    "};
  names[0].assign(7, slotof("OLD         "));
  veq::initnamelists(names, 2, nvar, icpt, 1);
  EXPECT_EQ(names[0].size(), 7u);  // another level is left as it was
  ASSERT_EQ(names[1].size(), 1u);
  EXPECT_EQ(veq::slottext(names[1], 0), " ICPTROW    ");
  veq::initnamelists(names, 2, nvar, icpt, -1);
  ASSERT_EQ(names[0].size(), 3u);
  EXPECT_EQ(veq::slottext(names[0], 0), "INTRCPT1    ");
  // Slot 2 held "OLD" before the call, so an empty word here shows that old entries are blanked
  // and not merely cut to the new size.
  EXPECT_EQ(veq::slotword(names[0], 2), "");
}

struct Term {
  int nfactors = 0;
  unsigned char inuse = 0;
};

TEST(TermTables, SlotsTakenInOrderUntilTheTableIsFull) {
  Term table[3];
  EXPECT_EQ(veq::termsinuse(table, 3), 0);
  EXPECT_EQ(veq::taketermslot(table, 3), 0);
  EXPECT_EQ(veq::taketermslot(table, 3), 1);
  table[0].inuse = 0;  // a freed record is taken again first
  EXPECT_EQ(veq::taketermslot(table, 3), 0);
  // Slot 1 is still taken, so the search passes over it to slot 2.
  EXPECT_EQ(veq::taketermslot(table, 3), 2);
  EXPECT_EQ(veq::termsinuse(table, 3), 3);
  testing::internal::CaptureStdout();
  EXPECT_EQ(veqtest::fatalcode([&] { (void)veq::taketermslot(table, 3); }), veq::kExitMessage);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Model is too big for the program!\n");
  // Slots 0 and 2 stay in use around the gap, yet the count stops at slot 1 and gives 1. It equals
  // the total only while the used records are contiguous.
  table[1].inuse = 0;
  EXPECT_EQ(veq::termsinuse(table, 3), 1);  // the records in use at the start only
}

TEST(SharedDialogue, MissingDataCodesAndTimeOfDeletion) {
  constexpr int kNoResponse = 14;
  struct Case {
    const char* input;
    int kind;
    bool askdeletion;
    int code;  // -1: the questions are answered
    int missing, deletenow, onecode;
    // One code per variable: a single answer for all is repeated, so -9 becomes {-9, -9}. The SPSS
    // kind asks for no codes and leaves the list empty.
    std::vector<double> codes;
  } cases[] = {
      {"n\n", veq::kRawAscii, true, -1, 0, 1, 0, {0.0, 0.0}},
      {"y\ny\n-9\nanalysis\n", veq::kRawAscii, true, -1, 1, 0, 1, {-9.0, -9.0}},
      {"y\nn\n-1\n-2\nx\nNOW\n", veq::kRawAscii, true, -1, 1, 1, 0, {-1.0, -2.0}},
      {"y\ny\n-9\n", veq::kRawAscii, false, -1, 1, 1, 1, {-9.0, -9.0}},
      {"y\n", veq::kRawSpss, false, -1, 1, 1, 0, {}},
      // A code beyond the bound is asked again; ten unusable answers end the run.
      {"y\ny\n5e9\n7\n", veq::kRawAscii, false, -1, 1, 1, 1, {7.0, 7.0}},
      {"y\n", veq::kRawSpss, true, kNoResponse, 1, 1, 0, {}},
  };
  // Slot 0 is the intercept, which takes no missing code; the two names after it match the nvars
  // of 2 set below.
  const std::vector<veq::VarName13> l1names = {slotof("INTRCPT1    "), slotof("MATH        "), slotof("SES         ")};
  for (const Case& c : cases) {
    // The settings are global, so each case starts from a reset. It has to come before the kind
    // and variable count are set, or it would undo them.
    veq::resetcreatesettings();
    veq::createsettings.rawkind = c.kind;
    veq::createsettings.raw[0].nvars = 2;
    veqtest::ConsoleInput in(c.input);
    testing::internal::CaptureStdout();
    const int code = veqtest::fatalcode(
        [&] { veq::askl1missing(l1names, veq::MissingQuestions{1e9, c.askdeletion, kNoResponse}); });
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, c.code) << c.input;
    // A run ended midway leaves the questions only partly answered, so the settings of that case
    // are not compared.
    if (code >= 0) continue;
    EXPECT_EQ(veq::createsettings.missingflag, c.missing) << c.input;
    EXPECT_EQ(veq::createsettings.deletenow, c.deletenow) << c.input;
    EXPECT_EQ(veq::createsettings.onemisscode, c.onecode) << c.input;
    EXPECT_EQ(veq::createsettings.l1misscodes, c.codes) << c.input;
  }
  veq::resetcreatesettings();
}

TEST(SharedDialogue, MdmFileNameWithinItsLength) {
  const std::string longname(260, 'm');
  veq::resetcreatesettings();
  {
    // The empty line and the 260-character name are both refused, hence three prompts for one
    // accepted name. The inner scope ends this input before the next one is set up.
    veqtest::ConsoleInput in("\n" + longname + "\nout.mdm\n");
    testing::internal::CaptureStdout();
    veq::askmdmfilename(14);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nEnter name of MDM file: \nEnter name of MDM file: "
                                                          "\nEnter name of MDM file: ");
  }
  EXPECT_EQ(veq::createsettings.mdmname, "out.mdm");
  veqtest::ConsoleInput none("");
  testing::internal::CaptureStdout();
  // With no input left, the run ends with the code passed as the argument.
  EXPECT_EQ(veqtest::fatalcode([] { veq::askmdmfilename(14); }), 14);
  (void)testing::internal::GetCapturedStdout();
  veq::resetcreatesettings();
}

}  // namespace
