/*
 * Runs the console dialogue that names raw files and picks ID and kept variables, leaving its
 * results in the shared createsettings. A file is named first (askrawfilename or
 * askstattransferfile), then its dictionary is read, and only then can pickvariables work on it,
 * since it numbers the entries of vars. The Stat/Transfer route reads the dictionary at once; for
 * the other kinds opendialoguefiles does so later, after askrawkind's choice is in rawkind.
 * Choices are kept as selection codes in each variable, from which the returned index list is
 * built. Questions repeat up to a limit, after which the run ends.
 */
#include "common/rawdata/pickers.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/io/names.h"
#include "common/run/fatal.h"
#include "common/run/scratch.h"
#include "common/rawdata/asciiformat.h"
#include "common/run/prompt.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawreaders.h"
#include "common/rawdata/sasxport.h"
#include "common/rawdata/stattransfer.h"
#include "common/base/strfmt.h"

namespace veq {

namespace {

// Widest character ID.
constexpr int kIdWidthMax = 12;
// Refused answers for one variable number before the run ends (SPSS and SYSTAT: the number of
// variables plus 25).
constexpr int kMaxRefusedVars = 500;

// SYSTAT variables are told apart by a '$' anywhere in the name, the other kinds by the
// dictionary's type code.
bool isnumeric(const RawVar& v) {
  if (createsettings.rawkind == kRawSystat) return v.name.find('$') == std::string::npos;
  return v.type == 1;
}

// Characters of a character variable (a Stata string before format 8 is one wider than its
// characters in the dictionary).
int idwidth(int level, const RawVar& v) {
  if (createsettings.rawkind == kRawStata && rawreaders.level[level].stata.version < 8) return v.width - 1;
  // A width of 0 passes the length test in pickvariables, so IDs of these two kinds are not
  // refused for their length.
  if (createsettings.rawkind == kRawOther || createsettings.rawkind == kRawSystat) return 0;
  return v.width;
}

// "level-n" of the level's file (level 0 the level-1 file).
std::string levellabel(int level) { return "level-" + std::to_string(level + 1); }

}  // namespace

// An empty name is turned down before stat is called, and a directory or device fails the S_ISREG
// test.
bool rawfileexists(const std::string& name) {
  struct stat st;
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// At the end of the input every question gets an empty answer. atol turns that into 0, which the
// SYSTAT questions refuse and count, so their limits end the run instead of looping on.
std::string consoleanswer() {
  std::string a;
  if (!readconsoleline(a)) a.clear();
  return a;
}

// The user's number k stands for shown[k - 1], not for vars[k - 1]: with names A, empty, B the
// result is {0, 2}, and answer 2 means dictionary entry 2.
std::vector<int> shownvars(const RawFileState& rf) {
  std::vector<int> shown;
  for (size_t i = 0; i < rf.vars.size(); ++i)
    if (!rf.vars[i].name.empty()) shown.push_back(static_cast<int>(i));
  return shown;
}

void listvars(int level, const RawFileState& rf, const std::vector<int>& shown, bool blankbefore) {
  listvars(levellabel(level).c_str(), rf, shown, blankbefore);
}

void listvars(const char* label, const RawFileState& rf, const std::vector<int>& shown, bool blankbefore) {
  std::printf(blankbefore ? "\n The available %s variables are:\n" : " The available %s variables are:\n", label);
  for (size_t i = 0; i < shown.size(); ++i) {
    std::printf(i % 3 ? "    For %.9s enter %2d" : " For %.9s enter %2d",
                rf.vars[static_cast<size_t>(shown[i])].name.c_str(), static_cast<int>(i) + 1);
    // A line closes after each third entry and after the last, so four variables give a line of
    // three and a line of one, with no blank line when the count divides by three.
    if (i % 3 == 2 || i + 1 == shown.size()) std::printf("\n");
  }
  std::fflush(stdout);
}

std::vector<int> pickvariables(int level, const std::vector<IdFieldSpec>& ids, bool firstid, int noresponse) {
  return pickvariables(level, levellabel(level).c_str(), ids, firstid, noresponse);
}

std::vector<int> pickvariables(int level, const char* label, const std::vector<IdFieldSpec>& ids, bool firstid,
                               int noresponse, bool refuseempty) {
  MdmCreateSettings& cs = createsettings;
  RawFileState& rf = cs.raw[level];
  const bool systat = cs.rawkind == kRawSystat;
  const std::vector<int> shown = shownvars(rf);
  const long n = static_cast<long>(shown.size());
  // The tests further down read select to find variables already taken, so marks of an earlier
  // pick must be gone before the first question.
  for (auto& v : rf.vars) v.select = kSelNone;
  rf.idindex = -1;
  rf.id2index = -1;
  rf.id3index = -1;
  rf.sellist.clear();
  listvars(label, rf, shown, systat);

  // The IDs.
  int numericidsofile = 0;
  for (size_t f = 0; f < ids.size(); ++f) {
    int refused = 0;
    for (;;) {
      if (refused >= kMaxAnswers) fatalexit(noresponse);
      long k;
      if (systat) {
        std::printf("%s ", ids[f].prompt);
        std::fflush(stdout);
        k = std::atol(consoleanswer().c_str());
      } else {
        k = asklong(ids[f].prompt, 1, n);
      }
      if (k < 1 || k > n) {
        std::printf(" Not a valid variable. Try again.\n");
        // The count covers one ID field and every kind of refusal alike; it starts again at 0 for
        // the next field.
        ++refused;
        continue;
      }
      const int index = shown[static_cast<size_t>(k - 1)];
      RawVar& v = rf.vars[static_cast<size_t>(index)];
      // One variable cannot carry two IDs: the file would lose the first ID's mark.
      if (v.select != kSelNone) {
        std::printf(" Not a valid variable. Try again.\n");
        ++refused;
        continue;
      }
      const int numeric = isnumeric(v) ? 1 : 0;
      // Each answer to the build's first ID sets numericids anew, so an answer then refused for
      // its width leaves nothing that the next one does not overwrite. Later fields and files are
      // compared with it, so the file holding the first ID has to be picked first.
      if (firstid && f == 0) {
        cs.numericids = numeric;
      } else if (numeric != cs.numericids) {
        std::printf(systat ? "IDs must be both be character or both numeric!\n"
                           : "ID's must be both be character or both numeric!\n");
        ++refused;
        continue;
      }
      // Twelve characters and the closing null fill the 13-byte slot into which the record readers
      // put an ID.
      if (!numeric && idwidth(level, v) > kIdWidthMax) {
        std::printf("Your ID variable is longer than 12 characters.\n");
        ++refused;
        continue;
      }
      v.select = ids[f].code;
      if (f == 0) rf.idindex = index;
      else if (f == 1) rf.id2index = index;
      else rf.id3index = index;
      numericidsofile += numeric;
      break;
    }
  }

  // The variables to keep.
  int m = 0;
  for (int i : shown) m += isnumeric(rf.vars[static_cast<size_t>(i)]) ? 1 : 0;
  // Numeric IDs are used up and cannot be kept as well: five numeric variables with one numeric ID
  // leave four, while a character ID takes nothing off. The loop below ends by itself once that
  // many are chosen, without a 0 from the user.
  const int most = m - numericidsofile;
  if (refuseempty && most < 1 &&
      (cs.rawkind == kRawSas || cs.rawkind == kRawStata || systat)) {
    std::printf("There are no variables left to put in the ssm!\n");
    std::fflush(stdout);
    fatalexit(kExitMessage);
  }
  // Here m still includes the numeric IDs. With m = 10 the limit is 35, and since the test is
  // "greater than", the 36th refused answer for one variable ends the run.
  const int refusedmax = (cs.rawkind == kRawSpss || systat) ? m + 25 : kMaxRefusedVars;
  if (systat) std::printf("\n");
  for (int chosen = 0; chosen < most;) {
    int refused = 0;
    bool taken = false;
    while (!taken) {
      if (refused > refusedmax) fatalexit(noresponse);
      long k;
      if (systat) {
        std::printf(" Please specify %s variable #%2d: (enter 0 to end) ", label, chosen + 1);
        std::fflush(stdout);
        const std::string a = consoleanswer();
        // Only the first character is looked at, so "0" and "05" both end the list, whereas
        // letters or an empty line become 0 through atol and are refused below.
        if (!a.empty() && a[0] == '0') return rf.sellist;
        k = std::atol(a.c_str());
        // ID variables carry negative codes and are refused here as invalid; one already kept has
        // a positive code and falls through to its own message below.
        if (k < 1 || k > n || rf.vars[static_cast<size_t>(shown[static_cast<size_t>(k - 1)])].select < 0) {
          std::printf(" Not a valid variable. Try again.\n");
          ++refused;
          continue;
        }
      } else {
        std::printf(" Please specify %s variable #%2d ", label, chosen + 1);
        k = asklong("(enter 0 to end):", 0, n);
        if (k == 0) break;
      }
      const int index = shown[static_cast<size_t>(k - 1)];
      RawVar& v = rf.vars[static_cast<size_t>(index)];
      if (!isnumeric(v)) {
        std::printf(" This is a character variable!\n");
        ++refused;
      } else if (v.select != kSelNone) {
        std::printf("You have already chosen that variable!\n");
        ++refused;
      } else if (markupname(v.name)) {
        std::printf(" %s. Try again.\n", markupnametext(v.name).c_str());
        ++refused;
      } else {
        v.select = kSelKeep;
        if (systat) rf.sellist.push_back(index);
        taken = true;
        ++chosen;
      }
    }
    // Only the answer 0 leaves the inner loop with nothing taken.
    if (!taken) break;
  }
  std::fflush(stdout);
  // SYSTAT gives the variables in the order chosen, the other kinds in dictionary order: picking
  // entry 5 and then entry 3 returns 5, 3 for SYSTAT and 3, 5 otherwise.
  if (systat) return rf.sellist;
  std::vector<int> order;
  for (size_t i = 0; i < rf.vars.size(); ++i)
    if (rf.vars[i].select == kSelKeep) order.push_back(static_cast<int>(i));
  return order;
}

void askstattransferfile(int level, std::string (*answer)(), int noresponse, size_t namemax) {
  askstattransferfile(level, strfmt("level-%1d", level + 1), answer, noresponse, namemax);
}

void askstattransferfile(int level, const std::string& word, std::string (*answer)(), int noresponse, size_t namemax) {
  MdmCreateSettings& cs = createsettings;
  RawFileState& rf = cs.raw[level];
  std::fputs(("\nEnter Stat/Transfer filename for " + word + " or hit enter to be prompted:").c_str(), stdout);
  std::fflush(stdout);
  const std::string a = answer();
  if (a.empty()) {
    // The picker is asked again after a cancel, but not without end: input may be exhausted.
    for (int tries = 0;; ++tries) {
      if (tries >= kMaxAnswers) fatalexit(noresponse);
      std::string keyword, path;
      int code = -1;
      // The picker's title names the file as the callers always have: "Level-2", "row".
      const std::string title = word.rfind("level-", 0) == 0 ? "Level-" + word.substr(6) : word;
      if (stfiledialog(keyword, &code, path, ("Choose " + title + " File").c_str())) {
        rf.fname = path;
        cs.stkeyword = keyword;
        break;
      }
    }
  } else {
    std::string name, keyword;
    if (!stsplitname(a, name, keyword)) {
      std::fputs("\nMust specify Stat/Transfer file type!\n", stdout);
      std::fflush(stdout);
      fatalexit(kExitMessage);
    }
    if (name.size() > namemax) {
      std::fputs(strfmt("\nThe file name is longer than %d characters!\n", static_cast<int>(namemax)).c_str(), stdout);
      std::fflush(stdout);
      fatalexit(kExitMessage);
    }
    rf.fname = name;
    cs.stkeyword = keyword;
  }
  // Opens the file with its own type and reads its dictionary (the messages of a refusal are
  // the layer's).
  if (!dictionaryreader(kRawOther)(level)) fatalexit(kExitEmptyFile, rf.fname);
  rf.nvars = static_cast<int>(rf.vars.size());
}

void askrawfilename(int level, const std::string& what, std::string (*answer)(), int noresponse, size_t namemax) {
  RawFileState& rf = createsettings.raw[level];
  for (int tries = 0;; ++tries) {
    if (tries >= kMaxAnswers) fatalexit(noresponse);
    std::fputs(("\nInput name of " + what + " file: ").c_str(), stdout);
    std::fflush(stdout);
    const std::string f = answer();
    // A name that is too long is dropped without a message and still uses up one of the tries.
    if (f.size() > namemax) continue;
    // The conversion is attempted only for SAS and only when no regular file has that name.
    if (rawfileexists(f) || (createsettings.rawkind == kRawSas && !f.empty() && sasconvert(f.c_str()))) {
      rf.fname = f;
      return;
    }
  }
}

int askrawkind(long (*ask)(const char*, long, long)) {
  std::fputs("Enter type of raw data:\n   for ASCII input                 enter 1\n", stdout);
  std::fputs("   for SYSTAT .SYS file             enter 2\n   for SAS V5 transport file        enter 3\n"
             "   for SPSS file (UNIX or windows)  enter 4\n   for STATA .dta file              enter 5\n",
             stdout);
  std::fputs("   for anything Stat/Transfer reads enter 6\n", stdout);
  std::fflush(stdout);
  // The answer is used as an index without a check, so ask must keep to its bounds of 1 to 6;
  // answer 3, for instance, gives kRawSas.
  return kRawMenuKinds[ask("Type?", 1, 6)];
}

void opendialoguefiles(int n) {
  MdmCreateSettings& cs = createsettings;
  for (int level = 0; level < n; ++level) {
    RawFileState& rf = cs.raw[level];
    if (cs.rawkind == kRawAscii) {
      rf.fp = openfile(rf.fname, "r");
      // The buffer has to be set on the fresh stream, before anything is read from it.
      asciistreambuffer(rf.fp, level);
    } else if (cs.rawkind != kRawOther) {
      if (!dictionaryreader(cs.rawkind)(level)) fatalexit(kExitEmptyFile, rf.fname);
      rf.nvars = static_cast<int>(rf.vars.size());
    }
  }
}

}  // namespace veq
