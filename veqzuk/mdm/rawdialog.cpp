#include "veqzuk/mdm/rawdialog.h"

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
#include "common/report/output.h"
#include "common/report/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/prompt.h"
#include "veqzuk/mdm/build.h"
#include "veqzuk/mdm/template.h"
#include "veqzuk/model/exitcodes.h"

namespace veqzuk {

using namespace veq;

namespace {

constexpr size_t kFormatMax = 1023;
constexpr size_t kFileNameMax = 259;
const char* const kFileWords[kBuildFiles] = {"level-1", "level-2", "row", "column"};
const char* const kPickLabels[kBuildFiles] = {"level-1", "level-2", "row-level", "column-level"};

void say(const std::string& s) {
  std::fputs(s.c_str(), stdout);
  std::fflush(stdout);
}

// ASCII: the number of variables and the format statement of a file.
void askascii(int level) {
  RawFileState& rf = createsettings.raw[level];
  rf.nvars = static_cast<int>(asklong(
      strfmt("\nInput number of %s variables (not including the character ID): ", kFileWords[level]).c_str(), 1, 1000));
  for (int tries = 0;; ++tries) {
    if (tries >= kMaxAnswers) fatalexit(kExitNoResponse);
    say(strfmt(" Input format of %s file: ", kFileWords[level]));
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
}

void asciinames(int level) {
  const RawFileState& rf = createsettings.raw[level];
  auto& list = buildstate.names[level];
  for (int v = 1; v <= rf.nvars; ++v) {
    for (int empty = 0;; ++empty) {
      if (empty > kMaxEmptyNames) fatalexit(kExitNoResponse);
      say(strfmt("Enter 8 character name for %s variable number %d: ", kFileWords[level], v));
      const std::string a = consoleanswer();
      if (a.empty()) {
        say(" Invalid response. Try again.\n");
        continue;
      }
      list[static_cast<size_t>(v)] = makename(a.substr(0, 8), 8);
      break;
    }
  }
  say(htmlmode ? "<br>\n" : "\n");
}

// The ID questions of a file, in the order its ID slots take them.
std::vector<IdFieldSpec> idquestions(int level, bool systat) {
  const IdFieldSpec l2{" What variable is the level-2 ID?", -1};
  const char* rowq = systat ? "\n What variable is the row ID?" : " What variable is the row ID?";
  const char* colq = " What variable is the column ID?";
  switch (level) {
    case kL1File: return {l2};
    case kL2File: return {l2, {rowq, -2}, {colq, -3}};
    case kRowFile: return {{rowq, -1}};
    default: return {{colq, -1}};
  }
}

}  // namespace

void rawdatadialog() {
  registerrawreaders();
  resetrawreaders();
  resetcreatesettings();
  resetbuildstate();
  MdmCreateSettings& cs = createsettings;
  // 1. The kind.
  cs.rawkind = askrawkind(asklong);
  const bool ascii = cs.rawkind == kRawAscii;
  // 2. The four files.
  for (int level = 0; level < kBuildFiles; ++level) {
    if (ascii) askascii(level);
    if (cs.rawkind == kRawOther) {
      askstattransferfile(level, kFileWords[level], consoleanswer, kExitNoResponse, kFileNameMax);
      buildstate.stkeywords[level] = cs.stkeyword;
    } else {
      askrawfilename(level, kFileWords[level], consoleanswer, kExitNoResponse, kFileNameMax);
    }
  }
  // 3.-4. Open the files and read their headers; the name lists.
  opendialoguefiles(kBuildFiles);
  for (int level = 0; level < kBuildFiles; ++level) allocnames(level, ascii ? cs.raw[level].nvars : 0);
  // 5. The IDs and variables.
  if (ascii) {
    cs.numericids = 0;
    for (int level = 0; level < kBuildFiles; ++level) asciinames(level);
  } else {
    // The level-1 file's level-2 ID decides whether IDs are numeric; every other ID must agree.
    const bool systat = cs.rawkind == kRawSystat;
    for (int level = 0; level < kBuildFiles; ++level) {
      const std::vector<int> order =
          pickvariables(level, kPickLabels[level], idquestions(level, systat), level == kL1File,
                        kExitNoResponse, true);
      auto& list = buildstate.names[level];
      list.resize(1);
      for (int k : order) list.push_back(makename(cs.raw[level].vars[static_cast<size_t>(k)].name, 8));
    }
    checkidwidths(kBuildFiles);
  }
  // 6. Missing data; they are always deleted now.
  cs.missingflag = 0;
  cs.deletenow = 1;
  cs.onemisscode = 0;
  cs.l1misscodes.assign(static_cast<size_t>(ascii ? cs.raw[kL1File].nvars : 0), 0.0);
  if (askyesno("Are there missing data in the level-1 file?")) {
    cs.missingflag = 1;
    if (ascii) {
      if (askyesno("Is the missing value the same for all variables?")) {
        cs.onemisscode = 1;
        const double c = askdouble("Enter the number that represents missing data", -1000000000.0, 1000000000.0);
        for (auto& m : cs.l1misscodes) m = c;
      } else {
        for (size_t v = 0; v < cs.l1misscodes.size(); ++v) {
          VarName13 nm = buildstate.names[kL1File][v + 1];
          nm.c[12] = '\0';
          cs.l1misscodes[v] =
              askdouble(strfmt("Enter the value for missing data for %8.8s", nm.c).c_str(), -1000000000.0, 1000000000.0);
        }
      }
    }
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
  // 8. The template that repeats this build.
  writemdmtemplate(cs.stkeyword, cs.onemisscode);
}

}  // namespace veqzuk
