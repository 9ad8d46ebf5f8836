#include "veq3/mdm/rawdialog.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/io/names.h"
#include "common/run/prompt.h"
#include "common/rawdata/asciiformat.h"
#include "common/rawdata/pickers.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawkinds.h"
#include "common/rawdata/rawreaders.h"
#include "common/rawdata/sasxport.h"
#include "common/rawdata/stattransfer.h"
#include "common/run/scratch.h"
#include "common/report/strfmt.h"
#include "veq3/model/exitcodes.h"
#include "veq3/mdm/template.h"
#include "veq3/model/runstate.h"

namespace veq3 {

using namespace veq;

namespace {

constexpr size_t kFormatMax = 1023;
constexpr size_t kFileNameMax = 259;
void say(const std::string& s) {
  std::fputs(s.c_str(), stdout);
  std::fflush(stdout);
}

// ASCII: the number of variables and the format statement of a level.
void askascii(int level) {
  RawFileState& rf = createsettings.raw[level];
  rf.nvars = static_cast<int>(asklong(
      strfmt("\nInput number of level-%1d variables (not including the character ID): ", level + 1).c_str(), 1, 1000));
  for (int tries = 0;; ++tries) {
    if (tries >= kMaxAnswers) fatalexit(kExitNoResponse);
    say(level < 2 ? "The first A field must be a character level-3 id, the second, the level-2 id\n"
                  : "The first A field must be a character level-3 id\n");
    say(strfmt(" Input format of level-%1d file: ", level + 1));
    const std::string f = consoleanswer();
    if (f.size() > kFormatMax) {
      say(strfmt(" The format is longer than %d characters.\n", static_cast<int>(kFormatMax)));
      continue;
    }
    if (checkformat(f.c_str())) {
      rf.format = f;
      return;
    }
  }
}

// A file of the other kinds, named until one exists (SAS: or has been made from a data set).
void askfilename(int level) {
  askrawfilename(level, strfmt("level-%1d", level + 1), consoleanswer, kExitNoResponse, kFileNameMax);
}

// A file read through the Stat/Transfer layer: "name /type", or the file picker on an empty
// answer.
void askstfile(int level) {
  askstattransferfile(level, consoleanswer, kExitNoResponse, kFileNameMax);
}

void asciinames(int level) {
  const RawFileState& rf = createsettings.raw[level];
  auto& list = mdm.names[level];
  say("\n");
  for (int v = 1; v <= rf.nvars; ++v) {
    for (int empty = 0;; ++empty) {
      if (empty > kMaxEmptyNames) fatalexit(kExitNoResponse);
      say(strfmt("Enter 8 character name for level-%d variable number %d: ", level + 1, v));
      const std::string a = consoleanswer();
      if (a.empty()) {
        say(" Invalid response. Try again.\n\n");
        continue;
      }
      list[static_cast<size_t>(v)] = makename(a.substr(0, 8), 8);
      break;
    }
  }
}

void allocnames(int level, int n) {
  static const char* const icpt[3] = {"INTRCPT1", "INTRCPT2", "INTRCPT3"};
  mdm.names[level].assign(static_cast<size_t>(n) + 1, blankname);
  mdm.names[level][0] = makename(icpt[level], 8);
}

}  // namespace

void rawdatadialog() {
  registerrawreaders();
  resetrawreaders();
  resetcreatesettings();
  MdmCreateSettings& cs = createsettings;
  for (auto& l : mdm.names) l.clear();
  // 1. The kind.
  cs.mdmtype = 0;
  cs.rawkind = askrawkind(asklong);
  const bool ascii = cs.rawkind == kRawAscii;
  // 3. The three files.
  for (int level = 0; level < 3; ++level) {
    if (ascii) askascii(level);
    if (cs.rawkind == kRawOther) askstfile(level);
    else askfilename(level);
  }
  // 4.-5. Open the files and read their headers, level 1 first.
  opendialoguefiles(3);
  // 6. Names, and the IDs and variables of the kinds with a dictionary.
  for (int level = 0; level < 3; ++level) allocnames(level, ascii ? cs.raw[level].nvars : 0);
  if (ascii) {
    for (int level = 0; level < 3; ++level) asciinames(level);
  } else {
    const bool systat = cs.rawkind == kRawSystat;
    const std::vector<IdFieldSpec> both = {
        {systat ? "\n What variable is the level-3 ID?" : " What variable is the level-3 ID?", kSelId},
        {systat ? " What variable is the level-2 ID?" : " What variable is the level-2 ID?", -2}};
    const std::vector<IdFieldSpec> one(both.begin(), both.begin() + 1);
    for (int level = 0; level < 3; ++level) {
      const std::vector<int> order = pickvariables(level, level < 2 ? both : one, level == 0, kExitNoResponse);
      auto& list = mdm.names[level];
      list.resize(1);
      for (int k : order) list.push_back(makename(cs.raw[level].vars[static_cast<size_t>(k)].name, 8));
    }
  }
  // 7.-8. Missing data.
  cs.l1misscodes.assign(static_cast<size_t>(ascii ? cs.raw[0].nvars : 0), 0.0);
  cs.deletenow = 1;
  cs.missingflag = askyesno("Are there missing data in the level-1 file?");
  if (cs.missingflag) {
    if (ascii) {
      if (askyesno("Is the missing value the same for all variables?")) {
        cs.onemisscode = 1;
        const double c = askdouble("Enter the number that represents missing data", -1000000000.0, 1000000000.0);
        for (auto& m : cs.l1misscodes) m = c;
      } else {
        cs.onemisscode = 0;
        for (size_t v = 0; v < cs.l1misscodes.size(); ++v) {
          VarName13 nm = mdm.names[0][v + 1];
          nm.c[12] = '\0';
          cs.l1misscodes[v] = askdouble(strfmt("Enter the value for missing data for %8.8s", nm.c).c_str(),
                                        -1000000000.0, 1000000000.0);
        }
      }
    }
    for (int tries = 0;; ++tries) {
      if (tries >= kMaxAnswers) fatalexit(kExitNoResponse);
      say("Do you want to delete the missing data now, or at analysis time?\n (Enter \"now\" or \"analysis\")\n");
      const std::string a = consoleanswer();
      const char c = a.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(a[0])));
      if (c == 'N') break;
      if (c == 'A') {
        cs.deletenow = 0;
        break;
      }
    }
  }
  // 9. The MDM file.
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
  runfiles.mdmname = cs.mdmname;
  // 10. The template that repeats this build.
  writemdmtemplate(cs.stkeyword, cs.onemisscode);
}

}  // namespace veq3
