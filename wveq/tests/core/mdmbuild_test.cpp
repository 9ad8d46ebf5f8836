// The MDM build of the front end without a display: the format checks (also against the console
// programs' format parser), the template writer and reader of every family, and the rules of the
// Make-MDM dialogs on their records.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../mdmfamilies.h"
#include "common/rawdata/asciiformat.h"
#include "common/rawdata/stattransfer.h"
#include "common/stats/distrib.h"
#include "fixtures.h"
#include "wveq/mdmbuild/formatcheck.h"
#include "wveq/mdmbuild/mdmforms.h"
#include "wveq/mdmbuild/rawdict.h"
#include "wveq/mdmbuild/templatefile.h"
#include "wveq/model/commands.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/paths.h"

using namespace wveq;
using wveqtest::slurp;

namespace {

using MdmBuild = wveqtest::Doc;

// Writes in binary mode so that the line ends of text reach the file unchanged. The temporary
// stream closes at the end of the statement, so the file can be read at once.
void spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// ---- Format checks.

struct FormatCase {
  // The statement with the number of ID fields and data values that the file is said to have. The
  // codes are those that formatmessage turns into text, with 0 for a good statement.
  const char* statement;
  int nids, nvars;
  int code;             // the front end's check
  bool consoleaccepts;  // the console programs' parser on the same statement
};

// What the console programs accept of a statement for a file of nids IDs and nvars values: their
// own statement check, the number of values their reader takes, and no more A fields than IDs.
bool consoleaccepts(const std::string& s, int nids, int nvars) {
  // The parser reports faults on the console, so the call runs inside capturedconsole and its
  // result is carried out through ok.
  int ok = 0;
  capturedconsole([&]() { ok = veq::checkformat(s.c_str()); });
  // Values are counted after the statement itself has passed, as the || stops at the first
  // failure.
  if (!ok || veq::formatvaluecount(s) != nvars) return false;
  // formatitem takes a pointer to writable characters, so it works on a copy.
  std::string work = s;
  int as = 0;
  std::string said;
  for (char* p = work.data(); *p;) {
    const veq::FormatItem it = *veq::formatitem(p, &said);
    // Type 1 is an A field, and its repeat count adds to the IDs: 2A4 counts as two.
    if (it.type == 1) as += it.repeat;
    // An item that uses up no characters would keep the loop at the same place for ever.
    if (it.consumed <= 0) break;
    p += it.consumed;
  }
  // Fewer A fields than IDs still pass here, more do not. That is why (A8,2F8.2) with 2 IDs is
  // accepted while the front end gives code 6, and (2A8,2F8.2) with 1 ID is refused by both.
  return as <= nids;
}

TEST_F(MdmBuild, FormatChecksAgreeWithTheConsoleParser) {
  // Codes 1 and 2 are a missing opening or closing parenthesis, 3 nesting, 4 a slash without
  // commas, 5 an unknown item, 6 the number of IDs and 7 the number of values. In (A6,3E10.4,G8.2)
  // the values are 3 + 1 = 4; X and / items add none.
  const FormatCase kCases[] = {
      {"(A8,2F8.2)", 1, 2, 0, true},
      {"(A8,2F8.2)", 1, 3, 7, false},
      {"(2A4,F8.2)", 2, 1, 0, true},
      {"A8,F8.2)", 1, 1, 1, false},
      {"(A8,F8.2", 1, 1, 2, false},
      {"(A8,(F8.2))", 1, 1, 3, false},
      {"(A8/F8.2)", 1, 1, 4, false},
      {"(A8,/F8.2)", 1, 1, 4, false},
      {"(A8,X2,F8.2,/,F8.2)", 1, 2, 0, true},
      {"(a8,2f8.2)", 1, 2, 0, true},
      {"(3A4,2F8.3)", 3, 2, 0, true},
      {"(A6,3E10.4,G8.2)", 1, 4, 0, true},
      {"(A8,2F8.2)", 2, 2, 6, true},  // too few ID fields: the console would read blank IDs
      {"(2A8,2F8.2)", 1, 2, 6, false},
      // Items the console's parser reports but reads past; the front end refuses them.
      {"(A8,Z8.2)", 1, 0, 5, true},
      {"(A8,,F8.2)", 1, 1, 5, true},
      {"(A8,FG8)", 1, 1, 5, true},
      {"", 1, 1, 1, false},
  };
  for (const FormatCase& c : kCases) {
    // scanlevelformat changes its argument to upper case, so it gets a copy and the table keeps
    // its text for the second check.
    std::string s = c.statement;
    EXPECT_EQ(scanlevelformat(s, c.nids, c.nvars), c.code) << c.statement;
    EXPECT_EQ(consoleaccepts(c.statement, c.nids, c.nvars), c.consoleaccepts) << c.statement;
    // Where the front end only counts, the two agree.
    if (c.code != 5 && c.code != 6) EXPECT_EQ(c.code == 0, c.consoleaccepts) << c.statement;
  }
  std::string lower = "(a8,x2,2f8.2)";
  EXPECT_EQ(scanlevelformat(lower, 1, 2), 0);
  EXPECT_EQ(lower, "(A8,X2,2F8.2)");
  // The second argument is a slot counted from 0, and the text names the level counted from 1.
  EXPECT_EQ(formatmessage(7, 0), "Wrong number of data items in level-1 format");
  EXPECT_EQ(formatmessage(4, 2), "Slashes must be surrounded by , in level-3 format");
}

TEST_F(MdmBuild, FieldChecksNameTheFirstFault) {
  // The cases rely on this family's demo format, which has one ID and three level-1 values.
  const auto& f = wveqtest::asciifamilies()[0];  // VEQ2
  struct Case {
    const char* what;
    std::function<void(MdmForm&)> spoil;
    std::string msg;
  };
  // Each case breaks one thing in a form that is otherwise valid. In the third, 3 variables are
  // declared but 2F10.4 reads 2, which is code 7.
  const Case kCases[] = {
      {"no MDM name", [](MdmForm& m) { m.mdmname.clear(); }, kMsgRequiredEmpty},
      {"no level-2 format", [](MdmForm& m) { m.formats[1].clear(); }, kMsgRequiredEmpty},
      {"three variables declared", [](MdmForm& m) { m.nvars[0] = 3; m.formats[0] = "(A6,2F10.4)"; },
       "Wrong number of data items in level-1 format"},
      {"level-2 nesting", [](MdmForm& m) { m.formats[1] = "(A6,(F10.4))"; },
       "No nesting of parentheses allowed in level-2 format"},
      {"empty label", [](MdmForm&) { buildspec.dict[1].varnames[0].c[0] = '\0'; }, kMsgL2LabelEmpty},
  };
  for (const Case& c : kCases) {
    msgs.clear();
    // The form and the shared build record are filled anew for each case. The last case empties a
    // label in buildspec, which a fresh MdmForm alone would not put back.
    MdmForm form;
    wveqtest::fillascii(f, form, "x.mdm");
    c.spoil(form);
    EXPECT_EQ(checklevelformat(form), 0) << c.what;
    ASSERT_EQ(msgs.size(), 1u) << c.what;
    EXPECT_EQ(msgs[0], c.msg) << c.what;
  }
  MdmForm form;
  wveqtest::fillascii(f, form, "x.mdm");
  // A statement in lower case passes, and its upper-case form is what goes into buildspec for the
  // build.
  form.formats[0] = "(a6,3f10.4)";
  EXPECT_EQ(checklevelformat(form), 1);
  EXPECT_EQ(buildspec.levelformats[0], "(A6,3F10.4)");
  EXPECT_EQ(paths.rawpaths[1], "demo_l2.dat");
}

// ---- Templates.

TEST_F(MdmBuild, TemplateRoundTripOfEveryFamily) {
  // Writes a template, reads it back into an empty record and writes it again. The second file
  // must equal the first byte for byte, which also catches fields that the comparisons in between
  // do not name.
  for (const auto& f : wveqtest::asciifamilies()) {
    resetall();
    MdmForm form;
    wveqtest::fillascii(f, form, std::string(f.example) + ".mdm");
    if (f.type == kVeq3) form.structure = 2;
    if (f.type == kVeq2) {
      // Three different codes, one for each level-1 variable, and deletion put off to the
      // analysis, so that the longest form of the missing-data lines is covered.
      buildspec.l1missing = 1;
      buildspec.missingdiffer = 1;
      buildspec.missingcodes = {-9, -99, -999};
      buildspec.deletenow = 0;
    }
    paths.templatepath = "first.mdmt";
    ASSERT_EQ(writemdmtemplate(form), 1) << f.example << (msgs.empty() ? "" : msgs.back());
    const std::string first = slurp("first.mdmt");
    // Clears the build record but leaves the model type, which the reader needs to compare with
    // the family in the template's first line.
    resetbuildspec();
    // The reader refuses to go from one kind of raw data to another, so the kind has to be set
    // before loading.
    buildspec.rawtype = kKindAscii;
    MdmForm back;
    ASSERT_EQ(loadmdmtemplate(back), 1) << f.example << (msgs.empty() ? "" : msgs.back());
    EXPECT_EQ(back.formats, form.formats) << f.example;
    EXPECT_EQ(back.nvars, form.nvars) << f.example;
    EXPECT_EQ(back.files, form.files) << f.example;
    EXPECT_EQ(back.mdmname, form.mdmname);
    paths.templatepath = "second.mdmt";
    ASSERT_EQ(writemdmtemplate(back), 1) << f.example;
    EXPECT_EQ(slurp("second.mdmt"), first) << f.example;
    // A backward search from position 0 can match just there, so this asks whether the file starts
    // with the header.
    EXPECT_EQ(first.rfind(templateheader(f.type), 0), 0u);
    EXPECT_NE(first.find("\r\n"), std::string::npos);
  }
}

TEST_F(MdmBuild, TemplateLinesAsTheConsoleProgramsReadThem) {
  // Fills the form of one family, applies further changes and returns the written text. The
  // changes come after fillascii so that it cannot overwrite them.
  auto written = [&](int family, const std::function<void()>& more = {}) {
    resetall();
    MdmForm form;
    wveqtest::fillascii(wveqtest::asciifamilies()[static_cast<size_t>(family)], form, "m.mdm");
    if (more) more();
    paths.templatepath = "t.mdmt";
    EXPECT_EQ(writemdmtemplate(form), 1);
    return slurp("t.mdmt");
  };
  // VEQZUK: the level-2, row and column counts and formats under their own words.
  const std::string vz = written(7);
  // The searched texts include the line end. Without it numl2var:1 would also be found in
  // numl2var:12.
  for (const char* l : {"numl2var:1\r\n", "numrowvar:1\r\n", "numcolvar:1\r\n", "l2format:(3A4,F10.4)\r\n",
                        "rowformat:(A4,F10.4)\r\n", "colformat:(A4,F10.4)\r\n", "l2fname:rowcol_l2.dat\r\n",
                        "rowfname:rowcol_row.dat\r\n", "*begin l2vars\r\n", "*begin colvars\r\n"})
    EXPECT_NE(vz.find(l), std::string::npos) << l;
  EXPECT_EQ(vz.find("clus"), std::string::npos);
  // The counterpart of the check above: this family does use the clus words that VEQZUK must not
  // write.
  const std::string z3 = written(5);
  for (const char* l : {"numclusvar:1\r\n", "clusformat:(A4,F8.3)\r\n", "clusfname:cross3_clus.dat\r\n", "*end clusvars\r\n"})
    EXPECT_NE(z3.find(l), std::string::npos) << l;
  // The codes are three, but missingdiffer is still 0 after the reset, so the template says SAME
  // and carries a single code line.
  const std::string v2 = written(0, [] {
    buildspec.l1missing = 1;
    buildspec.missingcodes = {-9, -9, -9};
  });
  EXPECT_NE(v2.find("mdmtype:0\r\nrawdattype:ascii\r\n"), std::string::npos);
  EXPECT_NE(v2.find("l1missing:y/SAME\r\n-9.000000\r\ntimeofdeletion:now\r\nmdmname:m.mdm\r\n"), std::string::npos);
  const std::string nk = written(2);
  EXPECT_NE(nk.find("*begin indicvars\r\nO1\r\nO2\r\nO3\r\nO4\r\n*end indicvars\r\n"), std::string::npos);
  EXPECT_EQ(nk.find("mdmtype:"), std::string::npos);
  // The occasion programs read no missing-data or deletion-time lines: none is written for them.
  for (int family : {2, 3}) {
    const std::string t = written(family);
    EXPECT_EQ(t.find("l1missing:"), std::string::npos) << family;
    EXPECT_EQ(t.find("timeofdeletion:"), std::string::npos) << family;
    EXPECT_NE(t.find("mdmname:m.mdm\r\n"), std::string::npos) << family;
  }
}

TEST_F(MdmBuild, TemplateWithoutANameIsTheTemporaryOne) {
  MdmForm form;
  wveqtest::fillascii(wveqtest::asciifamilies()[0], form, "m.mdm");
  // No template path has been set here. The writer picks the temporary name itself and stores it
  // in both the form and paths, so that later steps find the same file.
  EXPECT_EQ(writemdmtemplate(form), 1);
  EXPECT_EQ(form.templatename, "wveqtmp.mdt");
  EXPECT_EQ(paths.templatepath, "wveqtmp.mdt");
  EXPECT_TRUE(std::ifstream("wveqtmp.mdt").good());
}

TEST_F(MdmBuild, WriterStopsBeforeTheFileIsMade) {
  MdmForm form;
  // The empty MDM name is the first obstacle. Once it is filled in, the missing level-3 choice is
  // the next one.
  wveqtest::fillascii(wveqtest::asciifamilies()[1], form, "");
  paths.templatepath = "t.mdmt";
  EXPECT_EQ(writemdmtemplate(form), 0);
  EXPECT_EQ(msgs.back(), kMsgNoMdmName);
  form.mdmname = "m.mdm";
  // Takes back the variable choice of slot 2, which holds the level-3 file.
  cancelchoice(2);
  EXPECT_EQ(writemdmtemplate(form), 0);
  EXPECT_EQ(msgs.back(), "Please choose level-3 variables!");
  // Both refusals came before the file was opened, so not even an empty template is left.
  EXPECT_FALSE(std::ifstream("t.mdmt").good());
}

// A template of the current family read from text: the reader's result and its last message.
struct ReadCase {
  int type;
  const char* text;
  int result;
  const char* msg;
};

TEST_F(MdmBuild, ReaderMessages) {
  // The order of lines matters in several cases: the missing-data line and a variable list are
  // refused before the level-1 file name has been given. In the last case the spss lines, one
  // indented and one starting with #, are both passed over; otherwise the change of kind would be
  // refused. Keywords and the header may be in either case.
  const ReadCase kCases[] = {
      {kVeq2, "#VEQ3 MDM CREATION TEMPLATE\nrawdattype:ascii\n", 0, "mdt file is for VEQ3.EXE!"},
      {kVeq2, "#VEQ MDM CREATION TEMPLATE\n", 0, kMsgIncompatible},
      {kVeq2, "#VEQ2 MDM CREATION TEMPLATE\nrawdattype:dbms\n", 0, kMsgUnknownKind},
      {kVeq2, "#VEQ2 MDM CREATION TEMPLATE\nrawdattype:spss\n", 0, kMsgNoSwitch},
      {kVeq2, "#VEQ2 MDM CREATION TEMPLATE\nvknown:y\n", 0, kMsgTemplateVknown},
      {kVeq2, "#VEQ2 MDM CREATION TEMPLATE\nrawdattype:ascii\nnuml1var:2\nl1missing:y/MAYBE\n", 0, kMsgBadMissing},
      {kVeq2, "#VEQ2 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1missing:y/SAME\n", 0, kMsgFileFirst},
      {kVeq2, "#VEQ2 MDM CREATION TEMPLATE\nrawdattype:ascii\n*begin l1vars\n", 0, kMsgFileFirst},
      {kVeq2, "#VEQ2 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:a.dat\n*begin indicvars\n", 0, kMsgIndicOnlyNokt},
      {kVeq2, "#VEQ2 MDM CREATION TEMPLATE\nrawdattype:ascii\nnuml1var:1\nl1fname:a.dat\n*begin l1vars\nABCDEFGHIJKLM\n", 0,
       "Variable name ABCDEFGHIJKLM is too long!"},
      {kVeq2, "#VEQ2 MDM CREATION TEMPLATE\nrawdattype:ascii\nnuml1var:1\nl1fname:a.dat\n*begin l1vars\nY\n", 0,
       "Did not find *END L1VARS!\n"},
      {kNokt, "#NOKT MDM CREATION TEMPLATE\nrawdattype:ascii\nnuml1var:1\nl1fname:a.dat\n*begin l1vars\nY\n*end l1vars\n"
              "*begin indicvars\nQ\n*end indicvars\n", 0, "Variable Q not found!"},
      {kVeq2, "#veq2 mdm creation template\n  rawdattype:spss\n#rawdattype:spss\nRAWDATTYPE:ASCII\nMDMNAME: a.mdm\n", 1, ""},
  };
  for (const ReadCase& c : kCases) {
    // The type and kind are set after the reset, because the reader judges the template against
    // both.
    resetall();
    setmodeltype(c.type);
    buildspec.rawtype = kKindAscii;
    msgs.clear();
    spit("r.mdmt", c.text);
    paths.templatepath = "r.mdmt";
    MdmForm form;
    form.templatename = "r.mdmt";
    EXPECT_EQ(loadmdmtemplate(form), c.result) << c.text;
    EXPECT_EQ(msgs.empty() ? "" : msgs.back(), std::string(c.msg)) << c.text;
    // A refused template is also forgotten: the path and the name in the form are emptied, so no
    // later step takes it for the current one.
    if (c.result == 0) {
      EXPECT_TRUE(paths.templatepath.empty());
      EXPECT_TRUE(form.templatename.empty());
    } else {
      // The blank after the colon in the template's MDMNAME line is not part of the name.
      EXPECT_EQ(paths.mdmpath, "a.mdm");
    }
  }
}

TEST_F(MdmBuild, ReaderTakesTheCodesAndTheStructure) {
  setmodeltype(kVeq3);
  buildspec.rawtype = kKindAscii;
  // The number of code lines follows from numl1var:5, so the count has to stand before them. This
  // text has CR LF ends, where most of the templates in the reader tests have LF alone.
  spit("r.mdmt",
       "#VEQ3 MDM CREATION TEMPLATE\r\nmdmtype:2\r\nrawdattype:ascii\r\nnuml1var:5\r\nl1missing:y/DIFFERENT\r\n1\r\n2\r\n3\r\n4\r\n5\r\n"
       "timeofdeletion:analysis\r\n");
  paths.templatepath = "r.mdmt";
  MdmForm form;
  EXPECT_EQ(loadmdmtemplate(form), 1);
  EXPECT_EQ(buildspec.missingcodes, (std::vector<double>{1, 2, 3, 4, 5}));
  EXPECT_EQ(buildspec.missingdiffer, 1);
  EXPECT_EQ(buildspec.deletenow, 0);  // the sixth line after the codes is a keyword again
  EXPECT_EQ(form.structure, 2);
  // "stat" is Stata for the statistics-package dialog.
  resetall();
  setmodeltype(kVeq2);
  // The kind changes from SPSS to Stata without a refusal, so a change among the statistics
  // packages is allowed, unlike one from ASCII.
  buildspec.rawtype = kKindSpss;
  spit("s.mdmt", "#VEQ2 MDM CREATION TEMPLATE\nrawdattype:stat\n");
  paths.templatepath = "s.mdmt";
  EXPECT_EQ(loadmdmtemplate(form), 1);
  EXPECT_EQ(buildspec.rawtype, kKindStata);
}

TEST_F(MdmBuild, VeqzukTemplateOfTheOlderSlotOrderIsReadByIt) {
  // Counts and formats of the level-2, row and column slots under the row, col and clus words.
  setmodeltype(kVeqzuk);
  buildspec.rawtype = kKindAscii;
  // The clus words mark the older order, in which the row, col and clus counts and formats belong
  // to slots 1, 2 and 3. The file names do not shift: l2fname, rowfname and colfname fill the same
  // slots. So rowformat goes to slot 1 while rowfname goes to slot 2.
  spit("q.mdmt",
       "#VEQZUK MDM CREATION TEMPLATE\nrawdattype:ascii\nnuml1var:2\nnumrowvar:1\nnumcolvar:3\nnumclusvar:4\n"
       "rowformat:(3A4,F10.4)\ncolformat:(A4,3F10.4)\nclusformat:(A4,4F10.4)\nl2fname:b\nrowfname:c\ncolfname:d\n");
  paths.templatepath = "q.mdmt";
  MdmForm form;
  EXPECT_EQ(loadmdmtemplate(form), 1);
  EXPECT_EQ(form.nvars, (std::array<int, 4>{2, 1, 3, 4}));
  EXPECT_EQ(form.formats[1], "(3A4,F10.4)");
  EXPECT_EQ(form.files[2], "c");
}

TEST_F(MdmBuild, StatTransferTemplateRoundTrip) {
  // The ID stands first in both files, and the text column name is there to be left out of the
  // MDM.
  spit("l1.csv", "id,y,x,name\n1,2.5,3,ab\n1,3.5,4,cd\n2,1,2,ef\n");
  spit("l2.csv", "id,w\n1,7\n2,8\n");
  setmodeltype(kVeq2);
  settypedefaults();
  gui.datpref = kKindOther;
  MdmForm form;
  // The dialog is opened after the type and the preferred kind are set, since both shape the
  // record it starts from.
  openstatdialog(form);
  ASSERT_EQ(statbrowse(form, 0, "l1.csv", "delim"), 1);
  ASSERT_EQ(statbrowse(form, 1, "l2.csv", "delim"), 1);
  // The raw count includes the ID and the text column, not just what will go into the MDM.
  EXPECT_EQ(buildspec.dict[0].rawnvars, 4);
  EXPECT_EQ(buildspec.dict[0].vartypes[3], kVarCharacter);
  // One mark for each raw variable: -1 is the first ID, 1 a variable for the MDM and 0 one left
  // out.
  buildspec.dict[0].marks = {-1, 1, 1, 0};
  buildspec.dict[1].marks = {-1, 1};
  form.mdmname = "m.mdm";
  paths.templatepath = "t.mdmt";
  ASSERT_EQ(savetemplate(form, true), 1);
  const std::string first = slurp("t.mdmt");
  EXPECT_NE(first.find("l1fname:l1.csv /delim\r\n"), std::string::npos);
  EXPECT_NE(first.find("*begin l1vars\r\nlevel2id:id\r\ny\r\nx\r\n*end l1vars\r\n"), std::string::npos);
  // The marks are gone after this, so the reader has to find them again. The 0 for name appears
  // nowhere in the template and can come just from the raw file's own list of variables.
  resetbuildspec();
  buildspec.rawtype = kKindOther;
  MdmForm back;
  ASSERT_EQ(loadmdmtemplate(back), 1) << (msgs.empty() ? "" : msgs.back());
  EXPECT_EQ(buildspec.dict[0].marks, (std::vector<int>{-1, 1, 1, 0}));
  paths.templatepath = "t2.mdmt";
  ASSERT_EQ(savetemplate(back, true), 1);
  EXPECT_EQ(slurp("t2.mdmt"), first);
  // A file-name line without its type is refused.
  spit("bad.mdmt", "#VEQ2 MDM CREATION TEMPLATE\nrawdattype:other\nl1fname:l1.csv\n");
  paths.templatepath = "bad.mdmt";
  EXPECT_EQ(loadmdmtemplate(back), 0);
  EXPECT_EQ(msgs.back(), kMsgBadStType);
}

TEST_F(MdmBuild, ReadableStatTransferKindsAndTheirFilters) {
  // Collects the keywords of the kinds offered for reading. The entries are indexes into the table
  // of the common library, so names are compared and not positions.
  std::vector<std::string> keys;
  for (int e : readablesttypes()) keys.push_back(veq::StFileTypeTable[e].keyword);
  for (const char* k : {"sas-win", "spss", "delim", "sasx", "spssp", "stata"})
    EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end()) << k;
  EXPECT_EQ(std::find(keys.begin(), keys.end(), "excel"), keys.end());
  EXPECT_EQ(stfilter(0), "SAS Data File- Versions 7/8/9 (*.sd7 *.sas7bdat)");
  // The keyword is found in either case, and an unknown one gives -1.
  EXPECT_EQ(veq::sttypecode("SPSS"), 22);
  EXPECT_EQ(veq::sttypecode("nothing"), -1);
  // The sort the front end takes from the common library: the pivot is the larger of the first
  // value and the first that differs from it.
  std::vector<double> v = {3, 3, 1, 5, 2};
  // With pivot 3 the smaller values are 1 and 2, so the upper part starts at index 2.
  EXPECT_EQ(veq::dpartition(v.data(), 5, 3.0), 2);
  veq::dsort(v.data(), 5);
  EXPECT_EQ(v, (std::vector<double>{1, 2, 3, 3, 5}));
}

// ---- Dialog rules.

TEST_F(MdmBuild, SelectTypeOffersOnlyFoundPrograms) {
  // A program counts as found when its path is not empty, so two families can be chosen here.
  paths.exepath[kVeq2] = "/bin/veq2";
  paths.exepath[kZuk2] = "/bin/zuk2";
  EXPECT_TRUE(mdmtypeenabled(kVeq2));
  EXPECT_FALSE(mdmtypeenabled(kVeq3));
  EXPECT_EQ(mdmtypechecked(), kVeq2);
  // The current type has no program here, so no button is checked, not even that of another family
  // that was found.
  setmodeltype(kVeq3);
  EXPECT_EQ(mdmtypechecked(), 0);
  // Choosing a family sets the model type and brings the number of levels and the ID flags of the
  // raw files into line with it.
  EXPECT_EQ(applymdmtype(kZuk2), 1);
  EXPECT_EQ(mtype.modeltype, kZuk2);
  EXPECT_EQ(mtype.nlevels, 3);
  EXPECT_EQ(rawidflags[2].id[1], 1);
}

TEST_F(MdmBuild, AsciiDialogRules) {
  setmodeltype(kNokt);
  MdmForm form;
  openasciidialog(form);
  EXPECT_EQ(asciidialogid(kNokt), 2512);
  EXPECT_EQ(asciititle(kNokt), "Make MDM - NOKT");
  // The count of a slot must be given before its labels can be entered.
  form.nvars[1] = 0;
  EXPECT_EQ(asciilabels(form, 1), 0);
  EXPECT_EQ(msgs.back(), "You need to specify the number of variables at both levels first");
  // A count no template may declare sizes nothing.
  form.nvars[0] = 2000000000;
  EXPECT_EQ(asciilabels(form, 0), 0);
  EXPECT_EQ(msgs.back(), "Invalid number of variables: 2000000000");
  EXPECT_TRUE(buildspec.dict[0].varnames.size() < 100u);
  form.nvars[0] = 2;
  // The return value is the number of the labels dialog to open. NOKT gets the one with indicator
  // boxes, and VEQ2 further down gets 2502, with missing-value fields.
  EXPECT_EQ(asciilabels(form, 0), 2501);
  LabelsForm lf = labelsform(0);
  ASSERT_EQ(lf.names.size(), 2u);
  EXPECT_TRUE(lf.showindicators);
  // Names are turned to upper case and cut to 11 characters: the 14 letters here end at K.
  lf.names = {"score", "abcdefghijklmn"};
  EXPECT_EQ(applylabels(0, lf), 0);
  EXPECT_EQ(msgs.back(), "You selected no indicator variables!");
  // One box is ticked, which gives one occasion in ntime. With none ticked the same form was
  // refused just above.
  lf.indicators = {false, true};
  EXPECT_EQ(applylabels(0, lf), 1);
  EXPECT_EQ(buildspec.dict[0].name(0), "SCORE");
  EXPECT_EQ(buildspec.dict[0].name(1), "ABCDEFGHIJK");
  EXPECT_EQ(buildspec.ntime, 1);
  lf.names[0] = "";
  EXPECT_EQ(applylabels(0, lf), 0);
  EXPECT_EQ(msgs.back(), "Labels not all filled in");

  // Starts afresh for a family with missing-data codes, so that nothing of the NOKT form counts
  // below.
  resetall();
  setmodeltype(kVeq2);
  openasciidialog(form);
  MissingForm mf;
  // The questions are checked in order: first when to delete, then whether the codes are the same.
  // Filling them in one by one brings out each message in turn.
  mf.yes = true;
  EXPECT_EQ(applymissing(mf), 0);
  EXPECT_EQ(msgs.back(), "Handling of deletion must be specified");
  mf.making = true;
  EXPECT_EQ(applymissing(mf), 0);
  EXPECT_EQ(msgs.back(), "Same or different must be specified");
  mf.different = true;
  EXPECT_EQ(applymissing(mf), 1);
  form.nvars[0] = 2;
  EXPECT_EQ(asciilabels(form, 0), 2502);
  lf = labelsform(0);
  // The codes differ by variable, so the second variable has a field of its own.
  EXPECT_TRUE(lf.missingenabled[1]);
  lf.names = {"A", "B"};
  lf.missing = {"-9", "0"};
  // One bad field is enough to refuse the whole form.
  EXPECT_EQ(applylabels(0, lf), 0);
  EXPECT_EQ(msgs.back(), "Invalid missing value");
}

TEST_F(MdmBuild, MakeMdmRunsTheConsoleBuildAndDoneOpensTheFile) {
  setmodeltype(kZuk2);
  paths.exepath[kZuk2] = "/opt/zuk2";
  MdmForm form;
  openasciidialog(form);
  wveqtest::fillascii(wveqtest::asciifamilies()[4], form, "new.mdm");
  std::vector<std::pair<std::string, std::vector<std::string>>> calls;
  // Stands in for starting the console program: it records the program and its arguments and
  // returns exit code 0, which makemdm takes as success.
  ConsoleRun run = [&](const std::string& p, const std::vector<std::string>& a) {
    calls.emplace_back(p, a);
    return 0;
  };
  // Without a saved template there is nothing to hand to the program, so the call ends before run
  // is used.
  EXPECT_EQ(makemdm(form, run), 0);
  EXPECT_EQ(msgs.back(), "You need to save the response file");
  EXPECT_TRUE(calls.empty());
  paths.templatepath = "z.mdmt";
  EXPECT_EQ(makemdm(form, run), 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "/opt/zuk2");
  // The program gets the template through -r, so the build depends on the saved file and not on
  // the form in memory.
  EXPECT_EQ(calls[0].second, (std::vector<std::string>{"-w", "-nowait", "-r", "z.mdmt"}));
  // The first "Done" is held back with a reminder to look at the statistics and posts nothing. The
  // second goes through and posts the command for a new model.
  EXPECT_EQ(asciidone(), 0);
  EXPECT_NE(msgs.back().find("Please examine the .STS file first!"), std::string::npos);
  EXPECT_TRUE(menustate.posted.empty());
  EXPECT_EQ(asciidone(), 1);
  EXPECT_EQ(menustate.posted, (std::vector<std::pair<int, int>>{{cmdnewmodel, 1}}));
  EXPECT_EQ(checkstats(), "ZUK2MDM.STS");
}

// A build that fails or cannot be started says so, and "Done" does not ask for its statistics.
TEST_F(MdmBuild, AFailedConsoleBuildIsReported) {
  setmodeltype(kZuk2);
  paths.exepath[kZuk2] = "/opt/zuk2";
  struct Case {
    int exitcode;
    const char* msg;
  };
  // An exit code above 0 and the -1 of a program that could not be run have different texts, but
  // both end the build with 0.
  for (const Case& c : {Case{5, "/opt/zuk2 ended with exit code 5: the MDM file was not made."},
                        Case{-1, "/opt/zuk2 could not be run or ended abnormally: the MDM file was not made."}}) {
    MdmForm form;
    openasciidialog(form);
    wveqtest::fillascii(wveqtest::asciifamilies()[4], form, "new.mdm");
    paths.templatepath = "z.mdmt";
    msgs.clear();
    menustate.posted.clear();
    EXPECT_EQ(makemdm(form, [&](const std::string&, const std::vector<std::string>&) { return c.exitcode; }), 0);
    EXPECT_EQ(msgs, std::vector<std::string>{c.msg});
    // Left set, this flag would make "Done" ask for statistics that were not produced.
    EXPECT_EQ(mdmdialog.stspending, 0);
    // "Done" hands the main window back the file it had open, or nothing, never the one not made.
    for (const std::string before : {"/was/open.mdm", ""}) {
      // Sets up by hand what "Done" works from, because the build ran once before this loop and
      // the loop needs the failed state twice.
      mdmdialog.openmdm = before;
      mdmdialog.buildfailed = 1;
      menustate.posted.clear();
      EXPECT_EQ(asciidone(), 1);
      EXPECT_EQ(paths.mdmpath, before);
      // A file that was open before is opened again by one posted command. With none there is
      // nothing to post.
      EXPECT_EQ(menustate.posted.size(), before.empty() ? 0u : 1u);
    }
  }
}

TEST_F(MdmBuild, VariableChoicePageByPage) {
  setmodeltype(kVeq3);
  settypedefaults();
  RawFileDict& d = buildspec.dict[0];
  d.rawnvars = 50;
  // Sizes the lists by rawnvars, so the count has to be set before and the names filled in after.
  allocrawvars(true, 0);
  for (int i = 0; i < 50; ++i) {
    // The limit of 13 is 12 characters and the closing zero.
    std::snprintf(d.varnames[static_cast<size_t>(i)].c, 13, "V%d", i);
    d.vartypes[static_cast<size_t>(i)] = kVarNumeric;
  }
  // The page looks at namelengths, so the length is set along with the name. Nine characters are
  // too many, and the mark set on this variable below has to disappear.
  std::strcpy(d.varnames[1].c, "LONGNAME9");
  d.namelengths[1] = 9;
  // A text variable cannot go into the MDM, and with a width of 20 it is not offered as an ID
  // either.
  d.vartypes[2] = kVarCharacter;
  d.varwidths[2] = 20;
  d.marks[1] = 1;
  d.marks[2] = -1;
  // Pages are counted from 0. With 24 rows to a page, 50 variables fill two pages and leave 2 rows
  // for the third.
  ChoicePage p = choicepage(0, 2);
  EXPECT_EQ(p.pagecount, 3);
  EXPECT_EQ(p.rows.size(), 2u);
  EXPECT_EQ(p.pagetext(), "Page 3 of 3  ");
  // Building the page also corrects the marks: those of variables 1 and 2 are cleared because
  // neither may be chosen.
  p = choicepage(0, 0);
  EXPECT_FALSE(p.rows[1].mdmenabled || p.rows[1].id1enabled);
  EXPECT_EQ(d.marks[1], 0);  // a long name can be nothing
  EXPECT_FALSE(p.rows[2].id1enabled);
  EXPECT_FALSE(p.rows[2].mdmenabled);
  EXPECT_EQ(d.marks[2], 0);
  // The level-1 file of this three-level family carries two IDs, so the third column is closed.
  EXPECT_TRUE(p.rows[0].id2enabled);
  EXPECT_FALSE(p.rows[0].id3enabled);
  // The arguments are row, column and state, with column 0 for the MDM and 1 and 2 for the IDs. An
  // ID column holds one row, so the click on row 4 takes the tick from row 3.
  clickchoice(p, 3, 1, true);
  clickchoice(p, 4, 1, true);
  EXPECT_FALSE(p.rows[3].id1);
  EXPECT_TRUE(p.rows[4].id1);
  clickchoice(p, 5, 0, true);
  // The second ID is still missing. Once row 6 is ticked for it the same page is accepted and the
  // marks are written.
  EXPECT_EQ(applychoice(p), 0);
  EXPECT_EQ(msgs.back(), "Please choose (only) 1 ID at each level!");
  clickchoice(p, 6, 2, true);
  EXPECT_EQ(applychoice(p), 1);
  // The marks keep the column as a sign and number: -1 and -2 for the two IDs, 1 for an MDM
  // variable.
  EXPECT_EQ(d.marks[4], -1);
  EXPECT_EQ(d.marks[6], -2);
  EXPECT_EQ(d.marks[5], 1);
  // Clears the accepted choice, so the page below starts empty. It then gets both IDs but no MDM
  // variable.
  cancelchoice(0);
  p = choicepage(0, 0);
  clickchoice(p, 0, 1, true);
  clickchoice(p, 3, 2, true);
  EXPECT_EQ(applychoice(p), 0);
  EXPECT_EQ(msgs.back(), "You must check at least one variable in the mdm column!");
  // Works on the whole file and not just the page shown: variable 49 is on the last page. The text
  // variable stays out.
  chooseallnumeric(0);
  EXPECT_EQ(d.marks[2], 0);
  EXPECT_EQ(d.marks[49], 1);
}

TEST_F(MdmBuild, IdTypesMustMatch) {
  setmodeltype(kVeq2);
  settypedefaults();
  // Both files start with a numeric ID and one numeric variable, so the types agree until one is
  // changed.
  for (int s = 0; s < 2; ++s) {
    buildspec.dict[static_cast<size_t>(s)].rawnvars = 2;
    allocrawvars(true, s);
    buildspec.dict[static_cast<size_t>(s)].marks = {-1, 1};
    buildspec.dict[static_cast<size_t>(s)].vartypes = {kVarNumeric, kVarNumeric};
  }
  EXPECT_EQ(checkidtypes(), 1);
  // Just the type of the level-2 ID changes. The variables marked 1 play no part in this check.
  buildspec.dict[1].vartypes[0] = kVarCharacter;
  EXPECT_EQ(checkidtypes(), 0);
  EXPECT_EQ(msgs.back(), "IDs data types must match!");
  MdmForm form;
  // Missing data is declared, but the time of deletion is left open, which the check does not
  // accept.
  form.missingyes = true;
  EXPECT_EQ(checkdeletion(form), 0);
  EXPECT_EQ(msgs.back(), "Handling of deletion must be specified");
  setmodeltype(kVeq4);
  openstatdialog(form);
  // For this family, opening the dialog settles the time of deletion as that of the build.
  EXPECT_EQ(buildspec.deletenow, 1);
  EXPECT_EQ(stattitle(kVeq3), "Make MDM VEQ3");
  EXPECT_EQ(kindentries().size(), 5u);  // no DBMSCOPY entry
  // The five entries are numbered 0 to 4, so 5 is the first one outside the list.
  EXPECT_EQ(kindofentry(5), -1);
  EXPECT_EQ(msgs.back(), "Invalid raw data type");
}

}  // namespace

namespace {

using MdmBuildMore = wveqtest::Doc;

TEST_F(MdmBuildMore, TemplateToStartFromChoosesFamilyAndDialog) {
  struct Case {
    const char* text;
    int type, rawtype;
    bool stat;
  };
  // A result of 0 goes with the defaults ASCII and false. It comes from a raw data kind that is
  // not known (dbms) as well as from a family that is not known (ZUK).
  const Case kCases[] = {
      {"#NOKT2 MDM CREATION TEMPLATE\r\nRAWDATTYPE:ASCII\r\n", kNokt2, kKindAscii, false},
      {"#veqzuk mdm creation template\nrawdattype:stata\n", kVeqzuk, kKindStata, true},
      {"#ZUK3 MDM CREATION TEMPLATE\nrawdattype:other\n", kZuk3, kKindOther, true},
      {"#ZUK3 MDM CREATION TEMPLATE\nrawdattype:dbms\n", 0, kKindAscii, false},
      {"#ZUK MDM CREATION TEMPLATE\nrawdattype:spss\n", 0, kKindAscii, false},
  };
  for (const Case& c : kCases) {
    spit("k.mdmt", c.text);
    // Both start at values that the failing cases must not return, so the checks show that they
    // are set on failure too.
    int raw = -5;
    bool stat = true;
    EXPECT_EQ(templatekind("k.mdmt", &raw, &stat), c.type) << c.text;
    EXPECT_EQ(raw, c.rawtype) << c.text;
    EXPECT_EQ(stat, c.stat) << c.text;
  }
}

TEST_F(MdmBuildMore, SpatialFileLineNeverCarriesTheType) {
  spit("l1.csv", "id,y\n1,2\n2,3\n");
  spit("l2.csv", "id,w\n1,7\n2,8\n");
  spit("sp.csv", "id,n1\n1,2\n2,1\n");
  setmodeltype(kVeq2);
  settypedefaults();
  gui.datpref = kKindOther;
  MdmForm form;
  openstatdialog(form);
  ASSERT_EQ(statbrowse(form, 0, "l1.csv", "delim"), 1);
  ASSERT_EQ(statbrowse(form, 1, "l2.csv", "delim"), 1);
  // Slot 2 belongs to no level of a two-level model. The flag turns it into the spatial file, and
  // the ID flag gives that file one ID.
  buildspec.spatialfile = 1;
  rawidflags[2].id[0] = 1;
  ASSERT_EQ(statbrowse(form, 2, "sp.csv", "delim"), 1);
  buildspec.dict[0].marks = {-1, 1};
  buildspec.dict[1].marks = {-1, 1};
  buildspec.dict[2].marks = {-1, 1};
  form.mdmname = "m.mdm";
  paths.templatepath = "t.mdmt";
  // No run function is passed. What matters here is the template that the call writes on its way.
  ASSERT_EQ(statmakemdm(form, nullptr), 1);
  const std::string t = slurp("t.mdmt");
  // The level-2 line ends in /delim and the spatial line does not, although both files were chosen
  // with that type.
  EXPECT_NE(t.find("l2fname:l2.csv /delim\r\nspatcorrfname:sp.csv\r\n"), std::string::npos);
  EXPECT_NE(t.find("*begin spatcorrvars\r\nlevel2id:id\r\nn1\r\n*end spatcorrvars\r\n"), std::string::npos);
  resetbuildspec();
  buildspec.rawtype = kKindOther;
  MdmForm back;
  ASSERT_EQ(loadmdmtemplate(back), 1) << (msgs.empty() ? "" : msgs.back());
  EXPECT_TRUE(back.spatial);
  // The reader takes this line without a type, where the level-1 line without one is refused.
  EXPECT_EQ(back.files[2], "sp.csv");
  EXPECT_EQ(buildspec.dict[2].marks, (std::vector<int>{-1, 1}));
}

// Every family's template as Make-MDM writes it, byte for byte: the console programs read these
// lines (their words, order, case and CR LF line ends), so a change shows here first. Plain ASCII
// builds, builds with missing-data codes, and a statistics-package build with its spatial file.
TEST_F(MdmBuildMore, WrittenTemplatesOfEveryFamilyAreTheStoredOnes) {
  // The templates are gathered in one string under "==" lines, so a difference from the stored
  // text can be traced to a family and variant.
  std::string all;
  for (const auto& f : wveqtest::asciifamilies())
    for (int variant = 0; variant < 3; ++variant) {
      resetall();
      MdmForm form;
      wveqtest::fillascii(f, form, std::string(f.example) + ".mdm");
      if (variant > 0) {
        buildspec.l1missing = 1;
        // Variant 0 has no missing data, 1 has the same code for all and deletes at once, and 2
        // has codes by variable and deletes at the analysis.
        buildspec.missingdiffer = variant == 2 ? 1 : 0;
        // One code for each level-1 variable. Variant 2 changes the last one to 99 so that the
        // codes really differ.
        buildspec.missingcodes.assign(f.files[0].names.size(), -9.5);
        if (variant == 2) buildspec.missingcodes.back() = 99;
        buildspec.deletenow = variant == 2 ? 0 : 1;
        form.structure = variant;
      }
      paths.templatepath = "t.mdmt";
      ASSERT_EQ(writemdmtemplate(form), 1) << f.example << (msgs.empty() ? "" : msgs.back());
      all += std::string("== ") + f.example + " " + std::to_string(variant) + "\n" + slurp("t.mdmt");
    }
  resetall();
  spit("l1.csv", "id,y\n1,2\n2,3\n");
  spit("l2.csv", "id,w\n1,7\n2,8\n");
  spit("sp.csv", "id,n1\n1,2\n2,1\n");
  setmodeltype(kVeq2);
  settypedefaults();
  gui.datpref = kKindOther;
  MdmForm form;
  openstatdialog(form);
  ASSERT_EQ(statbrowse(form, 0, "l1.csv", "delim"), 1);
  ASSERT_EQ(statbrowse(form, 1, "l2.csv", "delim"), 1);
  buildspec.spatialfile = 1;
  rawidflags[2].id[0] = 1;
  ASSERT_EQ(statbrowse(form, 2, "sp.csv", "delim"), 1);
  buildspec.dict[0].marks = {-1, 1};
  buildspec.dict[1].marks = {-1, 1};
  buildspec.dict[2].marks = {-1, 1};
  // Missing data and deletion at the analysis are set on the form here, not in buildspec, as a
  // user of the dialog would set them.
  form.missingyes = true;
  form.delanalysis = true;
  form.mdmname = "m.mdm";
  paths.templatepath = "s.mdmt";
  ASSERT_EQ(statmakemdm(form, nullptr), 1);
  all += "== veq2 other spatial\n" + slurp("s.mdmt");
  const std::string path = std::string(VEQ_TEST_DATA) + "/wveq/templates.txt";
  // With this variable set the stored text is replaced and nothing is compared, so the new file
  // has to be looked at before it is kept.
  if (std::getenv("VEQ_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << all;
    return;
  }
  // A stored file that cannot be read gives "" from slurp, which differs from the collected text,
  // so its absence fails the test.
  EXPECT_EQ(all, slurp(path));
}

}  // namespace
