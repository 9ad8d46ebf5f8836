// Command-file writer: the model and settings of the run, in the syntax readcmdfile accepts,
// so that the run can be repeated (newcmd.veq) or the next plausible-value pass read.
#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "common/cmdfile/cmdwrite.h"
#include "common/run/fatal.h"
#include "common/io/outfiles.h"
#include "common/io/names.h"
#include "common/report/strfmt.h"
#include "common/report/output.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "veq2/cmdfile/cmdfile.h"
#include "veq2/model/family.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/model/mdmstate.h"

namespace veq2 {

namespace {

using veq::CmdKey;
constexpr veq::ProgramId kProgram = veq::ProgramId::veq2;

// Callers print the value directly after this text and add no separator of their own, except that
// the EM-Laplace line puts its order and a colon after the keyword.
const char* word(CmdKey key) { return veq::cmdword(kProgram, key); }

// The checked lookup throws on a slot outside the table; a negative slot such as -99 becomes a
// huge index in the cast and throws too.
std::string l1name(int v) { return veq::leftnamestr(varnames.l1names.at(static_cast<size_t>(v))); }
std::string l2name(int v) { return veq::leftnamestr(varnames.l2names.at(static_cast<size_t>(v))); }

// The nonlinear test comes first, so a run that is both nonlinear and has hetl1var set gets the
// nonlinear lines. The flag matters here only for naming the trials variable.
void iterationblock(FILE* fp, int flag) {
  const RunSettings& s = settings;
  auto macroblock = [&] {
    veq::writemacrolines(fp, kProgram, s.stopmicro, s.stopmacro, s.macroit, s.microit, s.numitpolicy);
  };
  if (flags.pqlmodel || flags.catmodel) {
    macroblock();
    std::fputs(word(CmdKey::nonlin), fp);
    if (flags.nonlinkind == 1) std::fputs(flags.trialsflag ? "BINOMIAL" : "BERNOULLI", fp);
    else if (flags.nonlinkind == 2) std::fputs("POISSON", fp);
    else if (flags.nonlinkind == 3) {
      // The category count follows the type: catkind 1 with 4 categories gives ORDINAL,4.
      std::fputs(flags.catkind == 0 ? "MULTINOMIAL" : flags.catkind == 1 ? "ORDINAL" : "QORVA", fp);
      std::fprintf(fp, ",%ld", static_cast<long>(flags.ncategories));
    }
    if (flag == 1 && flags.trialsflag) std::fprintf(fp, ",%s", l1name(flags.trialsvar).c_str());
    std::fputs("\n", fp);
    if (outcomefamily().kind == veq::FamilyKind::bernoulli && s.laplace6flag)
      std::fprintf(fp, "%sy,%d\n", word(CmdKey::laplace6), s.laplace6it);
    // Zero points means no line. The iteration limit goes before the points: a limit of 50 with 10
    // points gives y,50,10.
    if (s.agqpoints)
      veq::writekeyline(fp, veq::cmdkeyline(veq::cmdentry(kProgram, CmdKey::agq), "", veq::CmdCase::lower).c_str(),
                        veq::strfmt("y,%d,%d", s.agqmaxit, s.agqpoints));
    // An EM-Laplace order other than 2 is named in the keyword, so that the run repeats it.
    if (s.emlaplaceorder == 2) std::fprintf(fp, "%sy,%d\n", word(CmdKey::laplace), s.emlaplaceit);
    else if (s.emlaplaceorder) std::fprintf(fp, "%s%d:Y,%d\n", word(CmdKey::emlaplace), s.emlaplaceorder, s.emlaplaceit);
    if (s.taylor) {
      std::fprintf(fp, "%s%d", word(CmdKey::taylor), s.taylor);
      // A taylorn of 6 is left out: order 3 prints 3 when taylorn is 6, but 3,8 when it is 8.
      if (s.taylorn != 6) std::fprintf(fp, ",%d", s.taylorn);
      std::fputs("\n", fp);
    }
  } else if (flags.hetl1var) {
    macroblock();
    veq::writekeyline(fp, kProgram, CmdKey::nonlin, "n");
  } else {
    veq::writelinearlines(fp, kProgram, s.microit, s.stopmicro, s.numitpolicy);
  }
}

void modellines(FILE* fp, const std::string& path, int flag) {
  const bool withcentring = !(flags.pqlmodel || flags.catmodel) || flag == 1;
  // A multinomial outcome has one set of equations per category but one, so 4 categories give 3
  // sets; other models have a single set.
  const int nsets = flags.catmodel && outcomefamily().kind == veq::FamilyKind::multinomial ? flags.ncategories - 1 : 1;
  const int n1p = mc.n1p;
  const int n2p = mc.n2p;
  for (int set = 0; set < nsets; ++set) {
    // The level-1 arrays hold the sets end to end, n1p slots each: with n1p 5, set 2 starts at 10.
    const size_t off = static_cast<size_t>(set) * n1p;
    if (flags.pqlmodel && flag == 0) std::fprintf(fp, "%sZ=", word(CmdKey::level1));
    else {
      std::string oname = path == veq::pvcmdname ? l1name(mia.outcome) : veq::leftnamestr(mia.outcomename);
      std::fprintf(fp, "%s%s=", word(CmdKey::level1), oname.c_str());
    }
    for (int v = 0; v < n1p; ++v) {
      int sel = mia.l1sel[off + v];
      // Codes 1 and 3 both put the variable in the level-1 equation, but only code 1 gets a
      // level-2 equation in the loop further down.
      if (sel != 1 && sel != 3) continue;
      std::fputs(l1name(v).c_str(), fp);
      if (withcentring) {
        if (mia.l1centre[off + v] == 1) std::fputs(",1", fp);
        else if (mia.l1centre[off + v] == 2) std::fputs(",2", fp);
      }
      // Each term leaves a plus behind it, which the closing RANDOM needs: two terms A and B give
      // A+B+RANDOM.
      std::fputs("+", fp);
    }
    std::fputs("RANDOM\n", fp);
    // Counts the level-2 equations, not the variables. With selections 1, 3, 1 the variables 0 and
    // 2 use rows 0 and 1, so q must advance once for every variable coded 1, on both paths through
    // the loop.
    int q = 0;
    for (int v = 0; v < n1p; ++v) {
      if (mia.l1sel[off + v] != 1) continue;
      // Rows of a set start at its offset even if the set before used fewer: with n1p 5, set 1 and
      // q 2 give row 7.
      const size_t r = off + q;
      std::fprintf(fp, "%s%s=", word(CmdKey::level2), l1name(v).c_str());
      const size_t row = r * n2p;
      // -99 ends a row, so one in first place means no level-2 predictors. The equation is then
      // RANDOM alone, without the slash and its list.
      if (mia.l2map[row] == -99) {
        std::fputs("RANDOM\n", fp);
        ++q;
        continue;
      }
      // The n2p bound stops a full row, which has no -99, from running into the next one.
      for (int k = 0; k < n2p && mia.l2map[row + k] != -99; ++k) {
        int l2 = mia.l2map[row + k];
        if (k > 0) std::fputs("+", fp);
        std::fputs(l2name(l2).c_str(), fp);
        // Centring is looked up by level-2 variable, not by equation, and only code 2 is written,
        // while level 1 writes both 1 and 2.
        if (withcentring && mia.l2centre[l2] == 2) std::fputs(",2", fp);
      }
      if (mia.fixedcoef[r] != 1) std::fputs("+RANDOM", fp);
      std::fputs("/", fp);
      // Up to 12 further names per row follow the slash, ended by -99; row 7 starts at 84. The
      // slash is written even when there are none.
      for (int k = 0; k < 12 && mia.l2extra[r * 12 + k] != -99; ++k) {
        if (k > 0) std::fputs(",", fp);
        std::fputs(l2name(mia.l2extra[r * 12 + k]).c_str(), fp);
      }
      std::fputs("\n", fp);
      ++q;
    }
  }
}

// The names of the first n slots, separated by commas.
std::string namelist(const std::vector<int>& slots, int n, bool level1) {
  // A negative count must become zero before the cast, or it would turn into a huge length. The
  // span is unchecked, so n must not exceed the number of slots.
  return veq::joinnames(std::span(slots.data(), static_cast<size_t>(n > 0 ? n : 0)), level1 ? l1name : l2name);
}

}  // namespace

// Writes the command file that repeats the run: flag 1 the model as specified (trials
// variable, centring, contrasts as read), flag 0 the model as it stands in this run.
void writecmdfile(const std::string& path, int flag) {
  FILE* fp = veq::openoutput(path, "w+");
  const RunSettings& s = settings;
  veq::writecmdheader(fp, runfiles.datasource);
  iterationblock(fp, flag);
  modellines(fp, path, flag);
  // Index 0 stands for no variable here and in the next two lines.
  veq::writekeyline(fp, kProgram, CmdKey::level1weight, s.lev1weightvar ? l1name(s.lev1weightvar) : "NONE");
  veq::writekeyline(fp, kProgram, CmdKey::level2weight, s.lev2weightvar ? l2name(s.lev2weightvar) : "NONE");
  veq::writekeyline(fp, kProgram, CmdKey::varianceknown, s.vknownvar ? l1name(s.vknownvar) : "NONE");
  if (!mdmflags.deletenow) {
    std::vector<int> deleted;
    // Variables are counted from 1 but the deletion codes from 0, so variable 3 reads entry 2.
    for (int v = 1; v <= counts.n1; ++v)
      if (mia.l1delbasis[v - 1] >= 2) deleted.push_back(v);
    veq::writenamesline(fp, kProgram, CmdKey::level1deletion, veq::joinnames(deleted, l1name));
  }
  if (mdmflags.spatialflag && s.dospatial) veq::writeynline(fp, kProgram, CmdKey::dospatial, true);
  if (s.resfil1 || s.resfil2) veq::writeresfiltypeline(fp, kProgram, s.resfiltype);
  veq::writeresfillines(fp, kProgram, 1, s.resfil1, {namelist(mia.l1use, mc.nl1res, true), namelist(mia.l2use, mc.nl2use, false)},
                        s.resfil1name);
  veq::writeresfillines(fp, kProgram, 2, s.resfil2, {namelist(mia.l2resuse, mc.nl2res, false)}, s.resfil2name);
  if (flags.hetl1var && flag == 1) {
    veq::writekeyline(fp, kProgram, CmdKey::heterol1var, namelist(flags.hetl1vars, flags.nhetl1vars, true));
  }
  if (s.mvhypoth) {
    // With 6 gammas and 2 dropped, a row is 6 wide for flag 1 and 8 wide for flag 0.
    const int width = flag == 1 ? mc.ngammas : mc.ngammas + cons.ndropped;
    const std::vector<double>& rows = flag == 1 ? s.contrasts : (s.contrastsfull.empty() ? s.contrasts : s.contrastsfull);
    size_t r = 0;
    // The first zero count ends the hypotheses. The row index r runs on across them: counts 2 and
    // 1 put rows 0 and 1 under number 1 and row 2 under number 2.
    for (int k = 0; k < 128 && s.ncontrasts[k] != 0; ++k)
      for (int c = 0; c < s.ncontrasts[k]; ++c, ++r) {
        std::vector<double> row(static_cast<size_t>(width > 0 ? width : 0), 0.0);
        for (int g = 0; g < width; ++g) {
          const size_t at = r * static_cast<size_t>(width) + g;
          // Coefficients past the end of the stored contrasts stay zero.
          if (at < rows.size()) row[g] = rows[at];
        }
        veq::writegammaline(fp, kProgram, k + 1, row);
      }
  }
  // This is the counterpart of the named list above; the two conditions exclude each other, so the
  // keyword is never written twice.
  if (!flags.hetl1var) veq::writekeyline(fp, kProgram, CmdKey::heterol1var, "n");
  if (s.printvc) veq::writekeyline(fp, kProgram, CmdKey::printvarcov, s.printvc == 2 ? "A" : "Y");
  veq::writekeyline(fp, kProgram, CmdKey::accel, std::to_string(s.accel));
  if (pv.pvrun) {
    veq::writekeyline(fp, kProgram, CmdKey::plausvals, namelist(pv.pvvars, pv.pvcount, true));
  }
  // Clamped at both ends because first() requires a count within the vector: 3 random effects with
  // 2 stored roles give 2.
  const int nroles = std::max(0, std::min(mc.nrandom, static_cast<int>(s.lvrroles.size())));
  veq::writelvrline(fp, kProgram, CmdKey::lvr, s.lvrflag, std::span(s.lvrroles).first(static_cast<size_t>(nroles)));
  veq::writekeyline(fp, kProgram, CmdKey::lev1ols, std::to_string(s.lev1ols));
  veq::writekeyline(fp, kProgram, CmdKey::mlf, s.fullml ? "y" : "n");
  // Written as n whatever the settings hold.
  veq::writekeyline(fp, kProgram, CmdKey::hypoth, "n");
  if (s.homvartest) veq::writekeyline(fp, kProgram, CmdKey::homvar, "y");
  veq::writefixsigma2line(fp, kProgram, s.fixsigma2);
  if (s.deviance > veq::missingval) veq::writedeviancelines(fp, kProgram, s.deviance, s.devdf);
  veq::writekeyline(fp, kProgram, CmdKey::fixtau, std::to_string(s.fixtaucode));
  if (s.debuglevel) veq::writekeyline(fp, kProgram, CmdKey::debug, std::to_string(s.debuglevel));
  if (s.diagtau) veq::writeynline(fp, kProgram, CmdKey::diagonalizetau, true);
  // Without dropped gammas the code list is empty and the call below passes true instead.
  // Otherwise the count follows the same width rule as the contrasts, cut to the codes stored.
  const int ncodes = cons.ndropped ? std::max(0, std::min(flag == 1 ? mc.ngammas : mc.ngammas + cons.ndropped,
                                                             static_cast<int>(cons.constraincode.size())))
                                    : 0;
  veq::writeconstrainline(fp, kProgram, !cons.ndropped, std::span(cons.constraincode).first(static_cast<size_t>(ncodes)));
  if (s.graphgammas) veq::writekeyline(fp, kProgram, CmdKey::graphgammas, s.graphname);
  veq::writekeyline(fp, kProgram, CmdKey::output, veq::outname);
  veq::writeynline(fp, kProgram, CmdKey::fulloutput, s.fulloutput);
  veq::writekeyline(fp, kProgram, CmdKey::title, s.title);
  if (!s.startvalsname.empty()) veq::writekeyline(fp, kProgram, CmdKey::startvals, s.startvalsname);
  veq::closeoutput(fp);
}

}  // namespace veq2
