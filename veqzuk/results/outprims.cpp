/*
 * Writes straight to the stream; blanks, tabs and the start of a rule take their HTML form from
 * veq::htmlmode at the time of the call.
 */
#include "veqzuk/results/outprims.h"

#include "common/report/output.h"
#include "common/report/strfmt.h"

namespace veqzuk {

void printrule(int n) {
  FILE* fp = veq::outfile;
  std::fputs(veq::htmlmode ? "&nbsp;" : " ", fp);
  for (int i = 0; i < n; ++i) std::fputc('-', fp);
  putnewline(fp);
}

void putnewline(FILE* fp) { std::fputc('\n', fp); }

void putspaces(FILE* fp, int n) {
  for (int i = 0; i < n; ++i) std::fputs(veq::htmlmode ? "&nbsp;" : " ", fp);
}

void puttab(FILE* fp) { std::fputs(veq::htmlmode ? "&nbsp;&nbsp;&nbsp;&nbsp;" : "\t", fp); }

// A count of zero or less still writes the newline and so leaves an empty row.
void putvalues(int n, const double* values, const char* format, FILE* fp) {
  for (int i = 0; i < n; ++i) std::fputs(veq::finitefmt(format, values[i]).c_str(), fp);
  putnewline(fp);
}

}  // namespace veqzuk
