// The starting-values reader on any text, for a model with two random effects and five gammas.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/run/fatal.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/startvals.h"

// Writes the input to sv.dat and has readstartvals parse it against model sizes set here by hand,
// with a FatalExit counted as a normal end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    char tmpl[] = "/tmp/veqfuzzXXXXXX";
    // Done once per process: the relative name sv.dat then stays inside the private folder, and
    // without that folder the run aborts.
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0) std::abort();
    ready = true;
  }
  std::FILE* devnull = std::freopen("/dev/null", "w", stdout);
  (void)devnull;
  std::FILE* fp = std::fopen("sv.dat", "wb");
  if (!fp) return 0;
  std::fwrite(data, 1, size, fp);
  std::fclose(fp);
  veq2::settings.startvalsname = "sv.dat";
  veq2::est.f = 2;
  veq2::est.F = 5;
  // Assigned anew for each input, so values read from an earlier one do not carry over.
  veq2::est.T.assign(4, 0.0);
  veq2::est.gamma.assign(5, 0.0);
  try {
    veq2::readstartvals(0);
  } catch (const veq::FatalExit&) {
  }
  return 0;
}
