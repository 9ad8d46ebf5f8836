// Console pickers of the ID variables and the kept variables of a raw file with a dictionary
// (SYSTAT, SAS transport, SPSS, Stata, Stat/Transfer), for files that carry a list of unit IDs:
// each ID field is asked with its own question and marked with its selection code.
#pragma once
#include <string>
#include <vector>

#include "common/rawdata/rawfile.h"

namespace veq {

// RawDataType of each answer to the menu of raw-data kinds (1 ASCII ... 6 Stat/Transfer).
constexpr int kRawMenuKinds[7] = {0, kRawAscii, kRawSystat, kRawSas, kRawSpss, kRawStata, kRawOther};

// Empty answers to one ASCII variable name before the run ends.
constexpr int kMaxEmptyNames = 25;

// Whether name is an existing regular file (a raw file the dialogue may open).
bool rawfileexists(const std::string& name);

// One line of console input; end of input gives an empty, unusable answer.
std::string consoleanswer();

// The variables a picker shows, as dictionary indices: the continuation slots of SPSS long
// strings have no name and are left out, so the user's numbers run 1, 2, 3, ...
std::vector<int> shownvars(const RawFileState& rf);
// " The available level-n variables are:" and three "For NAME enter k" a line (blankbefore:
// an empty line first).
void listvars(int level, const RawFileState& rf, const std::vector<int>& shown, bool blankbefore);
// The same with the file's label in place of "level-n" (e.g. "row-level").
void listvars(const char* label, const RawFileState& rf, const std::vector<int>& shown, bool blankbefore);

// One ID field of a file: the question that asks for it and the selection code it gets.
struct IdFieldSpec {
  const char* prompt;    // e.g. " What variable is the level-3 ID?"
  int code;              // -1, -2, ...
};

// Picks the IDs and the variables of the level's file (createsettings.raw[level], its dictionary
// read): lists the variables, asks each ID of ids in turn, then the variables to keep; fills
// the selection codes (SYSTAT: idindex, id2index and the list of chosen positions) and returns
// the chosen names in the order the reader delivers their values. firstid: this file's first ID
// decides whether the build's IDs are numeric (createsettings.numericids); every other ID must
// agree. An ID field of another ID's variable is refused. Failures end the run: ten
// out-of-range numbers code 100, ten refused IDs or too many refused variables code noresponse.
std::vector<int> pickvariables(int level, const std::vector<IdFieldSpec>& ids, bool firstid, int noresponse);
// The same with the file's label in place of "level-n" in the list and the variable questions.
// refuseempty: a SAS transport, Stata or SYSTAT file that has no numeric variable left beside its
// IDs ends the run ("There are no variables left to put in the ssm!", code 100).
std::vector<int> pickvariables(int level, const char* label, const std::vector<IdFieldSpec>& ids, bool firstid,
                               int noresponse, bool refuseempty = false);

// The file of a level read through the Stat/Transfer layer, asked on the console as "name /type",
// or chosen in the file picker on an empty answer (asked again after a cancel, at most ten times,
// then code noresponse). A name longer than namemax ends the run. Opens the file with its own type
// and reads its dictionary: sets the level's fname, vars and nvars and createsettings.stkeyword.
// answer reads one console answer (the caller decides what the end of the input means).
void askstattransferfile(int level, std::string (*answer)(), int noresponse, size_t namemax);
// The same with the file's word ("row", "column") in the question and the picker's title.
void askstattransferfile(int level, const std::string& word, std::string (*answer)(), int noresponse, size_t namemax);

// The name of a level's raw file of a package kind, asked ("Input name of <what> file: ") until
// the file exists (SAS: or its data set could be converted); at most ten answers, then code
// noresponse. Names longer than namemax count as unusable answers. Sets the level's fname.
void askrawfilename(int level, const std::string& what, std::string (*answer)(), int noresponse, size_t namemax);

// The raw-data kind of a dialogue build, asked by its menu ("Type?"); ask reads a whole number
// between its bounds (the caller decides what the end of the input means).
int askrawkind(long (*ask)(const char*, long, long));

// Opens the raw files of levels 0..n-1 that a dialogue named: ASCII files for reading through
// the reader's stream buffer, package files by their dictionary readers (an empty one ends the
// run with code 1); Stat/Transfer files were opened when they were named.
void opendialoguefiles(int n);

}  // namespace veq
