// The builds that read one raw file per level or classification (a level-1 file and up to three
// files of the units it is grouped or classified by): the creation template (reading and
// writing), the raw-data dialogue and the counts and refusals that open a build. The files'
// words, keywords and ID questions, what the dialogue says around its questions, and the merge
// itself, are each program's own.
#pragma once
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/base/programs.h"
#include "common/io/names.h"
#include "common/mdm/mdmtemplate.h"
#include "common/mdm/templatekeys.h"
#include "common/rawdata/pickers.h"
#include "common/run/prompt.h"

namespace veq {

// The most files a build reads.
inline constexpr int kCrossFiles = 4;

// When the dialogue's build deletes level-1 records with missing data.
enum class DialogueDeletion {
  kNow,       // always at once (the template says "now")
  kAsked,     // asked after the missing-data questions ("now" or "analysis")
  kAnalysis,  // never asked: the template says "analysis"
};

// What the dialogue prints around a file's ASCII variable names.
enum class NamesClose {
  kNone,
  kNewline,    // "\n" after each file's names
  kLineBreak,  // "<br>\n" on an HTML listing, else "\n"
};

// The program's side of a build: its files, texts and state.
struct CrossBuildForm {
  ProgramId id = ProgramId::none;          // whose template keywords (templatekeys.h)
  const char* program = "";                // the name the template header carries ("ZUK3")
  const char* header = "";                 // the template's first line
  const char* stsname = "";                // the statistics file of a build
  int nfiles = kCrossFiles;                // the raw files of a build, level-1 file first
  const char* filelabels[kCrossFiles] = {};  // the files in template messages ("level-2"); null: their keywords' word
  std::vector<TplKey> idkeys[kCrossFiles];       // the ID lines of each block, in ID-slot order
  const char* filewords[kCrossFiles] = {};       // the files in questions ("level-1", "row")
  const char* namewords[kCrossFiles] = {};       // the files in the ASCII name questions; null: filewords
  const char* picklabels[kCrossFiles] = {};      // the files in the pickers' titles ("row-level"); null: "level-n"
  const char* asciinotes[kCrossFiles] = {};      // the A fields an ASCII format must open with, or null
  bool formatcountbyword = false;          // format counts name the file by its word, not its number
  // TIMEOFDELETION:A refused: the program's name in the message; empty: the template's choice is
  // taken.
  const char* nodelete = "";
  bool cutlines = false;                   // template lines over the limit are cut, not refused
  size_t formatmax = 1023;                 // longest format statement (0: any length)
  bool l1decides = false;                  // the level-1 block's first ID decides the IDs' kind, not the first read
  bool idkeyrefused = false;               // an ID line without its key: "Looking for <key>, but not found."
  bool idwidths = true;                    // character IDs over 12 places refused
  const char* invalidname = "";            // the answer to an empty variable name
  const char* beforeallnames = "";         // printed before the first file's ASCII names
  const char* beforenames = "";            // printed before each file's ASCII names
  NamesClose afternames = NamesClose::kLineBreak;
  bool emptyformatchecked = false;         // an empty format answer goes to the format check (and its message)
  bool stlabelled = false;                 // Stat/Transfer questions name the file's word
  bool refuseempty = false;                // a package file without a variable beside its IDs is refused
  double missingbound = 1000000000.0;      // missing-value codes lie within plus or minus this
  DialogueDeletion deletion = DialogueDeletion::kNow;
  int noresponse = 0;                      // the program's code for answers that never come right
  // The dialogue's questions: numbers, yes or no, values, and one answer line.
  long (*askwhole)(const char*, long, long) = asklong;
  int (*askyn)(const char*) = askyesno;
  double (*askvalue)(const char*, double, double) = askdouble;
  std::string (*answer)() = consoleanswer;
  // The ID questions of a file in ID-slot order (systat: the kind is SYSTAT).
  std::function<std::vector<IdFieldSpec>(int level, bool systat)> idquestions;
  // Template keywords the program reads in its own way (true: taken), and the values it writes
  // for them (none: no line); both may be null.
  std::function<bool(const TemplateKeyword&, const std::string&)> ownkeyword;
  std::function<std::optional<std::string>(const TemplateKeyword&)> ownvalue;
  // What the program takes from the settings once they are read or asked, before the template
  // is written; may be null.
  std::function<void()> settled;
  // The program's build state: its name lists and Stat/Transfer keywords (nfiles each; stkeywords
  // null: one keyword serves every file), the name list of a file with n variables, and the
  // reset of the whole state.
  std::vector<VarName13>* names = nullptr;
  std::string* stkeywords = nullptr;
  std::function<void(int level, int n)> allocnames;
  std::function<void()> resetstate;
};

// The files of a build named by their levels, one file a level: "level-1", ... in the questions
// and the template's messages.
void namefilesbylevel(CrossBuildForm& form, int nfiles);

// Reads the template name: kind, the raw files (opened, dictionaries read), IDs, chosen
// variables, missing data and the MDM name into createsettings and the form's state; writes
// "creatmdm.mdmt" anew. An empty name returns at once. Every error ends the run.
void readcrosstemplate(const std::string& name, const CrossBuildForm& form);

// Writes "creatmdm.mdmt" from the current settings: stkeyword after each Stat/Transfer file name
// (a file's own keyword when it has one), samecode 1 when one missing-value code serves every
// level-1 variable.
void writecrosstemplate(const std::string& stkeyword, int samecode, const CrossBuildForm& form);

// Asks the kind, the files (ASCII: counts, formats and names; other kinds: IDs and
// variables through the pickers), the level-1 missing data and the MDM name; writes the template
// that repeats the build. Every failure ends the run.
void crossrawdialog(const CrossBuildForm& form);

// "Do you want to delete the missing data now, or at analysis time?" until an answer starts with
// n or a (either case): createsettings.deletenow 1 or 0; ten other answers end the run with
// noresponse.
void askdeletiontime(int noresponse);

// "Enter name of MDM file: " until a name of at most namemax characters comes (answer reads one
// line): createsettings.mdmname; ten other answers end the run with noresponse.
void askmdmfilename(int noresponse, std::string (*answer)() = consoleanswer, size_t namemax = 259);

// How a dialogue asks about missing data: codes within plus or minus bound, the time of
// deletion asked or not, the program's code for answers that never come right, the questions'
// readers.
struct MissingQuestions {
  double bound = 1000000000.0;
  bool askdeletion = false;
  int noresponse = 0;
  int (*askyn)(const char*) = askyesno;
  double (*askvalue)(const char*, double, double) = askdouble;
};

// "Are there missing data in the level-1 file?": createsettings.missingflag; for ASCII data one
// code for every level-1 variable or one each (named from l1names, slot 0 the intercept); then,
// when q asks it, the time of deletion (else they are deleted at once).
void askl1missing(const std::vector<VarName13>& l1names, const MissingQuestions& q);

// The counts and refusals that open a build of nfiles raw files: n[l] the variables chosen from
// file l (a file above level 1 without one ends the run, "You must select at least one <none[l]>
// variable!"), an MDM name given, and no output (the MDM file, stsname) that is one of the inputs.
void crossbuildcounts(const char* const* none, const char* stsname, int* n, int nfiles = kCrossFiles);

// The name lists sized to the chosen variables n[0..nfiles-1] (a list not yet made starts
// blank with its intercept).
void sizecrossnames(const CrossBuildForm& form, const int* n);

}  // namespace veq
