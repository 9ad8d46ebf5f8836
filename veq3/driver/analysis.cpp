#include "veq3/driver/analysis.h"

#include <cstdio>
#include <string>

#include "common/run/fatal.h"
#include "common/io/names.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "veq3/cmdfile/readcmd.h"
#include "veq3/cmdfile/writecmd.h"
#include "veq3/driver/averaging.h"
#include "veq3/driver/fitrun.h"
#include "veq3/model/exitcodes.h"
#include "veq3/driver/listingopen.h"
#include "veq3/driver/modeldialog.h"
#include "veq3/driver/modelsection.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/modelterms.h"
#include "veq3/nonlinear/catwork.h"
#include "veq3/model/estimstate.h"
#include "veq3/estimation/weights.h"
#include "veq3/model/runstate.h"
#include "veq3/model/family.h"

namespace veq3 {

using veq::fatalexit;

namespace {

// Raised on the pass that made the run non-linear (the first macro pass).
int firstpass = 0;

constexpr const char* kNewCmd = "newcmd.veq";

// Outputs of the run that must not be one of its inputs (the MDM and command files, the raw
// files the MDM file was built from) nor one another.
void refuseinputs() {
  veq::RunFileNames files =
      veq::analysisfiles(runfiles.mdmname, runfiles.cmdname, mdm.rawfilenames,
                         settings.outname.empty() || veq::listingisconsole() ? std::string() : settings.outname, kNewCmd);
  if (settings.resfil1) files.outputs.push_back(settings.resfil1name);
  if (settings.resfil2) files.outputs.push_back(settings.resfil2name);
  if (settings.resfil3) files.outputs.push_back(settings.resfil3name);
  files.outputs.push_back(settings.graphname);
  // The starting-values file is read, then rewritten with the final estimates.
  files.outputs.push_back(settings.startvalsname);
  veq::refuserunfiles(files);
}

}  // namespace

bool dialogueneeded() {
  const CmdSeen& s = seen;
  const bool multinomial = outcomefamily().kind == veq::FamilyKind::multinomial;
  return (!s.seennonlin && !s.seenlevel1) || !s.seenlevel1 || !s.seenlevel2 || !s.seenl2intercept || !s.seenlevel3 ||
         (!s.seendeletion && mdm.deletenow == 0) || !s.seenl2cand || !s.seenl3cand || !s.seenconstrain ||
         !s.seenhypoth || (!s.seenlvr && !multinomial) || !s.seenresfil2 || !s.seenresfil3 || !s.seennumit ||
         !s.seentitle || !s.seenoutput;
}

void setrunflags() {
  if (settings.macroit <= 0 || runflags.pqlrun) return;
  if (runflags.catrun) return;
  if (outcomefamily().pql()) {
    firstpass = 1;
    if (settings.popavit == 0) settings.popavit = 1;
    runflags.pqlrun = 1;
  } else if (outcomefamily().categorical()) {
    firstpass = 1;
    runflags.catrun = 1;
  }
}

void deletionbasis() {
  if (mdm.deletenow != 0) return;
  std::vector<int>& del = model.l1delete;
  for (int& d : del)
    if (d != 2) d = 0;
  auto mark = [&](int v) {
    if (v >= 1 && static_cast<size_t>(v) <= del.size() && del[static_cast<size_t>(v) - 1] != 2)
      del[static_cast<size_t>(v) - 1] = 1;
  };
  for (int s = 0; s < model.nsets; ++s)
    for (int v = 1; v <= counts.n1 && v < model.P; ++v)
      if (model.sel(s, v) != 0) mark(v);
  mark(settings.l1weight);
  if (settings.hascountvar) mark(settings.countvar);
}

[[noreturn]] void modelpass() {
  allocmodelarrays(counts.n1, counts.n2, counts.n3);
  readcmdfile();
  if (dialogueneeded()) modeldialog();
  postprocess();
  setrunflags();
  deletionbasis();
  setweights();
  // Category runs: the categories, their labels and the first working data.
  if (runflags.catrun) {
    setupcategories();
    postprocess();
  }
  // The outcome's name for the listing and the command file.
  if ((!runflags.pqlrun && !settings.plausvals) || (runflags.pqlrun && firstpass) || settings.pvfirst ||
      cmdopts.mirun)
    savedoutcome = veq::leftnamestr(mdm.names[0][static_cast<size_t>(model.outcome)]);
  // Grand-mean centring of the level-3 data held in memory.
  for (int v = 1; v <= counts.n3; ++v) {
    if (model.l3cent[static_cast<size_t>(v)] == 0) continue;
    const double mean = mdm.grandmeans[2].size() >= static_cast<size_t>(v) ? mdm.grandmeans[2][static_cast<size_t>(v) - 1] : 0.0;
    for (int k = 0; k < counts.N3; ++k) {
      const size_t at = static_cast<size_t>(k) * counts.n3 + (v - 1);
      if (at < mdm.l3data.size()) mdm.l3data[at] -= mean;
    }
  }
  refuseinputs();
  veq::outname = settings.outname;
  const int series = cmdopts.mirun || settings.plausvals;
  const int k = cmdopts.mirun ? cmdopts.runnumber + 1 : settings.pvindex + 1;
  openlisting(series, settings.pvfirst || cmdopts.mirun || !settings.plausvals, k);
  buildtermtable();
  writemodelsection();
  finishmodel();
  beginseries();
  if (!veq::listingisconsole()) {
    if (!runflags.pqlrun && !runflags.catrun) std::printf("Computing . . ., please wait\n");
    if (runflags.catrun) runfiles.listingmark = std::ftell(veq::outfile);
  }
  writecmdfile(kNewCmd);
  fitmodel();
  endpass();
}

}  // namespace veq3
