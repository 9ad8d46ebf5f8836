#include "veq2/results/vcvfiles.h"

#include <cstdio>

#include "common/run/fatal.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/run/scratch.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/estimstate.h"

namespace veq2 {

namespace {
void closechecked(FILE* fp) { veq::closeoutput(fp); }
}  // namespace

void writetauvc(const std::string& name, const char* mode) {
  FILE* fp = veq::openoutput(name, mode);
  int f = est.f;
  for (int r = 0; r < f; ++r) {
    std::vector<double> row(f);
    for (int c = 0; c < f; ++c) row[c] = est.T[r + c * f];
    veq::writevalues(fp, 0, 0, f, 60, row.data(), "%15.7lf ");
  }
  if (settings.fullml && est.hasinfo) {
    int H = f * (f + 1) / 2, full = H + 1;
    std::vector<double> row(H);
    for (int r = 0; r < H; ++r) {
      for (int c = 0; c < H; ++c) row[c] = est.infoinv[r + c * full];
      veq::writevalues(fp, 0, 0, H, 60, row.data(), "%15.7lf ");
    }
  }
  if (settings.fixsigma2 == 0.0) std::fprintf(fp, "%15.7lf\n", est.sigma2);
  closechecked(fp);
}

void writegamvc(const std::string& name, const char* mode) {
  FILE* fp = veq::openoutput(name, mode);
  int F = est.F;
  veq::writevalues(fp, 0, 0, F, 60, est.gamma.data(), "%15.7lf ");
  std::vector<double> row(F);
  for (int r = 0; r < F; ++r) {
    for (int c = 0; c < F; ++c) row[c] = est.Vg[r + static_cast<size_t>(c) * F] * est.sigma2;
    veq::writevalues(fp, 0, 0, F, 60, row.data(), "%15.7lE ");
  }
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
    std::fprintf(out, "split across %ld lines.", static_cast<long>((est.F + 59) / 60));
    veq::outnewline(out);
  }
}

}  // namespace veq2
