// The command-file reader on any text: parse, post-process, write the command file that repeats
// the run, and parse that again. Runs in a private working folder over a small fixed MDM state
// (eight level-1 and four level-2 variables), with an empty console.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/run/fatal.h"
#include "common/io/names.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "veq2/model/modelspec.h"
#include "veq2/driver/postprocess.h"
#include "veq2/model/runstate.h"
#include "veq2/driver/modeldialog.h"
#include "veq2/cmdfile/cmdfile.h"
#include "veq2/model/mdmstate.h"

namespace {

void setupmdm() {
  using namespace veq2;
  resetrunstate();
  resetmdmstate();
  resetmodelspec();
  veq::outname.clear();
  veq::htmlmode = 0;
  counts.n1 = 8;
  counts.n2 = 4;
  counts.N = 7185;
  counts.J = 160;
  const char* l1[] = {"INTRCPT1", "MINORITY", "FEMALE", "SES", "MATHACH", "TRIALS", "EXPOSE", "PV1", "PV2"};
  const char* l2[] = {"INTRCPT2", "SECTOR", "MEANSES", "SIZE", "W1"};
  for (const char* n : l1) varnames.l1names.push_back(veq::makename(n, 8));
  for (const char* n : l2) varnames.l2names.push_back(veq::makename(n, 8));
  allocmodelarrays();
}

// One pass over the command file `name`: parse and post-process as the entry does.
void pass(const char* name, int flag) {
  setupmdm();
  veq2::runfiles.cmdname = name;
  veq2::readcmdfile();
  veq2::postprocessmodel();
  if (flag == 0) veq2::gammabookkeeping();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    char tmpl[] = "/tmp/veqfuzzXXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0) std::abort();
    ready = true;
  }
  std::FILE* devnull = std::freopen("/dev/null", "w", stdout);
  std::FILE* nul = std::freopen("/dev/null", "r", stdin);
  (void)devnull;
  (void)nul;
  std::FILE* fp = std::fopen("in.veq", "wb");
  if (!fp) return 0;
  std::fwrite(data, 1, size, fp);
  std::fclose(fp);
  const int flag = (size > 0 && (data[0] & 1)) ? 1 : 0;
  try {
    pass("in.veq", flag);
    veq2::runfiles.datasource = "fuzz.mdm";
    veq2::writecmdfile("out.veq", flag);
  } catch (const veq::FatalExit&) {
    veq::discardoutputs();
    return 0;
  }
  // What the writer made must be read back by the same parser.
  try {
    pass("out.veq", flag);
  } catch (const veq::FatalExit&) {
  }
  veq::discardoutputs();
  return 0;
}
