#include "veq3/model/runstate.h"

namespace veq3 {

CmdLineOptions cmdopts;
RunFiles runfiles;
RunFlags runflags;
LevelCounts counts;
MdmHeaderData mdm;
NotationTable notation;

void resetrunstate() {
  cmdopts = CmdLineOptions{};
  runfiles = RunFiles{};
  runflags = RunFlags{};
  counts = LevelCounts{};
  mdm = MdmHeaderData{};
  notation = NotationTable{};
}

}  // namespace veq3
