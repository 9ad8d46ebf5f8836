/*
 * Writes the opening specification block of the listing and single rows of the HTML table of fixed
 * effects. writespecifications prints to the shared outfile, which must be open, and chooses its
 * heading by htmlmode; fixedeffectrowhtml writes to the stream it is given and produces HTML in
 * any case. The table around the rows is left to the caller.
 */
#include "common/multivariate/listing.h"

#include "common/report/htmltable.h"
#include "common/report/output.h"

namespace veq::multivar {

void writespecifications(const char* program, const Level2Model& m, const OccasionHeader& h, const std::string& mdmname,
                         const std::string& cmdecho, long N3) {
  FILE* f = outfile;
  if (htmlmode) std::fprintf(f, "<h2>Specifications for this %s run</h2>\n", program);
  else std::fprintf(f, "\n SPECIFICATIONS FOR THIS %s RUN\n\n", program);
  outnewline(f);
  std::fprintf(f, "  Problem Title: %s", htmltext(m.title).c_str());
  outnewline(f);
  outnewline(f);
  std::fprintf(f, "  The data source for this run  = %s", htmltext(mdmname).c_str());
  outnewline(f);
  std::fprintf(f, "  The command file for this run = %s", htmltext(cmdecho).c_str());
  outnewline(f);
  std::fprintf(f, "  Output file name              = %s", htmltext(m.outputname).c_str());
  outnewline(f);
  std::fprintf(f, "  The maximum number of level-1 units = %ld", h.N1);
  outnewline(f);
  std::fprintf(f, "  The maximum number of level-2 units = %ld", h.N2);
  outnewline(f);
  // A negative N3 stands for a model without a third level and drops the line; 0 is still printed.
  if (N3 >= 0) {
    std::fprintf(f, "  The maximum number of level-3 units = %ld", N3);
    outnewline(f);
  }
  std::fprintf(f, "  The maximum number of iterations = %d", m.numit);
  outnewline(f);
  outnewline(f);
  std::fprintf(f, "  The outcome variable is %s", h.l1names[static_cast<size_t>(m.outcome)].c);
  outnewline(f);
  outnewline(f);
  std::fprintf(f, "  The model specified for the fixed effects was:");
  outnewline(f);
}

// Each call opens and closes one table row. style goes inside the td tags as it is, so it must be
// attribute text or empty, not null.
void fixedeffectrowhtml(FILE* fp, const char* style, const std::string& label, double g, double se, double t, int df,
                        double p, bool unable) {
  std::fprintf(fp, "<tr><td align=right %s>&nbsp;&nbsp;&nbsp;&nbsp;%s</td>", style, label.c_str());
  std::fprintf(fp, "<td align=right %s>%13.6lf</td>", style, g);
  std::fprintf(fp, "<td align=right %s>%10.6lf</td>", style, se);
  std::fprintf(fp, "<td align=right %s>%8.3lf</td>", style, t);
  if (unable) {
    // One cell spans the columns of df and p, so the row keeps its six columns.
    std::fprintf(fp, "<td %s colspan=2>Unable to compute</td></tr>\n", style);
  } else {
    std::fprintf(fp, "<td align=right %s>%d</td>\n", style, df);
    // At three decimals a p of 0.0004 would read 0.000, so small values are shown as a bound
    // instead.
    if (p < 0.001) std::fprintf(fp, "<td align=right %s>&lt;0.001", style);
    else std::fprintf(fp, "<td align=right %s>%5.3lf", style, p);
    std::fputs("</td>\n</tr>\n", fp);
  }
}

}  // namespace veq::multivar
