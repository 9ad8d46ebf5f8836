// Builds models for the logic tests through the labels window's commands, as a user's clicks do:
// a label of a level picked, then a popup command.
#pragma once
#include <fstream>
#include <sstream>
#include <string>

#include "fixtures.h"
#include "names.h"
#include "wveq/display/equation.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/edit.h"

namespace wveqtest {

using namespace wveq;

// A header of type with nvar variables a level, its label items, and the fixed-width measurer
// laid out in a 640 x 480 window.
inline void header(int type, int nvar = 3, int mdmtype = 0) {
  resetmodel();
  fakeheader(type, nvar, mdmtype);
  makelabelitems();
  seteqmeasurer(nullptr);
  measureequations();
  setclientsize(640, 480);
}

// Selects name i of level (1-4) as a click in the labels window does.
inline void pick(int level, int i) {
  labstate.curlevel = level;
  labstate.selindex = i;
  labstate.selitem = &mdm.levels[static_cast<size_t>(level - 1)].labelitems[static_cast<size_t>(i)];
}
inline int command(int level, int i, int cmd) {
  pick(level, i);
  return labelcommand(cmd);
}

// Draws the model into the window (or a metafile) and returns the dump.
inline std::string drawdump(bool metafile = false) {
  DrawList list;
  paintmodel(list, metafile);
  return dumpitems(list);
}

// Compares text with the golden file name under tests/data/wveq/display (rewritten instead when
// WVEQ_UPDATE_GOLDENS is set).
inline void golden(const std::string& name, const std::string& text) {
  const std::string path = std::string(VEQ_TEST_DATA) + "/wveq/display/" + name + ".txt";
  if (std::getenv("WVEQ_UPDATE_GOLDENS")) {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << path;
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), text) << "golden " << path;
}

}  // namespace wveqtest
