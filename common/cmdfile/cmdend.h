// The frame of every program's command-file reader: the file opened, its lines read through the
// program's keyword table, the file closed; and the end-of-file rules the programs share. Each
// program keeps its keyword table, its handlers and the rules that are its own.
#pragma once
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/cmdfile/cmdkeys.h"
#include "common/cmdfile/cmdlines.h"

namespace veq {

// Reads the command file name line by line through s (its limits as the caller set them): a file
// that cannot be opened ends the run; every line goes through readkeywordlines with table, wait
// and handle. The file is closed however the reading ends; s.fp is null afterwards.
void readcommandfile(const std::string& name, CmdStream& s, std::span<const CmdKeyword> table,
                     CmdUnknownWait wait, const std::function<void(int k, const std::string& line)>& handle);

// A program's table as its reader uses it: the entries a line is tried against (cmdlinekeys), and
// the words of the lines that only the model line before them reads (LEVEL2:, ...), which the
// table lists last, for CmdStream::continued.
struct ReaderKeys {
  std::span<const CmdKeyword> tried;
  std::vector<const char*> continued;
};
ReaderKeys readerkeys(ProgramId p);

// The acceleration after the file: without Fisher scoring (fisher false) at least 3; with it, a
// value below 1 becomes 5.
void settleaccel(bool fisher, int& accel);

// " Deviance and df must be specified together" (then end: "\n", or ".\n") when one of the two
// was given without the other.
void devianceanddf(bool deviancegiven, bool dfgiven, const char* end = "\n");

// The keywords that a non-linear model asks for and refuses: macroit and a non-linear type go
// together; numit and stopval are not for a non-linear model. The first broken rule ends the run.
struct NonlinKeywords {
  bool macroit = false;  // macroit given
  bool nonlin = false;   // a non-linear type given
  bool numit = false;
  bool stopval = false;
};
void refusenonlinkeywords(const NonlinKeywords& k);

// A binomial count or Poisson exposure variable that is also a variable of the model ends the run.
void refusecountinmodel(bool used, bool binomial);

}  // namespace veq
