/*
 * Holds the shared run settings and document state and returns them to the defaults of a new
 * model. setdefaults replaces runsettings whole, so a field that must survive is saved in a local
 * first; it then draws on gui and paths and ends by calling freehypotheses, which looks at the
 * open MDM file's header.
 */
#include "wveq/model/runsettings.h"

#include <algorithm>
#include <strings.h>

#include "wveq/model/countmodel.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/paths.h"

namespace wveq {

RunSettings runsettings;
DocState docstate;

void setdefaults() {
  const int fulloutput = runsettings.fulloutput;
  const int fishertype = runsettings.fishertype;
  std::array<std::string, 4> resnames = runsettings.resfilname;
  runsettings = RunSettings{};
  // Kept from the model before: fulloutput; set when the MDM file is opened: fishertype and the
  // residual-file names.
  runsettings.fulloutput = fulloutput;
  runsettings.fishertype = fishertype;
  runsettings.resfilname = resnames;
  runsettings.resfiltype = gui.datpref == 7 ? 2 : gui.datpref;
  paths.templatepath.clear();
  docstate.exploremode = 0;
  docstate.explorelevel = 0;
  docstate.grouplevel = 0;
  runsettings.makegraph = gui.dogamgraph;
  // Uses curdir, which must be set by now.
  runsettings.graphgammas = runsettings.makegraph ? paths.curdir + "/grapheq.geq" : std::string();
  docstate.rawdatakind = 2;
  // The reset left these lists empty; they need their full length before a variable's mark can be
  // indexed.
  for (auto& file : runsettings.resvars)
    for (auto& list : file) list.assign(kResVarsPerList, 0);
  paths.mipaths.clear();
  runsettings.nmifiles = 0;
  freehypotheses(1);
}

const char* residextension(int type) {
  switch (type) {
    case 2: return ".dat";
    case 3: return ".cmd";
    case 5: return ".sas";
    case 6: return ".sav";
    case 8: return ".dta";
    default: return "";
  }
}

// The comparison ignores case: res.DAT going from type 2 to 6 becomes res.sav. A dot in a folder
// name starts no extension.
std::string residnamefor(const std::string& name, int oldtype, int newtype) {
  if (oldtype == newtype || name.empty()) return name;
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  const bool hasext = dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot > 0;
  const std::string ext = hasext ? name.substr(dot) : std::string();
  if (strcasecmp(ext.c_str(), residextension(oldtype)) != 0) return name;
  return (hasext ? name.substr(0, dot) : name) + residextension(newtype);
}

void freehypotheses(int level) {
  runsettings.glhcurrent = 0;
  runsettings.constrain.clear();
  runsettings.nconstraints = 0;
  runsettings.glhcolumn = 0;
  for (auto& h : runsettings.hypotheses) {
    h.matrix.clear();
    h.nrows = 0;
  }
  if (level != 1) return;
  runsettings.lvr = 0;
  if (!mdm.loaded) return;
  int n;
  if (mtype.ismulti)
    n = mdm.ntime;
  else if (mtype.nlevels >= 3)
    n = mdm.levels[1].nvar + 1;
  else
    n = mdm.levels[0].nvar + 1;
  // Keeps the fill inside the 64 roles however many variables the header reports.
  n = std::clamp(n, 0, static_cast<int>(runsettings.lvrroles.size()));
  std::fill_n(runsettings.lvrroles.begin(), n, 0);
}

// A group of n equal coefficients takes n - 1 constraints: 1, 1, 1, 2, 2, 0 with six gammas gives
// 2 + 1 = 3. A leading -1 means none.
int countconstraints() {
  const auto& c = runsettings.constrain;
  if (c.empty() || c[0] == -1) return 0;
  int result = 0;
  for (int g = 1; g < modelcounts.ngammas; ++g) {
    const auto n = std::count(c.begin(), c.end(), g);
    if (n == 0) break;
    result += static_cast<int>(n) - 1;
  }
  return result;
}

}  // namespace wveq
