// The run state of VEQ3 that every subsystem reads: the command-line options, the run's files,
// the run flags of the driver, the level counts and the MDM header held in memory.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "common/io/names.h"

namespace veq3 {

// What the command line sets.
struct CmdLineOptions {
  int inmemory = 0;
  int mirun = 0;        // -mi<n> given
  int runnumber = 0;    // n of -mi<n>, 0..127
  int mifirst = 0;      // run 0 of a series
  int milast = 0;       // count of -e options
  int exitwait = 0;
  unsigned char misuccess[128] = {};
};

// The files of a run.
struct RunFiles {
  std::string mdmname;
  FILE* mdmfile = nullptr;
  std::string cmdname;
  std::string cmdecho;      // the command-file name as given, shown in the listing
  std::string datasource;   // the MDM name of the first pass
  std::string templatename;
  int buildjob = 0;
  int templatejob = 0;
  FILE* statefile = nullptr;  // "mixyzzy.dat" of an imputation series
  long statelength = 0;
  long listingmark = 0;
};

// Flags of the driver read by several subsystems.
struct RunFlags {
  int pqlrun = 0;
  int catrun = 0;
  int pvswaps = 0;
};

// n1, n2, n3 variables and N1, N2, N3 records of the three levels.
struct LevelCounts {
  int n1 = 0, n2 = 0, n3 = 0;
  int N1 = 0, N2 = 0, N3 = 0;
};

// What the MDM header reader keeps for the rest of the run.
struct MdmHeaderData {
  int missingflag = 0;
  int deletenow = 0;
  int mdmtype = 0;
  int rawdatatype = 0;  // sign removed
  int numericids = 0;
  int maxunitsize = 0;
  std::vector<veq::VarName13> names[3];        // slot 0 the intercept of each level
  std::string rawfilenames[3];
  std::vector<double> grandmeans[3];
  std::vector<double> l3idnum;                 // numeric level-3 IDs
  std::vector<std::string> l3idchar;           // character level-3 IDs
  std::vector<double> l3data;                  // N3 x n3, row by row
  long datastart = 0;
};

// The symbols of the printed equations and tables.
struct NotationTable {
  std::string l1coef, l2coef, l3coef;
  std::string l1resid, l2resid, l3resid;
  std::string sigma2name, taupiname, taubetaname;
  std::string subscripts;
};

extern CmdLineOptions cmdopts;
extern RunFiles runfiles;
extern RunFlags runflags;
extern LevelCounts counts;
extern MdmHeaderData mdm;
extern NotationTable notation;

// Back to the state of a fresh process (tests call it between runs).
void resetrunstate();

}  // namespace veq3
