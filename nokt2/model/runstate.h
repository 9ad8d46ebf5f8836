// The run state of NOKT2 that every part of the program reads: the files of the run and what the
// MDM header holds (occasions within persons within groups).
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "common/io/names.h"

namespace nokt2 {

inline constexpr const char* kNewCmdName = "newcmd.nkt";

// The files of a run.
struct RunFiles {
  std::string mdmname;
  FILE* mdmfile = nullptr;
  std::string cmdname;       // the command file read (empty: none)
  std::string cmdecho;       // its name as shown in the listing (follows a re-entry)
  std::string templatename;  // -r with a creation template
  int buildjob = 0;
  int templatejob = 0;
};
extern RunFiles runfiles;

// What the header of the MDM file holds (n1, n2, n3 variables of levels 1-3; N1 records, N2
// persons, N3 groups; T occasions), with the groups' IDs and data that follow it. Name lists
// have slot 0 the intercept.
struct MdmHeader {
  double version = 0;
  int n1 = 0, n2 = 0, n3 = 0;
  long N1 = 0, N2 = 0, N3 = 0;
  int missingflag = 0, deletenow = 0;
  int rawdatatype = 0;
  int numericids = 0;
  int ntime = 0;
  std::vector<short> occflags;               // n1+1: 1 = subject-invariant (slot 0 the intercept)
  std::vector<double> occmeans;              // T rows of n1+1 values, row t at t*(n1+1)
  std::vector<veq::VarName13> l1names;       // n1+1
  std::vector<veq::VarName13> l2names;       // n2+1
  std::vector<veq::VarName13> l3names;       // n3+1
  std::vector<veq::VarName13> occasionnames;  // T
  std::string rawfilenames[3];
  std::vector<double> grandmeans1, grandmeans2, grandmeans3;
  std::vector<double> l3numids;              // N3 numeric group IDs
  std::vector<veq::VarName13> l3charids;     // N3 character group IDs
  std::vector<double> level3data;            // N3 rows of n3 values
  long datastart = 0;                        // file position of the first person block
};
extern MdmHeader mdm;

}  // namespace nokt2
