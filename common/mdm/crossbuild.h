// The builds of the cross-classified programs that read four raw files (the level-1 file and
// three files of units it is classified by): the creation template (reading and writing), the
// raw-data dialogue and the counts and refusals that open a build. The files' words, keywords
// and ID questions, and the merge itself, are each program's own.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/mdm/mdmtemplate.h"
#include "common/rawdata/pickers.h"

namespace veq {

// The files of a four-file build.
inline constexpr int kCrossFiles = 4;

// The program's side of a four-file build: its files, texts and state.
struct CrossBuildForm {
  const char* program = "";                // the name the template header carries ("ZUK3")
  const char* header = "";                 // the template's first line
  const char* stsname = "";                // the statistics file of a build
  TemplateLevels levels;                   // the files' keyword tags: L1FNAME:, ROWFNAME:, ...
  const char* written[kCrossFiles] = {};   // the tags as the written template spells them ("l1", "row")
  std::vector<const char*> idkeys[kCrossFiles];  // the ID lines of each block, in ID-slot order
  const char* filewords[kCrossFiles] = {};       // the files in questions ("level-1", "row")
  const char* picklabels[kCrossFiles] = {};      // the files in the pickers' titles ("row-level")
  const char* asciinotes[kCrossFiles] = {};      // the A fields an ASCII format must open with, or null
  bool formatcountbyword = false;          // format counts name the file by its word, not its number
  const char* nodelete = "";               // TIMEOFDELETION:A refused: the program's name in the message
  const char* invalidname = "";            // the answer to an empty variable name
  bool stlabelled = false;                 // Stat/Transfer questions name the file's word
  bool refuseempty = false;                // a package file without a variable beside its IDs is refused
  int noresponse = 0;                      // the program's code for answers that never come right
  // The ID questions of a file in ID-slot order (systat: the kind is SYSTAT).
  std::function<std::vector<IdFieldSpec>(int level, bool systat)> idquestions;
  // Template keywords of the program's own beyond TIMEOFDELETION: (true: taken), and the lines
  // it writes for them behind "timeofdeletion:".
  std::function<bool(const std::string&)> ownkeyword;
  std::function<void(FILE*)> ownlines;
  // The program's build state: its name lists and Stat/Transfer keywords (kCrossFiles each), the
  // name list of a file with n variables, and the reset of the whole state.
  std::vector<VarName13>* names = nullptr;
  std::string* stkeywords = nullptr;
  std::function<void(int level, int n)> allocnames;
  std::function<void()> resetstate;
};

// Reads the template name: kind, the four raw files (opened, dictionaries read), IDs, chosen
// variables, missing data and the MDM name into createsettings and the form's state; writes
// "creatmdm.mdmt" anew. An empty name returns at once. Every error ends the run.
void readcrosstemplate(const std::string& name, const CrossBuildForm& form);

// Writes "creatmdm.mdmt" from the current settings: stkeyword after each Stat/Transfer file name
// (a file's own keyword when it has one), samecode 1 when one missing-value code serves every
// level-1 variable.
void writecrosstemplate(const std::string& stkeyword, int samecode, const CrossBuildForm& form);

// Asks the kind, the four files (ASCII: counts, formats and names; other kinds: IDs and
// variables through the pickers), the level-1 missing data and the MDM name; writes the template
// that repeats the build. Every failure ends the run.
void crossrawdialog(const CrossBuildForm& form);

// The counts and refusals that open a build of nfiles raw files: n[l] the variables chosen from
// file l (a file above level 1 without one ends the run, "You must select at least one <none[l]>
// variable!"), an MDM name given, and no output (the MDM file, stsname) that is one of the inputs.
void crossbuildcounts(const char* const* none, const char* stsname, int* n, int nfiles = kCrossFiles);

// The name lists sized to the chosen variables n[0..kCrossFiles-1] (a list not yet made starts
// blank with its intercept).
void sizecrossnames(const CrossBuildForm& form, const int* n);

}  // namespace veq
