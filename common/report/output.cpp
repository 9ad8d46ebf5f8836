/*
 * Keeps the listing's stream, name and text-or-HTML mode as globals, with the small writers that
 * depend on them. Each call looks at htmlmode afresh, so the mode has to be settled before the
 * first write or the listing mixes both forms.
 */
#include "common/report/output.h"

#include <unistd.h>

#include <strings.h>

namespace veq {

FILE* outfile = nullptr;
std::string outname;
int htmlmode = 0;

void outnewline(FILE* fp) { std::fputs(htmlmode ? "<br>\n" : "\n", fp); }

void stoppedwarning(FILE* fp, const char* stage) {
  std::fprintf(fp, htmlmode ? "<b>WARNING: the %s iterations were stopped prior to convergence.</b><br>\n"
                            : "WARNING: the %s iterations were stopped prior to convergence.\n",
               stage);
}

void outindent(FILE* fp, int n) {
  for (int i = 0; i < n; ++i) std::fputs(htmlmode ? "&nbsp;" : " ", fp);
}

std::string htmltext(const std::string& s) {
  if (!htmlmode) return s;
  std::string out;
  for (char c : s) {
    // One pass over the source characters, so the "&" of an entity just added is not escaped
    // again: "a<b" gives "a&lt;b".
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

bool listingisconsole() { return strcasecmp(outname.c_str(), "stdout") == 0; }

void writehtmlprologue(FILE* fp) {
  std::fputs("<html lang=en>\n<meta http-equiv=\"content-type\" content=\"text/html;charset=utf-8\" />\n"
             "<body bgcolor=\"FFFFFF\" fgcolor=\"000000\">\n",
             fp);
}

long listingpos() {
  if (!outfile || listingisconsole()) return -999;
  return std::ftell(outfile);
}

bool cutlistinghere(FILE* fp) {
  // ftruncate knows nothing of the stdio buffer, so the flush first brings the file up to the
  // stream's position.
  std::fflush(fp);
  const long pos = std::ftell(fp);
  return pos < 0 || ftruncate(fileno(fp), pos) == 0;
}

}  // namespace veq
