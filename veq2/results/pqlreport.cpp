/*
 * Tells the user which matrix files exist after a non-linear fit and how their lines are laid out.
 * The gamma files are named unconditionally, so the call belongs after they are written; the tau
 * file depends on est.f, and the Laplace files on the wrotefiles marks of the two stage results.
 */
#include "veq2/results/pqlreport.h"

#include <cstdio>

#include "common/report/output.h"
#include "veq2/model/estimstate.h"
#include "veq2/model/modelspec.h"
#include "veq2/nonlinear/emlaplace.h"
#include "veq2/nonlinear/laplace.h"

namespace veq2 {

using veq::outfile;

void printpqlvcvlist() {
  const int f = est.f, F = est.F;
  auto line = [](const char* s) {
    std::fputs(s, outfile);
    veq::outnewline(outfile);
  };
  std::fputs("\n", outfile);
  if (f > 0) {
    std::fprintf(outfile, "tauvc.dat, containing tau ");
    // The second matrix needs both full maximum likelihood and an information matrix.
    if (settings.fullml && est.hasinfo) std::fprintf(outfile, "and the variance-covariance matrix of tau");
    veq::outnewline(outfile);
    line("has been created.");
  }
  // Only the Laplace files that a stage wrote are named.
  if (emlapres.wrotefiles)
    line("tauvcl.dat, containing the Laplace tau and its variance-covariance\nmatrix has been created.\n");
  line("gamvcus.dat, containing the unit-specific variance-covariance matrix of gamma");
  line("has been created.");
  line("gamvcusr.dat, containing the robust unit-specific variance-covariance matrix");
  line("of gamma has been created.");
  line("gamvcpa.dat, containing the population average variance-covariance matrix of");
  line("gamma has been created.");
  line("gamvcpar.dat, containing the robust population average variance-covariance");
  line("matrix of gamma has been created.");
  if (lap6res.wrotefiles) {
    line("gamvcl.dat, containing the Laplace variance-covariance matrix of gamma");
    line("has been created.");
  }
  line("The above files have been created with a (nE15.7,1X) format.\n");
  // A line holds up to 60 values, and the quotient rounds up: 61 gammas give 120 / 60 = 2 lines,
  // 121 give 3.
  if (F >= 61) {
    std::fprintf(outfile, "Due to the high number of gammas, each line of the gamma matrices have been\nsplit across %ld lines.\n",
                 static_cast<long>((F + 59) / 60));
    veq::outnewline(outfile);
  }
}

}  // namespace veq2
