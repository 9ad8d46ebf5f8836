// The front end's graph-equation file reader and the curve routines over it: the first byte picks
// the family and the outcome, the rest is the file. Every damaged file must end with a message.
#include <cstdint>
#include <cstdio>
#include <string>

#include "wveq/graphs/curves.h"
#include "wveq/graphs/graphdata.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/document.h"
#include "wveq/model/showmsg.h"
#include "wveq/tests/treebuild.h"

namespace {

// Builds an MDM description in memory for the given family, so no MDM file is needed. Each level
// gets an intercept and three variables; l = 1 gives INTRCPT2, V21, V22 and V23, with 5 units. The
// model type is set first because the loop depends on its number of levels.
void header(int type) {
  using namespace wveq;
  setmodeltype(type);
  for (int l = 0; l < mtype.nlevels; ++l) {
    LevelVarList& s = mdm.levels[static_cast<size_t>(l)];
    s.nvar = 3;
    s.nnames = 4;
    s.nunits = 4 + l;
    s.varnames.assign(25, veq::blankname);
    s.varnames[0] = veq::rawname("INTRCPT" + std::to_string(l + 1));
    for (int i = 1; i <= 3; ++i) s.varnames[static_cast<size_t>(i)] = veq::rawname("V" + std::to_string(l + 1) + std::to_string(i));
  }
  mdm.loaded = true;
  setsubscripts();
}

}  // namespace

// Builds a small model in memory, reads the input as its graph-equation file and, if that is
// accepted, computes curves from it. The model has to be complete before countmodel runs, and the
// counts are in place before the file is read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wveq;
  using namespace wveqtest;
  static const int kTypes[] = {kVeq2, kVeq3, kVeq4, kNokt, kNokt2, kZuk2};
  if (size < 1) return 0;
  resetall();
  setmsgsink([](const std::string&) {});
  header(kTypes[data[0] % 6]);
  // The first byte is split like a mixed-radix number: 100 gives family index 4, nonlin 1, mlf 1
  // and, further down, 0 as the second argument of addl1.
  runsettings.nonlin = (data[0] / 6) % 3;
  runsettings.mlf = (data[0] / 18) % 2;
  startmodel(1);
  ModelTerm* t0 = addl1(0, 1);
  addpred(t0->sub[0], 1, 2);
  // The third-level predictor is added only where the model is not crossed, has three levels and
  // the term to hold it exists.
  if (!mtype.iscross && mtype.nlevels >= 3 && t0->sub[0] && t0->sub[0]->sub[0]) addpred(t0->sub[0]->sub[0], 1, 3);
  addl1(2, (data[0] / 36) % 2);
  modelcounts = countmodel();
  const std::string path = "/tmp/wveq_graphfile_fuzz.geq";
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) return 0;
  std::fwrite(data + 1, 1, size - 1, fp);
  std::fclose(fp);
  runsettings.graphgammas = path;
  // Any result but 1 counts as a refusal, and the curve routines are skipped.
  if (readgraphfile(155) == 1) {
    setgraphcoefs();
    resetgraphstyle();
    graphspec.graphkind = kGraphModel;
    graphspec.xlevel = 0;
    graphspec.xvar = 0;
    graphspec.xrange = kXEntire;
    graphspec.z1level = 1;
    graphspec.z1var = 0;
    graphspec.z1range = kZ25to75;
    l1curves();
    if (mtype.modeltype == kVeq2 || mtype.modeltype == kVeq3) buildcoeftables();
  }
  return 0;
}
