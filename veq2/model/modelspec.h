// The model of a run and every run setting: filled by the command-file parser and the dialogue,
// read by the engines, report routines and result-file writers.
#pragma once
#include <string>
#include <vector>

#include "common/io/names.h"

namespace veq2 {

using veq::VarName13;

// Derived counts of the model.
struct ModelCounts {
  int n1p = 0;       // level-1 slots: n1+1 (+ thresholds of an ordinal model)
  int n2p = 0;       // level-2 slots: n2+1
  int neqsets = 1;   // equation sets (ncategories-1 for a multinomial model)
  int ncoef = 0;     // level-1 coefficients per equation set
  int ngammas = 0;   // fixed effects
  int nrandom = 0;   // coefficients with a random effect
  int nl1res = 0;
  int nl2res = 0;
  int nl2use = 0;
};

// Per-coefficient and per-slot index arrays; each repeated neqsets times (set k at offset k
// times the array's length). Index q: a coefficient's position; index v: a name-list slot.
struct ModelIndexArrays {
  std::vector<int> l1sel;       // n1p: -1 outcome, 1 term, 0 unused
  std::vector<int> l1centre;    // n1p: 0 none, 1 group mean, 2 grand mean
  std::vector<int> l1use;       // n1p
  std::vector<int> fixedcoef;   // n1p: per coefficient, 1 fixed, 0 random
  std::vector<int> l1delbasis;  // n1p: entry v-1 for slot v; 2 when in the deletion set
  std::vector<int> l2resuse;    // n2p
  std::vector<int> l2use;       // n2p
  std::vector<int> nl2terms;    // n1p: terms of coefficient q's level-2 equation
  std::vector<int> nl2extra;    // n1p
  std::vector<int> coefcat;     // n1p: multinomial category set per coefficient
  std::vector<int> l2map;       // n1p x n2p: row q holds level-2 slots, -99 unused
  std::vector<int> l2extra;     // n1p x 12: -99 unused
  std::vector<int> l2centre;    // n2p: 0 none, 2 grand mean
  std::vector<int> l2mult;      // n2p per set: multinomial design
  int outcome = 0;
  VarName13 outcomename{};
  std::vector<VarName13> coefnames;        // ncoef x neqsets
  std::vector<std::string> gammacodes;     // per gamma, "%1.1d%1.1d"
  std::vector<std::string> gammalabel1;    // per gamma: coefficient part
  std::vector<std::string> gammalabel2;    // per gamma: predictor part
  std::vector<VarName13> gammapair1;       // per gamma: coefficient name
  std::vector<VarName13> gammapair2;       // per gamma: level-2 predictor name
  // l2map(q, k) of equation set 0
  int& map(int q, int k, int n2p) { return l2map[static_cast<size_t>(q) * n2p + k]; }
};

struct ConstraintMatrix {
  std::vector<int> constraincode;    // per gamma: 0 free, k>0 group k
  std::vector<double> constraintmat; // ngammas x ngammas, column-major
  int ndropped = 0;
  int nconstrained = 0;
};

struct ModelFlags {
  int nonlinkind = 0;   // 0 linear; 1 Bernoulli/binomial; 2 Poisson; 3 multinomial/ordinal
  int catkind = 0;      // 0 multinomial, 1 ordinal, 2 QORVA
  int ncategories = 0;
  int trialsflag = 0;
  int trialsvar = 0;
  int pqlmodel = 0;
  int catmodel = 0;
  int nonlinsetup = 0;
  int hetl1var = 0;
  int hetl1setup = 0;
  std::vector<int> hetl1vars;
  int nhetl1vars = 0;
  int nointercept1 = 0;
  int vknownmdm = 0;
  int hetl1stop = 0;
  std::vector<VarName13> catnames;   // outcome categories of a multinomial or ordinal model
  std::vector<double> hetl1work;     // (nhetl1vars+2) x (nhetl1vars+1): level-1 variance model
};

struct RunSettings {
  int microit = 0;
  int macroit = 0;
  int numitpolicy = 2;      // 2 ask, 1 continue, 0 stop
  double stopmicro = 1.0e-6;
  double stopmacro = 1.0e-4;
  int accel = 5;
  int fullml = 0;
  double fixsigma2 = 0.0;
  int fixtaucode = 3;
  int lev1ols = 0;
  int laplace6flag = 0, laplace6it = 50;
  int laplace8flag = 0, laplace8it = 50;
  int auxmaxit = 50;
  int emlaplaceorder = 0, emlaplaceit = 0;
  int forceuvlaplace = 0;
  int agqpoints = 0, agqmaxit = 0;
  int agqderivlevel = 2;
  int dospatial = 0, spatcorrtype = 2;
  int lev1weightvar = 0, lev2weightvar = 0;
  int vknownvar = 0;
  int lvrflag = 0;
  std::vector<int> lvrroles;
  int printvc = 0;
  int diagtau = 0;
  int fulloutput = 1;
  int popavit = 0;
  int graphgammas = 0;
  std::string graphname;
  std::string startvalsname;
  int taylor = 0, taylorn = 6;
  double deviance = -1.0e36;
  int devdf = 0;
  int homvartest = 0;
  int mvhypoth = 0, contrastsset = 0;
  std::vector<double> contrasts;     // ngammas values per contrast, contrast after contrast
  short ncontrasts[128] = {};        // contrasts of each hypothesis
  int resfiltype = 6;                // 2 free, 3 SYSTAT, 5 SAS, 6 SPSS, 8 Stata
  int resfil1 = 0, resfil2 = 0;
  std::string resfil1name, resfil2name;
  std::string title;                 // at most 63 characters
  int debuglevel = 0;
  int rawdatatype = 0;               // raw-data kind of the run (set 0 by initrun)
  int spatmacroit = 0;               // macro-iteration limit of the spatial engines
  std::vector<double> contrastsfull; // contrasts over all gammas, kept for the command-file writer
  int recweightvar = 0;              // level-1 slot whose value weights each record (0 none)
};

struct CmdGiven {
  int hadlevel1 = 0, hadlevel2 = 0, hadrandom = 0, hadl1weight = 0, hadl2weight = 0;
  int hadextra = 0, hadnobase = 0, hadnumit = 0, hadoutput = 0, hadtitle = 0;
  int hadlev1ols = 0, hadfixsigma2 = 0, hadhypoth = 0, hadgamma = 0, hadconstrain = 0;
  int hadresfil1 = 0, hadresfil2 = 0, hadnonlin = 0, hadplausvals = 0, hadlvr = 0;
  int hadheterol1var = 0, hadl1deletion = 0, hadagq = 0, hadhomvar = 0;
};

extern ModelCounts mc;
extern ModelIndexArrays mia;
extern ConstraintMatrix cons;
extern ModelFlags flags;
extern RunSettings settings;
extern CmdGiven given;

// Resets every record to its state at program entry.
void resetmodelspec();

// Resets the run settings, model flags and keyword flags as every command-file read does:
// defaults of the settings, CmdGiven flags (but hadextra, hadlev1ols, hadheterol1var), no
// constraints or contrasts, and every l2map and l2extra place of equation set 0 unused (-99).
void resetrunsettings();

// Default residual-file names by resfiltype, where no name was given.
void setresfilnames();

}  // namespace veq2
