/*
 * Defines the global run state and returns it to its default member values on request.
 */
#include "veq3/model/runstate.h"

#include "veq3/model/modelspec.h"

namespace veq3 {

CmdLineOptions cmdopts;
RunFiles runfiles;
RunFlags runflags;
LevelCounts counts;
MdmHeaderData mdm;
NotationTable notation;

void resetrunstate() {
  cmdopts = CmdLineOptions{};
  // The FILE pointers are overwritten without fclose, so close them first.
  runfiles = RunFiles{};
  runflags = RunFlags{};
  counts = LevelCounts{};
  mdm = MdmHeaderData{};
  notation = NotationTable{};
  settings = RunSettings{};
  model = ModelIndexArrays{};
  seen = CmdSeen{};
}

}  // namespace veq3
