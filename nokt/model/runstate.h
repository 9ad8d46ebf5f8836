// The run state of NOKT that every part of the program reads.
#pragma once
#include <cstdio>
#include <string>

namespace nokt {

// The files of a run.
struct RunFiles {
  std::string mdmname;
  FILE* mdmfile = nullptr;
  std::string cmdname;       // the command file read (empty: none)
  std::string cmdecho;       // its name as given on the command line, shown in the listing
  std::string templatename;  // -r with a creation template
  int buildjob = 0;
  int templatejob = 0;
};

extern RunFiles runfiles;

}  // namespace nokt
