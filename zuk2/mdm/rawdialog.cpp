#include "zuk2/mdm/rawdialog.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/mdm/mdmtemplate.h"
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
#include "zuk2/mdm/build.h"
#include "zuk2/mdm/template.h"
#include "zuk2/model/exitcodes.h"

namespace zuk2 {

using namespace veq;

namespace {

constexpr size_t kFormatMax = 1023;
constexpr size_t kFileNameMax = 259;
const char* const kFileWords[3] = {"level-1", "row", "column"};
const char* const kPickLabels[3] = {"level-1", "row-level", "column-level"};

void say(const std::string& s) {
  std::fputs(s.c_str(), stdout);
  std::fflush(stdout);
}

// The bounded questions of the dialogue: ten answers, then code 14; end of input is an
// unusable answer.
long askwhole(const char* prompt, long lo, long hi) {
  std::string a;
  for (int i = 0; i < kMaxAnswers; ++i) {
    if (!askline(prompt, a)) continue;
    char* end = nullptr;
    const long v = std::strtol(a.c_str(), &end, 10);
    if (end != a.c_str() && v >= lo && v <= hi) return v;
  }
  fatalexit(kExitNoResponse);
}

int askyn(const char* prompt) {
  std::string a;
  for (int i = 0; i < kMaxAnswers; ++i) {
    if (!askline(prompt, a) || a.empty()) continue;
    if (a[0] == 'y' || a[0] == 'Y') return 1;
    if (a[0] == 'n' || a[0] == 'N') return 0;
  }
  fatalexit(kExitNoResponse);
}

double askvalue(const char* prompt, double lo, double hi) {
  std::string a;
  for (int i = 0; i < kMaxAnswers; ++i) {
    if (!askline(prompt, a)) continue;
    char* end = nullptr;
    const double v = std::strtod(a.c_str(), &end);
    if (end != a.c_str() && v >= lo && v <= hi) return v;
  }
  fatalexit(kExitNoResponse);
}

// ASCII: the number of variables and the format statement of a file.
void askascii(int level) {
  RawFileState& rf = createsettings.raw[level];
  rf.nvars = static_cast<int>(askwhole(
      strfmt("\nInput number of %s variables (not including the character ID): ", kFileWords[level]).c_str(), 1, 1000));
  for (int tries = 0;; ++tries) {
    if (tries >= kMaxAnswers) fatalexit(kExitNoResponse);
    if (level == kColFile) say("The first A field must be a character column id\n");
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

// A file of the other kinds, named until one exists (SAS: or has been made from a data set).
void askfilename(int level) {
  askrawfilename(level, kFileWords[level], consoleanswer, kExitNoResponse, kFileNameMax);
}

// A file read through the Stat/Transfer layer: "name /type", or the file picker on an empty
// answer.
void askstfile(int level) {
  askstattransferfile(level, consoleanswer, kExitNoResponse, kFileNameMax);
  buildstate.stkeywords[level] = createsettings.stkeyword;
}

void asciinames(int level) {
  const RawFileState& rf = createsettings.raw[level];
  auto& list = buildstate.names[level];
  say("\n");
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
  MdmCreateSettings& cs = createsettings;
  for (auto& l : buildstate.names) l.clear();
  for (auto& k : buildstate.stkeywords) k.clear();
  // 1. The kind.
  cs.rawkind = askrawkind(askwhole);
  const bool ascii = cs.rawkind == kRawAscii;
  // 2. The three files.
  for (int level = 0; level < 3; ++level) {
    if (ascii) askascii(level);
    if (cs.rawkind == kRawOther) askstfile(level);
    else askfilename(level);
  }
  // 3.-4. Open the files and read their headers.
  opendialoguefiles(3);
  // 5.-6. Names, and the IDs and variables of the kinds with a dictionary.
  for (int level = 0; level < 3; ++level) allocnames(level, ascii ? cs.raw[level].nvars : 0);
  if (ascii) {
    cs.numericids = 0;
    for (int level = 0; level < 3; ++level) asciinames(level);
  } else {
    // A level-1 file's two IDs are of one kind: the column ID must agree with the row ID.
    const IdFieldSpec row{" What variable is the row ID?", kSelId};
    const IdFieldSpec col{" What variable is the column ID?", -2};
    const std::vector<IdFieldSpec> ids[3] = {{row, col}, {row}, {{col.prompt, kSelId}}};
    for (int level = 0; level < 3; ++level) {
      const std::vector<int> order = pickvariables(level, kPickLabels[level], ids[level], level == 0, kExitNoResponse);
      auto& list = buildstate.names[level];
      list.resize(1);
      for (int k : order) list.push_back(makename(cs.raw[level].vars[static_cast<size_t>(k)].name, 8));
    }
    checkidwidths(3);
  }
  // 7. Missing data.
  cs.l1misscodes.assign(static_cast<size_t>(ascii ? cs.raw[0].nvars : 0), 0.0);
  cs.missingflag = askyn("Are there missing data in the level-1 file?");
  if (cs.missingflag && ascii) {
    if (askyn("Is the missing value the same for all variables?")) {
      cs.onemisscode = 1;
      const double c = askvalue("Enter the number that represents missing data", -1000000000.0, 1000000000.0);
      for (auto& m : cs.l1misscodes) m = c;
    } else {
      cs.onemisscode = 0;
      for (size_t v = 0; v < cs.l1misscodes.size(); ++v) {
        VarName13 nm = buildstate.names[0][v + 1];
        nm.c[12] = '\0';
        cs.l1misscodes[v] =
            askvalue(strfmt("Enter the value for missing data for %8.8s", nm.c).c_str(), -1000000000.0, 1000000000.0);
      }
    }
  }
  // The dialogue never asks when to delete: its template says "analysis" (the build itself
  // always removes level-1 records with missing data at once).
  cs.deletenow = 0;
  // 8. The MDM file.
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
  // 9. The template that repeats this build.
  writemdmtemplate(cs.stkeyword, cs.onemisscode);
}

}  // namespace zuk2
