#include "veq2/mdm/rawdialog.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/io/names.h"
#include "common/mdm/crossbuild.h"
#include "common/run/prompt.h"
#include "common/rawdata/asciiformat.h"
#include "common/rawdata/pickers.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawreaders.h"
#include "common/rawdata/sasxport.h"
#include "common/rawdata/stattransfer.h"
#include "common/run/scratch.h"
#include "common/report/strfmt.h"
#include "veq2/model/exitcodes.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/model/mdmstate.h"
#include "veq2/mdm/mdmtemplate.h"

namespace veq2 {

using namespace veq;

namespace {

// Format statements are kept in buffers of this many bytes, the terminating zero included.
constexpr size_t kFormatMax = 1024;
// Widest character ID; the width of a Stata string type before format 8 counts one place more
// than its characters.
constexpr int kIdWidthMax = 12;
constexpr int kOldStataIdWidthMax = 13;

bool blankline(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

bool isnumeric(int kind, const RawVar& v) {
  if (kind == kRawSystat) return v.name.find('$') == std::string::npos;
  return v.type == 1;
}

// Whether a level-2 ID of this kind may follow the level-1 ID; prints the refusal.
bool idkindagrees(int level, bool numeric) {
  if (level != kRawLevel2 || numeric == (createsettings.numericids != 0)) return true;
  std::printf("IDs must be both be character or both numeric!\n");
  return false;
}

void setid(int level, int index, bool numeric) {
  RawFileState& rf = createsettings.raw[level];
  if (level == kRawLevel1) createsettings.numericids = numeric ? 1 : 0;
  rf.vars[static_cast<size_t>(index)].select = kSelId;
  rf.idindex = index;
}

// The ID of a SAS, SPSS, Stata or Stat/Transfer file: a number 1..n read by asklong, then the
// kind and width of its variable.
void askid(int level, const std::vector<int>& shown, int widthmax) {
  RawFileState& rf = createsettings.raw[level];
  for (int tries = 0; tries < kMaxAnswers; ++tries) {
    const long k = asklong(" What variable is the group ID?", 1, static_cast<long>(shown.size()));
    const int index = shown[static_cast<size_t>(k - 1)];
    const RawVar& v = rf.vars[static_cast<size_t>(index)];
    const bool numeric = isnumeric(createsettings.rawkind, v);
    if (level == kRawLevel1) createsettings.numericids = numeric ? 1 : 0;
    if (!idkindagrees(level, numeric)) continue;
    if (!numeric && v.width > widthmax) {
      std::printf("Your ID variable is longer than 12 characters.\n");
      continue;
    }
    setid(level, index, numeric);
    return;
  }
  fatalexit(kExitNoResponse);
}

// The SYSTAT ID: a number read from a line, checked before its variable is looked at.
void askidsystat(int level, const std::vector<int>& shown) {
  const RawFileState& rf = createsettings.raw[level];
  for (int tries = 0; tries < kMaxAnswers; ++tries) {
    std::printf(" What variable is the group ID? ");
    const long k = std::strtol(consoleanswer().c_str(), nullptr, 10);
    if (k < 1 || k > static_cast<long>(shown.size())) {
      std::printf(" Not a valid variable. Try again.\n");
      continue;
    }
    const int index = shown[static_cast<size_t>(k - 1)];
    const bool numeric = isnumeric(kRawSystat, rf.vars[static_cast<size_t>(index)]);
    if (!idkindagrees(level, numeric)) continue;
    setid(level, index, numeric);
    return;
  }
  fatalexit(kExitNoResponse);
}

// The kept variables, one number at a time until 0 or until every numeric variable is chosen.
void askvars(int level, const std::vector<int>& shown) {
  RawFileState& rf = createsettings.raw[level];
  const bool systat = createsettings.rawkind == kRawSystat;
  int numerics = 0;
  for (int i : shown) numerics += isnumeric(createsettings.rawkind, rf.vars[static_cast<size_t>(i)]) ? 1 : 0;
  const int limit = numerics - (createsettings.numericids ? 1 : 0);
  const long n = static_cast<long>(shown.size());
  for (int chosen = 0; chosen < limit; ++chosen) {
    bool taken = false;
    for (int tries = 0; !taken; ++tries) {
      if (tries >= numerics + 26) fatalexit(kExitNoResponse);
      long k;
      if (systat) {
        std::printf(" Please specify level-%1d variable #%2d (enter 0 to end): ", level + 1, chosen + 1);
        const std::string a = consoleanswer();
        if (!a.empty() && a[0] == '0') return;
        k = std::strtol(a.c_str(), nullptr, 10);
        if (k < 1 || k > n || shown[static_cast<size_t>(k - 1)] == rf.idindex) {
          std::printf(" Not a valid variable. Try again.\n");
          continue;
        }
      } else {
        std::printf(" Please specify level-%d variable #%2d ", level + 1, chosen + 1);
        k = asklong("(enter 0 to end):", 0, n);
        if (k == 0) return;
      }
      RawVar& v = rf.vars[static_cast<size_t>(shown[static_cast<size_t>(k - 1)])];
      if (!isnumeric(createsettings.rawkind, v)) {
        std::printf(" This is a character variable!\n");
      } else if (v.select != kSelNone) {
        std::printf("You have already chosen that variable!\n");
      } else if (markupname(v.name)) {
        std::printf(" %s. Try again.\n", markupnametext(v.name).c_str());
      } else {
        v.select = kSelKeep;
        taken = true;
      }
    }
  }
}

// The level's name list and selection list from the chosen variables, in the order of the file
// (as a creation template gives them, so that the template written at the end repeats this build).
void keepchosen(int level) {
  RawFileState& rf = createsettings.raw[level];
  std::vector<VarName13>& list = level == kRawLevel1 ? varnames.l1names : varnames.l2names;
  list.resize(1);
  rf.sellist.clear();
  for (size_t i = 0; i < rf.vars.size(); ++i) {
    if (rf.vars[i].select != kSelKeep) continue;
    rf.sellist.push_back(static_cast<int>(i));
    list.push_back(makename(rf.vars[i].name, 8));
  }
}

void pick(int level, int idwidthmax) {
  const RawFileState& rf = createsettings.raw[level];
  const std::vector<int> shown = shownvars(rf);
  listvars(level, rf, shown, false);
  if (createsettings.rawkind == kRawSystat) askidsystat(level, shown);
  else askid(level, shown, idwidthmax);
  askvars(level, shown);
  keepchosen(level);
}

// ASCII: the format statement of the level, asked until it is acceptable.
void askformat(int level) {
  for (int tries = 0; tries < kMaxAnswers; ++tries) {
    std::printf("Input format of level-%1d file (the ID must be read as character data)\n  format: ", level + 1);
    const std::string f = consoleanswer();
    if (f.size() >= kFormatMax) {
      std::printf("The format statement is longer than %d characters!\n", static_cast<int>(kFormatMax - 1));
      continue;
    }
    if (checkformat(f.c_str())) {
      createsettings.raw[level].format = f;
      return;
    }
  }
  fatalexit(kExitNoResponse);
}

// The name of an existing raw file (of any length); for SAS a missing transport file may be made
// from a SAS data set.
void askfilename(int level) {
  askrawfilename(level, strfmt("level-%1d", level + 1), consoleanswer, kExitNoResponse, SIZE_MAX);
}

// Stat/Transfer: "name /keyword", or an empty answer for the file picker.
void askstfile(int level) {
  RawFileState& rf = createsettings.raw[level];
  std::printf("\nEnter Stat/Transfer filename for level-%1d or hit enter to be prompted:", level + 1);
  const std::string a = consoleanswer();
  if (a.empty()) {
    const std::string title = strfmt("Choose Level-%d File", level + 1);
    int code = -1;
    std::string keyword, path;
    bool chosen = false;
    for (int tries = 0; tries < kMaxAnswers && !chosen; ++tries) chosen = stfiledialog(keyword, &code, path, title.c_str()) == 1;
    if (!chosen) fatalexit(kExitNoResponse);
    rf.fname = path;
    createsettings.stkeyword = keyword;
    return;
  }
  std::string name, keyword;
  if (!stsplitname(a, name, keyword)) {
    std::printf("\nMust specify Stat/Transfer file type!\n");
    fatalexit(kExitMessage);
  }
  if (sttypecode(keyword.c_str()) < 0) {
    std::printf("\nIncorrect Stat/Transfer file type!\n");
    fatalexit(kExitMessage);
  }
  rf.fname = name;
  createsettings.stkeyword = keyword;
}

// Opens the level's file by its kind and reads its header and dictionary; code 1 with the
// file's name when they cannot be read.
void openlevel(int level) {
  MdmCreateSettings& cs = createsettings;
  RawFileState& rf = cs.raw[level];
  if (cs.rawkind == kRawAscii) {
    rf.fp = openfile(rf.fname, "r");
    asciistreambuffer(rf.fp, level);
    return;
  }
  DictionaryReader rd = dictionaryreader(cs.rawkind);
  if (!rd) notbuilt("Reading statistics-package files");
  // A SYSTAT file whose header is read but whose names end early is named by its level.
  rawreaders.level[level].systat = SystatState{};
  if (!rd(level)) {
    if (cs.rawkind == kRawSystat && rawreaders.level[level].systat.nv > 0) fatalexit(kExitEmptyFile, strfmt("level-%1d", level + 1));
    fatalexit(kExitEmptyFile, rf.fname);
  }
  rf.nvars = static_cast<int>(rf.vars.size());
  for (auto& v : rf.vars) v.select = kSelNone;
  rf.idindex = -1;
  rf.sellist.clear();
}

VarName13 intercept(const char* s) {
  VarName13 n = blankname;
  std::memcpy(n.c, s, std::strlen(s));
  return n;
}

void askasciinames(int level) {
  const RawFileState& rf = createsettings.raw[level];
  std::vector<VarName13>& list = level == kRawLevel1 ? varnames.l1names : varnames.l2names;
  for (int k = 1; k <= rf.nvars; ++k) {
    std::string a;
    for (int empties = 0;;) {
      std::printf(" Enter 8 character name for level-%d variable number %d: ", level + 1, k);
      a = consoleanswer();
      const std::string refused = blankline(a) ? " Invalid response. Try again.\n" : refusednameline(list, k, a);
      if (refused.empty()) break;
      std::printf("%s", refused.c_str());
      if (++empties > kMaxEmptyNames) fatalexit(kExitNoResponse);
    }
    list[static_cast<size_t>(k)] = makename(a.substr(0, 8), 8);
  }
}

}  // namespace

void choosegroupid(int level) { pick(level, kIdWidthMax); }
void choosegroupidspss(int level) { pick(level, kIdWidthMax); }
void choosegroupidsystat(int level) { pick(level, kIdWidthMax); }
void choosegroupidother(int level) { pick(level, kIdWidthMax); }
void choosegroupidstata(int level) {
  const int version = rawreaders.level[level].stata.version;
  pick(level, version < 8 ? kOldStataIdWidthMax : kIdWidthMax);
}

void rawdatadialog() {
  resetcreatesettings();
  MdmCreateSettings& cs = createsettings;
  // 1. The kind of raw data.
  cs.vknownmdm = 0;
  flags.vknownmdm = 0;
  mdmflags.vknownmdm = 0;
  cs.missingflag = 0;
  cs.deletenow = 1;
  cs.rawkind = askrawkind(asklong);
  const bool ascii = cs.rawkind == kRawAscii;

  // 2-3. The two files, opened with their headers read.
  for (int level = kRawLevel1; level <= kRawLevel2; ++level) {
    if (ascii) {
      cs.raw[level].nvars = static_cast<int>(asklong(
          strfmt("\nInput number of level-%1d variables (not including the character ID):", level + 1).c_str(), 1, 1000));
      askformat(level);
    }
    if (cs.rawkind == kRawOther) {
      askstfile(level);
      openlevel(level);
    } else {
      askfilename(level);
    }
  }
  if (cs.rawkind != kRawOther)
    for (int level = kRawLevel1; level <= kRawLevel2; ++level) openlevel(level);

  // 4. The name lists, the intercepts in slot 0.
  varnames.l1names.assign(static_cast<size_t>(cs.raw[kRawLevel1].nvars) + 1, blankname);
  varnames.l2names.assign(static_cast<size_t>(cs.raw[kRawLevel2].nvars) + 1, blankname);
  varnames.l1names[0] = intercept("INTRCPT1");
  varnames.l2names[0] = intercept("INTRCPT2");

  // 5-6. The variables.
  for (int level = kRawLevel1; level <= kRawLevel2; ++level) {
    switch (cs.rawkind) {
      case kRawSystat: choosegroupidsystat(level); break;
      case kRawSas: choosegroupid(level); break;
      case kRawSpss: choosegroupidspss(level); break;
      case kRawStata: choosegroupidstata(level); break;
      case kRawOther: choosegroupidother(level); break;
      default: askasciinames(level); break;
    }
  }
  if (ascii) cs.numericids = 0;

  // 7-8. Missing data and the MDM file.
  askl1missing(varnames.l1names, MissingQuestions{1e9, true, kExitNoResponse});
  // The MDM file: a name of any length.
  askmdmfilename(kExitNoResponse, consoleanswer, SIZE_MAX);
  runfiles.mdmname = cs.mdmname;

  // 9. The template that repeats this build.
  writemdmtemplate(cs.stkeyword, cs.onemisscode);
}

}  // namespace veq2
