// VEQ3's command-file reader on any text, then the post-processing, the term tables and the
// writer, whose file the reader must take back.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/io/names.h"
#include "veq3/cmdfile/readcmd.h"
#include "veq3/cmdfile/writecmd.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/modelterms.h"
#include "veq3/model/runstate.h"

namespace {

// Sets up what a command file is read against: variable names for three levels, the unit counts
// and the model arrays. It runs before each of the two reads, so the written file meets the same
// names and counts as the input did.
void header() {
  using namespace veq3;
  resetrunstate();
  const std::vector<std::string> names[3] = {{"INTRCPT1", "Y", "X1", "X2", "TRIALS", "W1"},
                                             {"INTRCPT2", "Z1", "Z2", "WT2"},
                                             {"INTRCPT3", "V1", "V2", "WT3"}};
  for (int l = 0; l < 3; ++l)
    for (const std::string& n : names[l]) mdm.names[l].push_back(veq::makename(n));
  counts.n1 = 5;
  counts.n2 = 3;
  counts.n3 = 3;
  allocmodelarrays(counts.n1, counts.n2, counts.n3);
  runfiles.datasource = "fuzz.mdm";
}

}  // namespace

// Reads the input as a command file, processes it, writes it back out and reads the written file
// again. A FatalExit at any step skips the remaining ones, so the second read happens only for
// input accepted all the way through.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veq3;
  static bool quiet = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
  (void)quiet;
  if (std::FILE* fp = std::fopen("fuzz.veq", "wb")) {
    std::fwrite(data, 1, size, fp);
    std::fclose(fp);
  } else {
    return 0;
  }
  header();
  runfiles.cmdname = "fuzz.veq";
  try {
    readcmdfile();
    postprocess();
    buildtermtable();
    // The input may leave the output name unset; the writer is then given a fixed one.
    if (settings.outname.empty()) settings.outname = "out.lis";
    writecmdfile("fuzzout.veq");
    header();
    runfiles.cmdname = "fuzzout.veq";
    readcmdfile();
  } catch (const veq::FatalExit&) {
  }
  resetrunstate();
  return 0;
}
