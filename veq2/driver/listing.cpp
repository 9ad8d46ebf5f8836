// Opening of the output listing (text or HTML), the run header and the echo of the run's
// settings.
#include <strings.h>

#include <cstdio>
#include <string>

#include "common/base/programs.h"
#include "common/cmdfile/cmdkeys.h"
#include "common/run/fatal.h"
#include "common/report/crossspec.h"
#include "common/report/htmltable.h"
#include "common/io/listingname.h"
#include "common/io/names.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/run/prompt.h"
#include "common/run/runheader.h"
#include "common/run/scratch.h"
#include "veq2/model/family.h"
#include "veq2/driver/listing.h"
#include "veq2/model/modelspec.h"
#include "veq2/results/notation.h"
#include "veq2/model/runstate.h"
#include "veq2/model/mdmstate.h"

namespace veq2 {

using veq::outfile;
using veq::outnewline;

namespace {

// Decides what the listing is called, opens it and writes the run header and the block of settings
// above the results. Control starts in openlisting, which settles the name, opens the file,
// derives the HTML mode from that name and then calls echospecification, so the mode must be set
// before anything formatted is written. The text is built from shared state filled earlier
// (settings, flags, counts, varnames, mia) and goes to the shared outfile. In a plausible-value or
// imputation series each pass gets a numbered name, and runfiles carries the base name between
// passes.
bool pqlmodel() { return flags.pqlmodel != 0; }
bool catmodel() { return flags.catmodel != 0; }
bool vkmdm() { return flags.vknownmdm || mdmflags.vknownmdm; }

// Both Poisson kinds share one word, because the exposure variable does not change the
// distribution's name. A family without its own case falls to the default text.
const char* distribution() {
  switch (outcomefamily().kind) {
    case veq::FamilyKind::bernoulli: return "Bernoulli";
    case veq::FamilyKind::binomial: return "Binomial";
    case veq::FamilyKind::poisson:
    case veq::FamilyKind::poissonexposure: return "Poisson";
    case veq::FamilyKind::multinomial: return "Multinomial";
    case veq::FamilyKind::ordinal: return "Ordinal";
    default: return "QORVA special";
  }
}

// Builds one row per weight kind and then prints the same three rows either as fixed-width text or
// as table cells. A slot of 0 means the weight is not in use, and its row then says no and shows
// no variable name.
void weightingtable() {
  FILE* fp = outfile;
  const RunSettings& s = settings;
  struct Row {
    const char* label;
    int slot;
    const veq::VarName13* name;
    bool normalized;
  };
  // Index 0 and an index past the name table both give the blank name, so the rows can be built
  // before anyone tests whether a weight was chosen.
  auto l1 = [](int v) { return v > 0 && v < static_cast<int>(varnames.l1names.size()) ? &varnames.l1names[v] : &veq::blankname; };
  auto l2 = [](int v) { return v > 0 && v < static_cast<int>(varnames.l2names.size()) ? &varnames.l2names[v] : &veq::blankname; };
  const Row rows[3] = {{"Level 1", s.lev1weightvar, l1(s.lev1weightvar), true},
                       {"Level 2", s.lev2weightvar, l2(s.lev2weightvar), true},
                       {"Precision", s.vknownvar, l1(s.vknownvar), false}};
  veq::weightinghead();
  if (!veq::htmlmode) {
    const char* starts[3] = {" Level 1       ", " Level 2       ", " Precision     "};
    for (int i = 0; i < 3; ++i) {
      std::fputs(starts[i], fp);
      if (!rows[i].slot) {
        std::fputs(" no       \n", fp);
        continue;
      }
      // The %8.8s pads short names and cuts long ones to eight characters, which keeps the next
      // column aligned.
      std::fprintf(fp, "yes       %8.8s", rows[i].name->c);
      std::fputs(rows[i].normalized ? "        yes\n" : "         no\n", fp);
    }
    return;
  }
  const char* body = veq::kRow;
  for (int i = 0; i < 3; ++i) {
    // Row breaks are written between rows, not before the first one. The first cells therefore
    // rely on weightinghead having left a row open, and the closing tags after the loop end the
    // last row, the body and the table.
    if (i > 0) std::fprintf(fp, "</tr>\n<tr>");
    std::fprintf(fp, "<td align=left %s>%s</td>", body, rows[i].label);
    if (rows[i].slot) {
      std::fprintf(fp, "<td align=center %s>yes</td>", body);
      std::fprintf(fp, "<td align=right %s>%s</td>", body, rows[i].name->c);
      std::fprintf(fp, "<td align=center %s>yes</td>", body);
    } else {
      std::fprintf(fp, "<td align=center %s>no</td>", body);
      std::fprintf(fp, "<td align=right %s>&nbsp;</td>", body);
      std::fprintf(fp, "<td align=center %s>&nbsp;</td>", body);
    }
  }
  std::fprintf(fp, "</tr></tbody></table>");
}

}  // namespace

// Outside a series the name comes back unchanged. In a series it is split into a base and an HTML
// flag, and the number of the pass is put in by numberedlistingname.
std::string listingname(const std::string& name) {
  const bool series = pv.pvrun || mi.mirun;
  if (!series) return name;
  const bool firstpass = mi.mirun || pv.pvfirst;
  // Pass numbers shown to the user start at 1, so index 0 gives 1. The plausible-value index takes
  // precedence if both kinds of run are flagged.
  const int k = pv.pvrun ? pv.pvindex + 1 : mi.miindex + 1;
  // A later plausible-value pass keeps the stored base and ignores its argument, because
  // openlisting has put the numbered name back into veq::outname. With a first name run.html and
  // the extension .html, the base is run.
  if (firstpass) {
    std::string ext = veq::listingextension(name);
    std::string base = name;
    // The base name ends where the extension's text first occurs.
    if (!ext.empty()) base = name.substr(0, name.find(ext));
    runfiles.outbase = base;
    runfiles.serieshtml = veq::ishtmlname(name);
  }
  return veq::numberedlistingname(runfiles.outbase, runfiles.serieshtml, k);
}

int htmlname(const std::string& name) { return veq::ishtmlname(name); }

// Reads the model and run state and prints it without changing either, so it must run after the
// dialogue and the command file have filled them. Titles and file names pass through htmltext
// because their text is not fixed here.
void echospecification() {
  FILE* fp = outfile;
  const RunSettings& s = settings;
  const bool html = veq::htmlmode != 0;
  // These three kinds of model iterate on two levels. The flag adds the word micro to the
  // iteration limit here and brings in the macro limit further down.
  const bool macro = pqlmodel() || catmodel() || flags.hetl1var;
  std::fputs(html ? "<h2>Specifications for this " : " Specifications for this ", fp);
  if (pqlmodel()) {
    // A fixsigma2 of exactly 0 stands for a level-1 variance that is left free. The dialogue
    // stores 1.0 when over-dispersion is declined, and the word is then left out.
    if (s.fixsigma2 == 0.0) std::fputs("Overdispersed ", fp);
    std::fputs(distribution(), fp);
    std::fputs(" ", fp);
  } else if (catmodel()) {
    std::fputs(distribution(), fp);
    std::fputs(" ", fp);
  }
  std::fprintf(fp, "%s run", veq::programspec(veq::ProgramId::veq2).name);
  std::fputs(html ? "</h2>" : "\n\n\n", fp);
  std::fprintf(fp, "  Problem Title: %s", veq::htmltext(s.title).c_str());
  outnewline(fp);
  outnewline(fp);
  std::fprintf(fp, "  The data source for this run  = %s", veq::htmltext(runfiles.datasource).c_str());
  outnewline(fp);
  std::fprintf(fp, "  The command file for this run = %s", veq::htmltext(runfiles.cmdecho).c_str());
  outnewline(fp);
  std::fprintf(fp, "  Output file name              = %s", veq::htmltext(veq::outname).c_str());
  outnewline(fp);
  if (!vkmdm()) {
    std::fprintf(fp, "  The maximum number of level-1 units = %d", static_cast<int>(counts.N));
    outnewline(fp);
  }
  std::fprintf(fp, "  The maximum number of level-2 units = %d", static_cast<int>(counts.J));
  outnewline(fp);
  std::fputs("  The maximum number of ", fp);
  if (macro) std::fputs("micro ", fp);
  std::fprintf(fp, "iterations = %d", s.microit);
  outnewline(fp);
  if (catmodel()) std::fprintf(fp, "  Number of categories = %ld", static_cast<long>(flags.ncategories));
  outnewline(fp);
  std::fputs("  Method of estimation: ", fp);
  std::fputs(s.fullml ? "full" : "restricted", fp);
  if (pqlmodel()) {
    // A multi-category model is reported as PQL even if a quadrature or Laplace setting is
    // present. For the other non-linear models either setting changes the wording to maximum
    // likelihood, followed by the approximation used.
    if (catmodel() || (!s.agqpoints && !s.emlaplaceorder)) {
      std::fputs(" PQL", fp);
    } else {
      std::fputs(" maximum likelihood", fp);
      if (s.emlaplaceorder) std::fputs(" via EM-Laplace 2", fp);
      if (s.agqpoints) std::fputs(" via adaptive Gaussian quadrature", fp);
    }
  } else {
    std::fputs(catmodel() ? " PQL" : " maximum likelihood", fp);
  }
  outnewline(fp);
  if (s.dospatial) {
    std::fputs("Spatial dependence will be done.  ", fp);
    if (s.spatcorrtype == 1) std::fputs("(Spatcorr type: u-known)", fp);
    outnewline(fp);
  }
  if (pv.pvrun) {
    std::fputs("\n  This is part of a plausible value analysis using the following variables:", fp);
    outnewline(fp);
    for (int v : pv.pvvars) {
      std::fprintf(fp, "    %8.8s", varnames.l1names.at(static_cast<size_t>(v)).c);
      outnewline(fp);
    }
    outnewline(fp);
  }
  if (mi.mirun) {
    outnewline(fp);
    std::fputs("  This is part of a multiple imputation analysis", fp);
    outnewline(fp);
  }
  if (macro) {
    std::fprintf(fp, "  Maximum number of macro iterations = %ld", static_cast<long>(s.macroit));
    outnewline(fp);
    if (s.agqpoints) {
      std::fprintf(fp, "  Number of adaptive Gaussian quadrature points = %d", s.agqpoints);
      outnewline(fp);
    }
    // The dialogue sets popavit to 1 for the types that have this stage, so a limit of 1 is not
    // reported and 2 or more is.
    if (s.popavit > 1) {
      std::fprintf(fp, "  Maximum number of population average iterations = %ld", static_cast<long>(s.popavit));
      outnewline(fp);
    }
    if (pqlmodel() || catmodel()) {
      outnewline(fp);
      std::fprintf(fp, "  Distribution at Level-1: %s", distribution());
      outnewline(fp);
      if (s.taylor) {
        std::fprintf(fp, "Taylor series at order %d selected", s.taylor);
        outnewline(fp);
      }
    } else {
      std::fputs("  Heterogeneous sigma_squared specified", fp);
      outnewline(fp);
    }
  }
  // The v-known note takes the place of the weighting table, so a v-known run does not print the
  // table even when a weight slot is set.
  if (vkmdm()) std::fputs("  Note: this is a v-known analysis\n", fp);
  else if (s.lev1weightvar || s.lev2weightvar || s.vknownvar) weightingtable();
  outnewline(fp);
  std::fputs("  The outcome variable is ", fp);
  // The plausible values are outcomes when the current one is the model's outcome (selection -1);
  // in a series of predictors, or before the first is placed, the outcome is the ordinary one.
  const int pvc = pv.pvcurrent;
  // The range test on pvc comes before l1sel is read, since && stops at the first false operand.
  // Index 0 is excluded because it is not a variable slot.
  const bool pvoutcome = pv.pvrun && !pv.pvpredictors && pvc > 0 && pvc < static_cast<int>(mia.l1sel.size()) &&
                         mia.l1sel[static_cast<size_t>(pvc)] == -1;
  if (pvoutcome)
    std::fprintf(fp, " %s", veq::leftnamestr(varnames.l1names.at(static_cast<size_t>(pvc))).c_str());
  else
    std::fprintf(fp, "%s", veq::leftnamestr(mia.outcomename).c_str());
  outnewline(fp);
}

void asklistingname() {
  // The flag is set once a name has been read, so a second call keeps the name already in
  // veq::outname and asks nothing.
  if (given.hadoutput) return;
  std::printf(" Enter name of output file: ");
  std::string name;
  veq::BatchQuestion b(!runfiles.cmdname.empty(), veq::cmdword(veq::ProgramId::veq2, veq::CmdKey::output));
  if (!veq::readconsoleline(name)) veq::noproperresponse();
  veq::outname = name;
  given.hadoutput = 1;
}

// The order matters: the series number must be in the name before the file checks and the open,
// and the HTML mode must be known before the prologue and the header. A console listing goes to
// stdout and skips numbering and the file checks.
void openlisting() {
  asklistingname();
  if (veq::listingisconsole()) {
    outfile = stdout;
  } else {
    if (pv.pvrun || mi.mirun) veq::outname = listingname(veq::outname);
    // A name given at the console is checked here; one from the command file was checked already.
    veq::refusesamefile(veq::outname, runfiles.mdmname);
    veq::refusesamefile(veq::outname, runfiles.cmdname);
    // Both modes empty an existing file. The one used in a series, w+, also lets the listing be
    // read back through the same handle.
    outfile = veq::openoutput(veq::outname, pv.pvrun || mi.mirun ? "w+" : "w");
  }
  veq::htmlmode = htmlname(veq::outname);
  if (veq::htmlmode)
    veq::writehtmlprologue(outfile);
  setsymbols();
  veq::writerunheader();
  outnewline(outfile);
  echospecification();
}

}  // namespace veq2
