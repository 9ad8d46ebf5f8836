// Defaults of the run settings, restored before every command-file read.
#include "common/run/runinit.h"
#include "veq2/model/modelspec.h"

namespace veq2 {

// Fields are reset one by one, so a setting not named here, such as title, printvc or fulloutput,
// keeps its value from one read to the next. A new setting that must not carry over needs its own
// line.
void resetrunsettings() {
  mc.ngammas = 0;
  const int hadextra = given.hadextra;
  const int hadlev1ols = given.hadlev1ols;
  const int hadheterol1var = given.hadheterol1var;
  given = CmdGiven{};
  given.hadextra = hadextra;
  given.hadlev1ols = hadlev1ols;
  given.hadheterol1var = hadheterol1var;

  RunSettings& s = settings;
  s.auxmaxit = 50;
  s.laplace6it = 50;
  s.laplace8it = 50;
  s.contrasts.clear();
  s.contrastsfull.clear();
  s.contrastsset = 0;
  flags.trialsvar = 0;
  s.spatcorrtype = 2;
  cons.nconstrained = 0;
  cons.constraincode.clear();
  s.forceuvlaplace = 0;
  s.resfil1name.clear();
  s.resfil2name.clear();
  const size_t rows = static_cast<size_t>(mc.n1p);
  // Only equation set 0 is cleared: with n1p 3 and n2p 2 these are entries 0 to 5, and later sets
  // start at 6. The size test keeps the loop inside an array that is still empty or shorter.
  for (size_t i = 0; i < rows * mc.n2p && i < mia.l2map.size(); ++i) mia.l2map[i] = -99;
  for (size_t i = 0; i < rows * 12 && i < mia.l2extra.size(); ++i) mia.l2extra[i] = -99;
  s.fixsigma2 = 0.0;
  s.stopmicro = 1.0e-6;
  s.stopmacro = 1.0e-4;
  for (short& n : s.ncontrasts) n = 0;
  s.deviance = veq::missingval;
  s.numitpolicy = 2;
  s.agqderivlevel = 2;
  s.resfiltype = 6;
  s.taylorn = 6;
  s.accel = 5;
  s.microit = 0;
  s.debuglevel = 0;
  s.fixtaucode = 3;
  s.devdf = 0;
  s.lev1ols = 0;
  flags.nonlinkind = 0;
  s.homvartest = 0;
  s.mvhypoth = 0;
  s.lvrflag = 0;
  s.startvalsname.clear();
  s.laplace6flag = 0;
  s.laplace8flag = 0;
  s.emlaplaceorder = 0;
  s.emlaplaceit = 0;
  s.dospatial = 0;
  s.agqpoints = 0;
  s.agqmaxit = 0;
  s.resfil1 = 0;
  s.resfil2 = 0;
  flags.nointercept1 = 0;
  s.macroit = 0;
  s.popavit = 0;
  s.fullml = 0;
  s.taylor = 0;
  flags.catkind = 0;
  flags.ncategories = 0;
  flags.catmodel = 0;
  s.graphgammas = 0;
  s.graphname.clear();
  s.lev1weightvar = 0;
  s.lev2weightvar = 0;
  s.vknownvar = 0;
  s.diagtau = 0;
  // The variance predictors of a heterogeneous sigma2 model survive into the next pass only
  // while that model is on.
  if (!flags.hetl1var) {
    flags.nhetl1vars = 0;
    flags.hetl1vars.clear();
    given.hadheterol1var = 0;
  } else {
    given.hadheterol1var = 1;
  }
  // Marks these keywords as given although none has been read. This has to come last, because the
  // branch above may just have set hadheterol1var to 0.
  if (flags.vknownmdm) {
    given.hadrandom = 1;
    given.hadconstrain = 1;
    given.hadnonlin = 1;
    given.hadplausvals = 1;
    given.hadlvr = 1;
    given.hadheterol1var = 1;
    given.hadresfil1 = 1;
    given.hadnobase = 1;
    given.hadhomvar = 1;
  }
}

}  // namespace veq2
