/*
 * Prints the deviance and parameter count of a fit and, if a second deviance is supplied, a
 * chi-square test of the difference, to the global outfile as HTML or text.
 */
#include "common/report/modelfit.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/base/constants.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/stats/distrib.h"

namespace veq {

void printmodelfit(double L, long nparams, double deviance, long devdf) {
  FILE* fp = outfile;
  auto nl = [fp] { outnewline(fp); };
  std::fputs(htmlmode ? "<h4>Statistics for the current model</h4>\n" : "\n\n Statistics for the current model\n", fp);
  if (!htmlmode) rule(fp, 50);
  const double D = -2.0 * L;
  std::fprintf(fp, " Deviance                       = %lf", D);
  nl();
  std::fprintf(fp, " Number of estimated parameters = %ld", nparams);
  nl();
  if (deviance == missingval || deviance < -1.0e34) return;
  // Absolute differences let either model be the larger: L = -500 with 7 parameters against
  // deviance 1012.5 with 4 gives 12.5 on 3 degrees of freedom.
  const double stat = std::fabs(D - deviance);
  const long df = std::labs(nparams - devdf);
  std::fputs(htmlmode ? "<h5>&nbsp;&nbsp;&nbsp;&nbsp;Model comparison test</h5>\n" : "\n Model comparison test\n", fp);
  std::fprintf(fp, " Chi-square statistic   = %12.5lf", stat);
  nl();
  std::fprintf(fp, " Degrees of freedom     = %6ld", df);
  nl();
  std::fputs(htmlmode ? " <i>P</i>" : " P", fp);
  std::fputs("-value                =      ", fp);
  // The test df < 1 keeps normprob from being called with zero degrees of freedom when both
  // parameter counts agree.
  if (stat < df || df < 1) {
    std::fputs(">.500", fp);
  } else {
    const double p = normprob(1, static_cast<int>(df), stat);
    if (p < 0.001)
      std::fputs(htmlmode ? "&lt;0.001" : "<0.001", fp);
    else
      std::fprintf(fp, "%5.3lf", p);
  }
  nl();
}

}  // namespace veq
