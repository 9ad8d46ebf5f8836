// Run state owned by VEQ2's entry: the run's files, the imputation run and the plausible-value
// series. The listing itself (outfile, outname, htmlmode) lives in common/report/output.h.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace veq2 {

struct RunFiles {
  std::string mdmname;     // first positional argument, the template's MDM name, or typed
  std::string cmdname;     // command file; replaced by pvcmdname between plausible-value passes
  std::string cmdecho;     // the command file named on the command line
  std::string datasource;  // MDM name echoed as the data source (first pass)
  FILE* mdmfile = nullptr;
  FILE* workfiles[4] = {nullptr, nullptr, nullptr, nullptr};
  FILE* statefile = nullptr;
  long statelen = 0;
  int inmemory = 0;        // -i: unit work matrices kept in memory
  std::string templatename;  // -r with a creation template
  int buildjob = 0;          // this invocation builds an MDM file
  std::string outbase;       // listing name without extension, fixed for a numbered series
  int serieshtml = 0;        // the numbered listings of the series are HTML
};

struct MiRun {
  int mirun = 0;
  int mifirst = 0;
  int milast = 0;
  int miindex = 0;
  unsigned char misuccess[128] = {};
};

struct PvSeries {
  int pvrun = 0;
  int pvfirst = 0;
  int pvindex = 0;
  int pvcount = 0;  // also the run count of an imputation series (micount)
  std::vector<int> pvvars;
  int pvcurrent = 0;
  int pvpredictors = 0;
};

extern RunFiles runfiles;
extern MiRun mi;
extern PvSeries pv;

// micount and pvcount are one stored integer.
inline int& micount() { return pv.pvcount; }

void resetrunstate();

}  // namespace veq2
