#include "nokt2/mdm/rawdialog.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/mdm/mdmtemplate.h"
#include "common/rawdata/asciiformat.h"
#include "common/rawdata/pickers.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawkinds.h"
#include "common/rawdata/rawreaders.h"
#include "common/report/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/prompt.h"
#include "nokt2/mdm/build.h"
#include "nokt2/model/exitcodes.h"

namespace nokt2 {

using namespace veq;

namespace {

constexpr size_t kFormatMax = 1023;
constexpr size_t kFileNameMax = 259;
// The menu's kind for DBMSCOPY files, which this program has no reader for.
constexpr long kMenuDbmscopy = 6;

void say(const std::string& s) {
  std::fputs(s.c_str(), stdout);
  std::fflush(stdout);
}

// The menu of raw-data kinds; DBMSCOPY files are refused, since nothing here reads them.
int askkind() {
  say("Enter type of raw data:\n   for ASCII input                 enter 1\n");
  say("   for SYSTAT .SYS file             enter 2\n   for SAS V5 transport file        enter 3\n"
      "   for SPSS file (UNIX or windows)  enter 4\n   for STATA .dta file              enter 5\n");
  say("   for anything DBMSCOPY reads      enter 6\n");
  say("   for anything Stat/Transfer reads enter 7\n");
  const long a = asklong("Type?", 1, 7);
  if (a == kMenuDbmscopy)
    fatalexit(kExitMessage,
              "Files of the DBMSCOPY kind cannot be read by this program.\n"
              "Please convert them to one of the other kinds and start again.");
  static const int kinds[] = {0, kRawAscii, kRawSystat, kRawSas, kRawSpss, kRawStata, 0, kRawOther};
  return kinds[a];
}

// ASCII: the number of variables and the format statement of a file.
void askascii(int level) {
  RawFileState& rf = createsettings.raw[level];
  rf.nvars = static_cast<int>(
      asklong(strfmt("\nInput number of level-%1d variables (not including the character ID): ", level + 1).c_str(), 1, 1000));
  for (int tries = 0; tries < kMaxAnswers; ++tries) {
    say(level != kL3File ? "The first A field must be a character level-3 id, the second, the level-2 id\n"
                         : "The first A field must be a character level-3 id\n");
    say(strfmt(" Input format of level-%1d file: ", level + 1));
    const std::string f = consoleanswer();
    if (f.size() > kFormatMax) {
      say(strfmt(" The format is longer than %d characters.\n", static_cast<int>(kFormatMax)));
      continue;
    }
    if (!f.empty() && checkformat(f.c_str())) {
      rf.format = f;
      return;
    }
  }
  fatalexit(kExitNoResponse);
}

void asciinames(int level) {
  const RawFileState& rf = createsettings.raw[level];
  auto& list = buildstate.names[level];
  for (int v = 1; v <= rf.nvars; ++v) {
    for (int empty = 0;; ++empty) {
      if (empty > kMaxEmptyNames) fatalexit(kExitNoResponse);
      say(strfmt("Enter 8 character name for level-%d variable number %d: ", level + 1, v));
      const std::string a = consoleanswer();
      if (a.empty()) {
        say(" Invalid response. Try again.\n");
        continue;
      }
      list[static_cast<size_t>(v)] = makename(a.substr(0, 8), 8);
      break;
    }
  }
}

}  // namespace

void rawdatadialog() {
  registerrawreaders();
  resetrawreaders();
  resetcreatesettings();
  resetbuildstate();
  MdmCreateSettings& cs = createsettings;
  cs.missingflag = 0;
  cs.deletenow = 1;
  // 1. The kind.
  cs.rawkind = askkind();
  const bool ascii = cs.rawkind == kRawAscii;
  // 2. The three files.
  for (int level = 0; level < kBuildFiles; ++level) {
    if (ascii) askascii(level);
    if (cs.rawkind == kRawOther)
      askstattransferfile(level, consoleanswer, kExitNoResponse, kFileNameMax);
    else
      askrawfilename(level, strfmt("level-%1d", level + 1), consoleanswer, kExitNoResponse, kFileNameMax);
  }
  // 3.-5. Open the files and read their headers; the name lists.
  opendialoguefiles(kBuildFiles);
  for (int level = 0; level < kBuildFiles; ++level) allocnames(level, ascii ? cs.raw[level].nvars : 0);
  // 6. The IDs and variables.
  if (ascii) {
    cs.numericids = 0;
    for (int level = 0; level < kBuildFiles; ++level) asciinames(level);
  } else {
    // The level-1 file's IDs decide whether IDs are numeric; the other files' must agree.
    const bool systat = cs.rawkind == kRawSystat;
    const std::vector<IdFieldSpec> two = {
        {systat ? "\n What variable is the level-3 ID?" : " What variable is the level-3 ID?", kSelId},
        {" What variable is the level-2 ID?", -2}};
    const std::vector<IdFieldSpec> one(two.begin(), two.begin() + 1);
    for (int level = 0; level < kBuildFiles; ++level) {
      const std::vector<int> order = pickvariables(level, level != kL3File ? two : one, level == kL1File, kExitNoResponse);
      auto& list = buildstate.names[level];
      list.resize(1);
      for (int k : order) list.push_back(makename(cs.raw[level].vars[static_cast<size_t>(k)].name, 8));
    }
    checkidwidths(kBuildFiles);
  }
  // 7. The MDM file.
  cs.mdmname.clear();
  for (int tries = 0;; ++tries) {
    if (tries >= kMaxAnswers) fatalexit(kExitNoResponse);
    say("\nEnter name of MDM file: ");
    const std::string a = consoleanswer();
    if (!a.empty() && a.size() <= kFileNameMax) {
      cs.mdmname = a;
      break;
    }
  }
}

}  // namespace nokt2
