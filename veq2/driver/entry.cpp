#include "veq2/driver/entry.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/base/programs.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/options.h"
#include "common/io/outfiles.h"
#include "common/mdm/buildkit.h"
#include "common/report/output.h"
#include "common/run/prompt.h"
#include "common/rawdata/rawkinds.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "common/run/statefile.h"
#include "veq2/model/exitcodes.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/mdm/mdmtemplate.h"
#include "veq2/mdm/rawdialog.h"
#include "veq2/mdm/vknownmdm.h"
#include "veq2/mdm/makemdm.h"
#include "veq2/mdm/mdmfile.h"
#include "veq2/driver/modeldialog.h"
#include "veq2/cmdfile/cmdfile.h"
#include "veq2/driver/postprocess.h"
#include "veq2/nonlinear/catsetup.h"
#include "veq2/driver/listing.h"
#include "veq2/driver/summary.h"
#include "veq2/estimation/weights.h"
#include "veq2/nonlinear/vknown.h"
#include "veq2/driver/analysis.h"
#include "veq2/results/notation.h"
#include "veq2/spatial/spatcorr.h"
#include "veq2/model/mdmstate.h"
#include "veq2/results/miaverage.h"

namespace veq2 {

using namespace veq;

namespace {

// The run state of a new run, and VEQ2's own start-up settings. The statistics-package readers
// are in place before -r can read a creation template.
void resetrun() {
  setreporthooks();
  resetrunstate();
  resetmdmstate();
  resetmodelspec();
  onkbstop = [] {
    if (flags.hetl1var) flags.hetl1stop += 1;
    settings.auxmaxit = 0;
    settings.laplace6it = 0;
    settings.laplace8it = 0;
    settings.agqmaxit = 0;
  };
  registerrawreaders();
  settings.rawdatatype = 0;
  settings.macroit = 0;
  settings.fulloutput = 1;
}

// The imputation-run options and -i.
void takeoptions(const RunOptions& o) {
  runfiles.inmemory = o.inmemory;
  if (o.mirun) {
    mi.mirun = 1;
    mi.miindex = o.runnumber;
    if (mi.miindex == 0) {
      mi.mifirst = 1;
      std::memset(mi.misuccess, 0, sizeof mi.misuccess);
    }
  }
  if (o.milast) {
    mi.milast += o.milast;
    micount() = o.milastindex;
  }
}

}  // namespace

void parseoptions(int argc, char** argv) { (void)parseprogramoptions(programentry(), argc, argv); }

void buildmdm() {
  // A template without MDMNAME: names no file to build.
  if (runfiles.mdmname.empty()) {
    std::printf("No MDM file name was given!\n");
    fatalexit(kExitMessage);
  }
  // The MDM file must not replace one of the build's own inputs.
  refusebuildfiles(kStsName);
  // Written under a temporary name: a failed build leaves the previous MDM file as it was.
  runfiles.mdmfile = openoutput(runfiles.mdmname, "wb");
  struct Unfinished {
    // The exit sequence discards the unfinished file; the program's own close must not.
    ~Unfinished() { runfiles.mdmfile = nullptr; }
  } unfinished;
  counts.n1 = buildn1();
  counts.n2 = buildn2();
  if (flags.vknownmdm) {
    makevknownmdm();
    std::printf(" %6ld groups%s", counts.J, " have been processed\n");
  } else {
    makemdm();
    std::printf(" %6ld level-1 records%s", counts.N, " have been processed\n");
    std::printf(" %6ld level-2 records%s", counts.J, " have been processed\n");
    if (nl1deleted()) std::printf("%d level-2 cases were deleted due to missing data.\n", nl1deleted());
    if (nspatdeleted()) std::printf("%d spatial correlation cases were deleted due to missing data.\n", nspatdeleted());
  }
}

namespace {

[[noreturn]] void buildjob() {
  buildmdm();
  fatalexit(kExitOk);
}

// The imputation state file: created by run 0, opened for update by the later runs.
void openstatefile() {
  if (mi.mifirst) {
    openavgoutput();
    // Read back too when this first run is also the last.
    runfiles.statefile = openfile("mixyzzy.dat", "w+b");
    writestatehead(runfiles.statefile, mi.misuccess);
    runfiles.statelen = kStateHeadLength;
    mi.mifirst = 0;
  } else {
    FILE* sf = openfile("mixyzzy.dat", "r+b");
    refuserecordedrun(sf, mi.miindex);
    runfiles.statefile = sf;
    micount() += 1;
    runfiles.statelen = writestatecount(runfiles.statefile, micount());
  }
}

// Refuses, before anything is written, an output of the run that is one of its inputs (the MDM
// file, the command file, a raw file the MDM file was built from) or another of its outputs
// (newcmd.veq may repeat the command file it replaces).
void checkoutputnames() {
  RunFileNames files = analysisfiles(runfiles.mdmname, runfiles.cmdname, mdmflags.rawfilenames,
                                     listingisconsole() ? std::string() : outname, "newcmd.veq");
  if (settings.resfil1) files.outputs.push_back(settings.resfil1name);
  if (settings.resfil2) files.outputs.push_back(settings.resfil2name);
  if (settings.graphgammas) files.outputs.push_back(settings.graphname);
  // The starting-values file is read, then rewritten with the final estimates.
  files.outputs.push_back(settings.startvalsname);
  if (settings.printvc)
    for (const char* v : {"tauvc.dat", "gamvc.dat", "gamvcr.dat", "gamvcpa.dat", "gamvcpar.dat"})
      files.outputs.push_back(v);
  refuserunfiles(files);
}

bool macroitmodel() { return flags.pqlmodel || flags.hetl1var || flags.catmodel; }

// Cuts the listing at its write position (what lies beyond is stale after a rewrite).
void cutlisting() {
  if (!cutlistinghere(outfile)) fatalexit(kExitDiskFull);
}

[[noreturn]] void analysisjob() {
  runfiles.datasource.clear();
  if (!runfiles.inmemory)
    for (auto& f : runfiles.workfiles) f = openscratch();
  for (;;) {
    // 1-3. The MDM and command files, asked for again while missing.
    runfiles.mdmname =
        askexistingfile("mdm file %s does not exist.\n Enter new file name: ", runfiles.mdmname, kExitNoResponse);
    runfiles.mdmfile = openfile(runfiles.mdmname, "rb");
    if (runfiles.datasource.empty()) runfiles.datasource = runfiles.mdmname;
    if (!runfiles.cmdname.empty())
      runfiles.cmdname = askexistingfile("The command file %s does not exist. \n Enter new file name: ",
                                         runfiles.cmdname, kExitNoResponse);
    // 4-6. Header, model arrays, command file, dialogue, post-processing.
    readmdmheader();
    setsymbols();  // the report symbols follow the MDM type
    allocmodelarrays();
    readcmdfile();
    modeldialog();
    postprocessmodel();
    checkoutputnames();
    // 7. Non-linear set-up: the command file of the run is written before the listing, so the
    // listing's name is asked first when the command file does not give it (else its OUTPUT:
    // line would stay empty and the file would not repeat the run).
    if (flags.nonlinsetup || flags.hetl1setup) {
      asklistingname();
      writecmdfile("newcmd.veq", 1);
    }
    // 8. Categories of a multinomial or ordinal model.
    if (flags.catmodel && flags.nonlinsetup) setupcategories();
    // 9. Listing with the model description and the model summary.
    openlisting();
    writemodelsummary();
    // 10. Averaging set-up.
    if (pv.pvrun && pv.pvfirst) {
      // The series keeps one success byte per plausible value.
      if (pv.pvcount > 128) {
        std::printf("At most 128 plausible values can be analysed in one run\n");
        fatalexit(kExitMessage);
      }
      openavgoutput();
      runfiles.statefile = openscratch();
    }
    if (mi.mirun) openstatefile();
    // 11. Gamma bookkeeping after constraints.
    gammabookkeeping();
    // 12.
    if (!listingisconsole() && !flags.pqlmodel && !flags.hetl1var) std::printf("Computing . . ., please wait\n");
    // 13.
    if (!flags.pqlmodel && !flags.hetl1var && !flags.catmodel) writecmdfile("newcmd.veq", 0);
    // 14. Dispatch.
    if (flags.vknownmdm) {
      vknown();
    } else {
      if (settings.lev1weightvar || settings.lev2weightvar) setweights();
      estimate();
      if (settings.dospatial) {
        if (settings.spatcorrtype == 1) spatcorr1();
        else spatcorr2();
      }
    }
    // 15. Finish the listing.
    if (outfile && !listingisconsole()) {
      if (macroitmodel()) cutlisting();
      if (htmlmode) std::fprintf(outfile, "</body></html>\n");
      FILE* fp = outfile;
      outfile = nullptr;
      closeoutput(fp);
    }
    if (runfiles.mdmfile) {
      std::fclose(runfiles.mdmfile);
      runfiles.mdmfile = nullptr;
    }
    // 16-17. Next plausible-value pass.
    if (pv.pvrun && pv.pvindex < pv.pvcount) {
      pv.pvindex += 1;
      if (pv.pvindex < pv.pvcount) {
        nextplausiblevalue();
        pv.pvfirst = 0;
        continue;
      }
    }
    break;
  }
  if (!runfiles.inmemory)
    for (auto& f : runfiles.workfiles) {
      closescratch(f);
      f = nullptr;
    }
  fatalexit(kExitOk);
}

}  // namespace

namespace {

// The job: a build when the command line names a creation template, an analysis when it names
// an MDM file; else the questions of raw data (a v-known file or not) or an MDM file's name.
void choosejob() {
  if (!runfiles.mdmname.empty() || !runfiles.templatename.empty()) return;
  if (askyesno("\nWill you be starting with raw data? ")) {
    flags.vknownmdm = askyesno("Is the input file a v-known file?");
    if (flags.vknownmdm) vknowndialog();
    else rawdatadialog();
    runfiles.buildjob = 1;
  } else {
    runfiles.mdmname = askmdmname(kExitNoResponse);
    runfiles.buildjob = 0;
  }
}

}  // namespace

void finishlisting(int code) {
  if (!outfile || outfile == stdout || listingisconsole()) return;
  if (code != kExitOk && (flags.pqlmodel || flags.catmodel)) {
    if (flags.pqlmodel || flags.hetl1var) cutlisting();
    if (htmlmode) std::fprintf(outfile, "</body></html>");
  }
  // The listing of a failed run, with its message, replaces the previous one like a finished one.
  FILE* fp = outfile;
  outfile = nullptr;
  closeoutput(fp);
}

void finishstate(int code) {
  if (!mi.mirun || !runfiles.statefile) return;
  FILE* sf = runfiles.statefile;
  if (!mi.milast) {
    runfiles.statefile = nullptr;
    if (!endstaterun(sf, mi.miindex, code, runfiles.statelen, mi.misuccess)) fatalexit(kExitDiskFull);
  } else if (code != kExitOk) {
    miaverage();
  }
}

const ProgramEntry& programentry() {
  static const ProgramEntry e = [] {
    ProgramEntry p;
    p.progname = veq::programspec(veq::ProgramId::veq2).name;
    p.optionsname = veq::programspec(veq::ProgramId::veq2).name;
    p.optstring = "ei:m:n:p:r:vwEI:M:N:P:R:VW";
    p.usage = "usage: %s [-p priority] [-r respfile] [-i 0|1] [-v] [-w ] [-nowait] [mdm file] [command file]\n";
    p.usageexit = "";
    p.templateheader = veq::programspec(veq::ProgramId::veq2).templateheader;
    p.pausesecs = 3;
    p.noresponse = kExitNoResponse;
    p.table = kExitTable;
    p.finishlisting = finishlisting;
    p.finishstate = finishstate;
    p.resetfiles = resetrun;
    p.jobfields = [] {
      return RunJobFields{&runfiles.mdmname, &runfiles.cmdname, &runfiles.cmdecho, &runfiles.templatename, nullptr,
                          &runfiles.buildjob};
    };
    p.closefiles = [] {
      closemdmfile(runfiles.mdmfile);
      if (runfiles.statefile && mi.mirun) std::fclose(runfiles.statefile);
      runfiles.statefile = nullptr;
    };
    p.takeoptions = takeoptions;
    p.readtemplate = [](const char* f) { readmdmtemplate(f); };
    p.choosejob = choosejob;
    p.runbuild = buildjob;
    p.runanalysis = analysisjob;
    return p;
  }();
  return e;
}

int runmain(int argc, char** argv) { return runprogram(programentry(), argc, argv); }

}  // namespace veq2
