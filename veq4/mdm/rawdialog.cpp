#include "veq4/mdm/rawdialog.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/rawdata/asciiformat.h"
#include "common/rawdata/pickers.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawkinds.h"
#include "common/rawdata/rawreaders.h"
#include "common/rawdata/sasxport.h"
#include "common/rawdata/stattransfer.h"
#include "common/report/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/prompt.h"
#include "common/run/scratch.h"
#include "veq4/mdm/build.h"
#include "veq4/mdm/template.h"
#include "veq4/model/exitcodes.h"

namespace veq4 {

using namespace veq;

namespace {

void say(const std::string& s) {
  std::fputs(s.c_str(), stdout);
  std::fflush(stdout);
}

// One answer where a file name or a name is asked: the end of the input ends the run, since
// no later answer can come.
std::string answerornoresponse() {
  std::string a;
  if (!readconsoleline(a)) fatalexit(kExitNoResponse);
  return a;
}

// Code 14's message is "Unable to get a proper response".
[[noreturn]] void noresponse() { fatalexit(kExitNoResponse); }

// ASCII: the number of variables and the format statement of a level.
void askascii(int level) {
  RawFileState& rf = createsettings.raw[level];
  rf.nvars = static_cast<int>(asklong(
      strfmt("\nInput number of level-%1d variables (not including the character ID): ", level + 1).c_str(), 1, 1000));
  static const char* const rule[kBuildFiles] = {
      "The first A field must be a character level-4 id, the second,\nthe level-3 id, the third, the level-2 id\n",
      "The first A field must be a character level-4 id, the second,\nthe level-3 id, the third, the level-2 id\n",
      "The first A field must be a character level-4 id, the second,\nthe level-3 id",
      "The first A field must be a character level-4 id\n"};
  for (int tries = 0;; ++tries) {
    if (tries >= kMaxAnswers) noresponse();
    say(rule[level]);
    say(strfmt(" Input format of level-%1d file: ", level + 1));
    const std::string f = answerornoresponse();
    if (checkformat(f.c_str())) {
      rf.format = f;
      return;
    }
  }
}

// A file of the kinds other than Stat/Transfer, named until one exists (SAS: or has been made
// from a data set).
void askfilename(int level) {
  askrawfilename(level, strfmt("level-%1d", level + 1), answerornoresponse, kExitNoResponse, kFileNameMax);
}

// A file read through the Stat/Transfer layer: "name /type", or the file picker on an empty
// answer.
void askstfile(int level) {
  askstattransferfile(level, answerornoresponse, kExitNoResponse, kFileNameMax);
}

void asciinames(int level) {
  const RawFileState& rf = createsettings.raw[level];
  auto& list = buildstate.names[level];
  for (int v = 1; v <= rf.nvars; ++v) {
    for (int empty = 0;; ++empty) {
      if (empty > kMaxEmptyNames) noresponse();
      say(strfmt("Enter 8 character name for level-%d variable number %d: ", level + 1, v));
      const std::string a = answerornoresponse();
      if (a.empty()) {
        say(" Invalid response. Try again.\n");
        continue;
      }
      list[static_cast<size_t>(v)] = makename(a.substr(0, 8), 8);
      break;
    }
  }
  say("\n");
}

// The ID questions of a level's file, highest level first (selection codes -1, -2, -3 put the
// IDs into the records' ID slots 0, 1, 2).
std::vector<IdFieldSpec> idquestions(int level, bool systat) {
  std::vector<IdFieldSpec> ids = {
      {systat ? "\n What variable is the level-4 ID?" : " What variable is the level-4 ID?", -1},
      {systat ? "\n What variable is the level-3 ID?" : " What variable is the level-3 ID?", -2},
      {" What variable is the level-2 ID?", -3}};
  ids.resize(level <= kL2File ? 3 : (level == kL3File ? 2 : 1));
  return ids;
}

}  // namespace

void rawdatadialog() {
  registerrawreaders();
  resetrawreaders();
  resetcreatesettings();
  resetbuildstate();
  MdmCreateSettings& cs = createsettings;
  // 1. The kind.
  cs.mdmtype = 0;
  cs.rawkind = askrawkind(asklong);
  const bool ascii = cs.rawkind == kRawAscii;
  // 2. The four files.
  for (int level = 0; level < kBuildFiles; ++level) {
    if (ascii) askascii(level);
    if (cs.rawkind == kRawOther) askstfile(level);
    else askfilename(level);
  }
  // 3. Open the files and read their headers, level 1 first.
  opendialoguefiles(kBuildFiles);
  // 4.-5. Names, and the IDs and variables of the kinds with a dictionary.
  for (int level = 0; level < kBuildFiles; ++level) initnames(level, ascii ? cs.raw[level].nvars : 0);
  if (ascii) {
    say("\n");
    for (int level = 0; level < kBuildFiles; ++level) asciinames(level);
  } else {
    const bool systat = cs.rawkind == kRawSystat;
    for (int level = 0; level < kBuildFiles; ++level) {
      const std::vector<int> order = pickvariables(level, idquestions(level, systat), level == kL1File, kExitNoResponse);
      auto& list = buildstate.names[level];
      list.resize(1);
      for (int k : order) list.push_back(makename(cs.raw[level].vars[static_cast<size_t>(k)].name, 8));
    }
  }
  // 6. Missing data of the level-1 file; they are always deleted now.
  cs.missingflag = 0;
  cs.deletenow = 1;
  cs.onemisscode = 0;
  cs.l1misscodes.assign(static_cast<size_t>(ascii ? cs.raw[kL1File].nvars : 0), 0.0);
  if (askyesno("Are there missing data in the level-1 file?")) {
    if (ascii) {
      if (askyesno("Is the missing value the same for all variables?")) {
        cs.onemisscode = 1;
        const double c = askdouble("Enter the number that represents missing data", -1.0e30, 1.0e30);
        for (auto& m : cs.l1misscodes) m = c;
      } else {
        for (size_t v = 0; v < cs.l1misscodes.size(); ++v) {
          VarName13 nm = buildstate.names[kL1File][v + 1];
          nm.c[12] = '\0';
          cs.l1misscodes[v] =
              askdouble(strfmt("Enter the value for missing data for %8.8s", nm.c).c_str(), -1.0e30, 1.0e30);
        }
      }
    }
    cs.missingflag = 1;
  }
  // 7. The MDM file.
  cs.mdmname.clear();
  for (int tries = 0;; ++tries) {
    if (tries >= kMaxAnswers) noresponse();
    say("\nEnter name of MDM file: ");
    const std::string a = answerornoresponse();
    if (!a.empty() && a.size() <= kFileNameMax) {
      cs.mdmname = a;
      break;
    }
  }
  // 8. The template that repeats this build.
  writemdmtemplate(cs.stkeyword, cs.onemisscode);
}

}  // namespace veq4
