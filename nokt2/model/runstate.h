// The run state of NOKT2 that every part of the program reads: the files of the run and what the
// MDM header holds (occasions within persons within groups).
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/multivariate/mvmodel.h"

namespace nokt2 {

using veq::multivar::kNewCmdName;

// The files of a run.
using RunFiles = veq::multivar::RunFiles;
extern RunFiles runfiles;

// What the header of the MDM file holds (n1, n2, n3 variables of levels 1-3; N1 records, N2
// persons, N3 groups; T occasions), with the groups' IDs and data that follow it.
struct MdmHeader : veq::multivar::OccasionHeader {
  int n3 = 0;
  long N3 = 0;
  int missingflag = 0, deletenow = 0;
  std::vector<veq::VarName13> l3names;       // n3+1
  std::string rawfilenames[3];
  std::vector<double> grandmeans3;
  std::vector<double> l3numids;              // N3 numeric group IDs
  std::vector<veq::VarName13> l3charids;     // N3 character group IDs
  std::vector<double> level3data;            // N3 rows of n3 values
};
extern MdmHeader mdm;

}  // namespace nokt2
