// In-memory state of the open MDM file: counts, name lists, level-2 data and header flags.
#pragma once
#include <string>
#include <vector>

#include "common/io/names.h"

namespace veq2 {

using veq::VarName13;

struct LevelCounts {
  int n1 = 0;   // level-1 variables, without the intercept
  int n2 = 0;   // level-2 variables
  long N = 0;   // level-1 records
  long J = 0;   // level-2 units
  long nwork = 0;  // working copies that the analysis reduces
  long jwork = 0;
};

struct LevelVarNames {
  std::vector<VarName13> l1names;   // n1+1 slots (slot 0 "INTRCPT1")
  std::vector<VarName13> l2names;   // n2+1 slots (slot 0 "INTRCPT2")
  std::vector<VarName13> spatnames; // nspatvar slots
};

struct Level2Data {
  std::vector<double> l2numids;       // unit IDs when numericids
  std::vector<VarName13> l2charids;   // unit IDs otherwise
  std::vector<double> l2data;         // J x n2, unit-major
  std::vector<double> l1means;        // n1
  std::vector<double> l2means;        // n2
  std::vector<double> spatdata;       // J x nspatvar
  double spatlow = 0.0;
  double spathigh = 0.0;
};

struct MdmHeaderFlags {
  int numericids = 0;
  int vknownmdm = 0;
  int manyunits = 0;   // J > 10000
  int rawkind = 0;     // |rawdatatype|
  int missingflag = 0;
  int deletenow = 0;
  int mdmtype = 0;
  int spatialflag = 0;
  int nspatvar = 0;
  int maxunitsize = 0;
  float version = 0.0f;
  std::string rawfilenames[3];
  long dataoffset = 0;  // start of the first unit block
};

extern LevelCounts counts;
extern LevelVarNames varnames;
extern Level2Data l2;
extern MdmHeaderFlags mdmflags;

void resetmdmstate();

}  // namespace veq2
