/*
 * Writes the final estimates and their dispersions to text files and lists in words which files
 * were made. writefitvcvfiles decides from the settings what is written and how, calls one writer
 * per file, and collects the names; printvcvlist later turns those names into sentences, so the
 * two must agree on the spelling.
 */
#include "veq2/results/vcvfiles.h"

#include <cstdio>

#include "common/run/fatal.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/run/scratch.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/estimstate.h"
#include "veq2/results/robusttable.h"

namespace veq2 {

namespace {
void closechecked(FILE* fp) { veq::closeoutput(fp); }
}  // namespace

void writetauvc(const std::string& name, const char* mode) {
  FILE* fp = veq::openoutput(name, mode);
  int f = est.f;
  veq::writematrixrows(fp, f, est.T.data(), f, "%15.7lf ");
  if (settings.fullml && est.hasinfo) {
    // infoinv is stored with order H + 1, so its leading H x H block is written with a row step of
    // full. For f = 2, H is 3 and the block comes out of a 4 x 4 matrix.
    int H = f * (f + 1) / 2, full = H + 1;
    veq::writematrixrows(fp, H, est.infoinv.data(), full, "%15.7lf ");
  }
  if (settings.fixsigma2 == 0.0) std::fprintf(fp, "%15.7lf\n", est.sigma2);
  closechecked(fp);
}

void writegamvc(const std::string& name, const char* mode) {
  FILE* fp = veq::openoutput(name, mode);
  veq::writegammavcv(fp, est.F, est.gamma.data(), est.Vg.data(), est.sigma2);
  closechecked(fp);
}

void printvcvlist(const std::vector<std::string>& written) {
  FILE* out = veq::outfile;
  auto line = [&](const char* s) {
    std::fprintf(out, "%s", s);
    veq::outnewline(out);
  };
  veq::outnewline(out);
  for (const std::string& w : written) {
    // A name that matches none of these branches is passed over silently.
    if (w == "tauvc.dat") {
      std::fprintf(out, "tauvc.dat, containing tau ");
      if (settings.fullml && est.hasinfo) std::fprintf(out, "and the variance-covariance matrix of tau");
      std::fprintf(out, " has been created.");
      veq::outnewline(out);
    } else if (w == "gamvc.dat") {
      line("gamvc.dat, containing the variance-covariance matrix of gamma has been created.");
    } else if (w == "gamvcr.dat") {
      line("gamvcr.dat, containing the robust variance-covariance matrix of gamma has");
      line("been created.");
    }
  }
  line("The above files have been created with a (nE15.7,1X) format.");
  if (est.F >= 61) {
    line("Due to the high number of gammas, each line of the gamma matrices have been");
    // Rounds up to lines of 60 values: F = 61 and F = 120 both give 2, F = 121 gives 3.
    std::fprintf(out, "split across %ld lines.", static_cast<long>((est.F + 59) / 60));
    veq::outnewline(out);
  }
}

void writefitvcvfiles(int f, std::vector<std::string>& written) {
  if (!settings.printvc) return;
  // The same mode goes to all the files, so appended sets stay in step.
  const char* mode = settings.printvc == 2 ? "a+" : "w";
  // Without random effects there is no T to write.
  if (f > 0) {
    writetauvc("tauvc.dat", mode);
    written.push_back("tauvc.dat");
  }
  writegamvc("gamvc.dat", mode);
  written.push_back("gamvc.dat");
  writerobustgamvc("gamvcr.dat", mode);
  written.push_back("gamvcr.dat");
}

}  // namespace veq2
