// The command-file reading that the repeated-measures programs share: model lines (LEVEL1: and
// the level-2 lines of its coefficients), their terms and options, the settings both programs
// read, the set C of a log-linear structure and the contrast rows. The words are those of the
// program's keyword table; each program keeps its own keywords and its further levels.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/base/programs.h"
#include "common/cmdfile/cmdkeys.h"
#include "common/cmdfile/cmdlines.h"
#include "common/cmdfile/modelread.h"
#include "common/io/names.h"
#include "common/multivariate/mvmodel.h"

namespace veq::multivar {

// What a reader works on: the model, the counters, the header's names, the command file and the
// program whose keyword table it reads.
struct CmdModel {
  Level2Model& m;
  ModelCounters& kc;
  const OccasionHeader& h;
  CmdStream& cs;
  ProgramId p;
};

using veq::uppercase;
// Slot of name among lo..last of a name list, or -1. A name longer than its slot is no name of
// the list (it is never cut into another).
int lookupname(const std::string& name, const std::vector<VarName13>& names, int lo);

// A term of a model line: its name and its option character (0: none).
struct ModelTerm {
  std::string name;
  char option = 0;
};
ModelTerm splitterm(const std::string& text);
// The "+"-separated terms of a right-hand side, each with the rest of the line from it on; an
// empty right-hand side has one empty term, or none when emptyhasnone.
std::vector<std::pair<std::string, std::string>> modelterms(const std::string& body, bool emptyhasnone);
// "Problem at this point: <at>", then format (one %c: the option).
void badoption(const std::string& at, const char* format, char option);

// Whether coefficient of level-1 variable b, given random on its level-2 line, is fixed (1): a
// group-mean centred or not subject-invariant variable is fixed, with a note.
int coefficientfixed(const CmdModel& c, int b, bool random);
// The outcome of a LEVEL1: line (upper case, "=" at eq): its slot, marked in the model.
int readoutcome(const CmdModel& c, const std::string& line, size_t eq);
// The predictors of a LEVEL1: line from term first on: each a new coefficient after lastpred in
// variable order, its centring option, then level2(g, b) reads the lines of coefficient g.
void readpredictors(const CmdModel& c, const std::vector<std::pair<std::string, std::string>>& list, size_t first,
                    int& lastpred, const std::function<void(int g, int b)>& level2);
// The time-related variables of "LOGLIN/..." (upper case) into the set C; at least one.
void readloglinvariables(const CmdModel& c, const std::string& v);
// GAMMAh:c1,c2,...: a contrast row of hypothesis h, kept among the rows of its hypothesis.
void readcontrastrow(const CmdModel& c, const std::string& line);
// A setting both programs read (ACCEL:, NUMIT:, STOPVAL:, DEVIANCE:, DF:, HYPOTH:, TITLE:,
// FULLOUTPUT:, OUTPUT:, PRINTVARIANCE-COVARIANCE:, GRAPHGAMMAS:, DEBUG:), the line's entry e of
// the table, with value v; false when e is none of them.
bool readsetting(const CmdModel& c, const CmdKeyword& e, const std::string& v);
// After the last line: the defaults and checks both programs make.
void finishsettings(const CmdModel& c);

}  // namespace veq::multivar

namespace veq::multivar {

// The lines of the rerun command file from OUTPUT: to the structure, in the words of program p:
// OUTPUT:, FULLOUTPUT:, TITLE:, ACCEL:, R_E_MODEL: (with the set C of LOGLIN) and UNRESTRICTED:N
// where it was given.
void writesettinglines(FILE* fp, ProgramId p, const Level2Model& m, const OccasionHeader& h);

}  // namespace veq::multivar
