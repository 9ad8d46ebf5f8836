#include "common/report/crossspec.h"

#include <cstdio>

#include "common/report/output.h"
#include "common/report/strfmt.h"

namespace veq {

void crossspeclines(const std::string& datasource, const std::string& cmdecho, std::span<const SpecUnits> units,
                    int numit, bool pql) {
  auto line = [](const std::string& s) {
    std::fputs(s.c_str(), outfile);
    outnewline(outfile);
  };
  line(strfmt("  The data source for this run  = %s", htmltext(datasource).c_str()));
  line(strfmt("  The command file for this run = %s", htmltext(cmdecho).c_str()));
  line(strfmt("  Output file name              = %s", htmltext(outname).c_str()));
  for (const SpecUnits& u : units)
    line(strfmt("  The maximum number of %-14s= %d", (std::string(u.level) + " units").c_str(), u.count));
  line(strfmt("  The maximum number of iterations = %d", numit));
  line(std::string("  Method of estimation: full ") + (pql ? "PQL" : "maximum likelihood"));
}

}  // namespace veq
