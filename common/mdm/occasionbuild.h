// The builds of the repeated-measures programs: persons measured at occasions (the level-1 file,
// one record per occasion), the persons' file and, for three levels, the groups' file. What the
// two-file and the three-file builds share stands here: the state a build leaves, the creation
// template (reading and writing), the raw-data dialogue and the steps around the occasions (the
// choice of the occasions, the persons' blocks with their indicator matrices, the OccasionTable
// in its place in the header). The merge of the files is each program's own.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/base/programs.h"
#include "common/io/names.h"
#include "common/mdm/buildkit.h"
#include "common/mdm/mdmfile.h"
#include "common/mdm/occasions.h"
#include "common/rawdata/pickers.h"

namespace veq {

// The most files a repeated-measures build reads.
inline constexpr int kOccasionFilesMax = 3;

// The settings a repeated-measures build adds to createsettings, and what it leaves for the
// driver and the tests.
struct OccasionBuildState {
  // The name lists of the levels (slot 0 INTRCPT1, INTRCPT2, INTRCPT3).
  std::vector<VarName13> names[kOccasionFilesMax];
  // Template road: the occasions its INDICVARS block names (the dialogue asks them in the build).
  bool occasionsgiven = false;
  OccasionChoice occasions;
  OccasionTable table;      // as written into the header
  long N1 = 0;              // level-1 records in the MDM file
  long N2 = 0;              // persons in the MDM file
  long N3 = 0;              // groups in the MDM file (three levels)
  int maxnj = 0;            // most records of one person
  long deleted = 0;         // top-level cases dropped for missing data
  long extramessages = 0;   // lines about unmatched records in the statistics file
  // The level-1 file and, per person block in scratch order, the record number (from 1) of its
  // first record there: where a bad indicator value is named.
  std::string l1file;
  std::vector<long> firstrecord;
};

// The program's side of a build: its files and texts.
struct OccasionBuildForm {
  ProgramId id = ProgramId::none;  // whose template keywords (templatekeys.h)
  int nfiles = 2;                  // 2: persons; 3: persons within groups
  const char* program = "";        // the name the template header carries ("NOKT")
  const char* header = "";         // the template's first line (the program's templateheader)
  int noresponse = 0;              // the program's code for answers that never come right
  // The raw-data dialogue: the kind menu; the format question of an ASCII file (level 0-based);
  // the code and text when no usable format comes; the question of an ASCII variable's name
  // (printf form of the level and the variable's number); the ID questions of a package file.
  std::function<int()> askkind;
  std::function<std::string(int)> formatprompt;
  int formatfailcode = 0;
  std::string formatfailtext;
  const char* nameprompt = "";
  std::function<std::vector<IdFieldSpec>(int)> idfields;
};

// The name list of level with n variables after slot 0 (its intercept, "INTRCPTn"), all blank.
void allococcasionnames(OccasionBuildState& bs, int level, int n);

// Reads the creation template name (the form's header, the raw files opened and their
// dictionaries read, their IDs and chosen variables, the indicator variables of the occasions
// and the MDM name) into createsettings and bs; writes "creatmdm.mdmt" anew. Each file carries
// the top level's ID (the level-2 or level-3 ID line), the lower files of three also the
// person's (level 2). Every error ends the run.
void readoccasiontemplate(const std::string& name, const OccasionBuildForm& form, OccasionBuildState& bs);

// Writes "creatmdm.mdmt" from the current settings; stkeyword follows each Stat/Transfer file
// name.
void writeoccasiontemplate(const std::string& stkeyword, const OccasionBuildForm& form, const OccasionBuildState& bs);

// Asks the kind of the raw files, the files (ASCII: their counts, formats and variable names;
// other kinds: their IDs and variables through the pickers) and the MDM file name, into
// createsettings and bs. The occasions are asked by the build. Every failure ends the run.
void occasionrawdialog(const OccasionBuildForm& form, OccasionBuildState& bs);

// The name lists sized to the chosen variables nv[0..nfiles-1] (a list not yet made starts
// blank with its intercept).
void sizeoccasionnames(OccasionBuildState& bs, const int* nv, int nfiles);

// The occasions of the build: named by the template (a person with more records than occasions
// ends the run), or asked now that the largest person is known (noresponse: the code when no
// usable answer comes). Returns the indicator columns.
std::vector<int> settleoccasions(OccasionBuildState& bs, bool fromtemplate, FILE* sts, int noresponse);

// What a person's block holds behind its records: read from the scratch file, written again
// behind the block.
struct OccasionBlockTail {
  std::function<void(MdmReader&)> read;
  std::function<void(FILE*)> write;
};

// The persons' blocks of the scratch file (n_j, unit means, records, then the tail) behind the
// header of out, each with its indicator matrix (columns cols) after the means; the complete
// persons enter bs.table. A block count other than bs.N2 or a scratch file that cannot be rewound
// ends the run (code 8). An indicator value other than 0 and 1, a record marked for two
// occasions or for none, or a second record of a person at one occasion, ends the run with
// code 7 naming the level-1 file, the record and (but for no occasion) the variable.
void writeoccasionblocks(FILE* scratch, FILE* out, int n1, const std::vector<int>& cols, OccasionBuildState& bs,
                         const OccasionBlockTail& tail = {});

// The finished OccasionTable written over the provisional one at byte at of out.
void placeoccasiontable(FILE* out, OccasionTable& table, long at);

// The descriptive-statistics table of a level on the console and in the statistics file.
void printstatsboth(FILE* sts, int level, const VarStats& s, const std::vector<VarName13>& names);

// The console lines that close a build: the records of each level processed, the top-level cases
// deleted.
void printbuildcounts(const OccasionBuildState& bs, int nlevels);

}  // namespace veq
