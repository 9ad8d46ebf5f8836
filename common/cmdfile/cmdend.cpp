/*
 * Runs a program's command file through the shared keyword loop and checks the settings gathered
 * from it for combinations that do not go together. readerkeys divides a program's table into the
 * words tried against each line and the continuation words a CmdStream can carry. The checks look
 * only at the flags passed to them, so those must be complete before the call.
 */
#include "common/cmdfile/cmdend.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "common/cmdfile/cmdvalues.h"
#include "common/run/scratch.h"

namespace veq {

void readcommandfile(const std::string& name, CmdStream& s, std::span<const CmdKeyword> table,
                     CmdUnknownWait wait, const std::function<void(int k, const std::string& line)>& handle) {
  s.fp = openfile(name, "r");
  // The destructor closes the file, so an exception thrown by handle also leaves no stream open.
  struct Closer {
    CmdStream& s;
    ~Closer() {
      if (s.fp) std::fclose(s.fp);
      s.fp = nullptr;
    }
  } closer{s};
  readkeywordlines(s, table, wait, handle);
}

ReaderKeys readerkeys(ProgramId p) {
  const std::span<const CmdKeyword> table = cmdkeys(p);
  ReaderKeys r{cmdlinekeys(p), {}};
  // tried is the front part of table, so its size is the index of the first continuation entry.
  for (size_t c = r.tried.size(); c < table.size(); ++c) r.continued.push_back(table[c].word);
  return r;
}

// Without Fisher scoring 0 becomes 3 and 7 stays; with it 0 becomes 5, while 1 and 2 stay.
void settleaccel(bool fisher, int& accel) {
  if (!fisher) {
    if (accel < 3) accel = 3;
  } else if (accel < 1) {
    accel = 5;
  }
}

void devianceanddf(bool deviancegiven, bool dfgiven, const char* end) {
  if (deviancegiven != dfgiven) std::printf(" Deviance and df must be specified together%s", end);
}

void refusenonlinkeywords(const NonlinKeywords& k) {
  if (k.macroit && !k.nonlin) cmdrefuse("If non-linear iterations desired, the type must be specified\n");
  if (k.nonlin && !k.macroit) cmdrefuse(" macroit must be specified if nonlin is specified.\n");
  if (k.nonlin && k.numit)
    cmdrefuse(
        " The numit directive should not be used when specifying a non-linear model.\n"
        " Use the microit and macroit keywords.\n");
  if (k.nonlin && k.stopval)
    cmdrefuse(
        " The stopval directive should not be used when specifying a non-linear model.\n"
        " Use the stopmicro and stopmacro keywords.\n");
}

void refusecountinmodel(bool used, bool binomial) {
  if (used)
    cmdrefuse(std::string(binomial ? " The binomial count " : " The poisson variable exposure ") +
              "variable is also used in the model!\n");
}

}  // namespace veq
