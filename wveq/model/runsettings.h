// Everything about the analysis that is not the model tree (RunSettings), with the defaults of a
// new model, the dropping of hypotheses and constraints when the fixed effects change, and the
// model counts.
#pragma once
#include <array>
#include <string>
#include <vector>

namespace wveq {

constexpr int kHypothesisSlots = 128;
constexpr int kResVarsPerList = 1024;

struct Hypothesis {
  std::vector<double> matrix;  // ngammas x ngammas, contrast k in row k; empty: no hypothesis
  int nrows = 0;
};

struct RunSettings {
  // Distribution of the outcome.
  int nonlin = 0;
  int nonlinsub = 0;
  int ncat = 0;
  int countvar = 0;
  // Iteration control.
  int numit = 100;
  int macroit = 100;
  int itstop = 0;
  double stopval = 1e-6;
  double stopmacro = 1e-4;
  int accel = 5;
  int fixtau = 3, fixtau2 = 3, fixtau3 = 3;
  int fishertype = 0;
  int deflection = 0;
  // Estimation.
  double fixsigma2 = 0;
  int mlf = 0;
  int diagonalize1 = 0, diagonalize2 = 0, diagonalize3 = 0;
  int laplace = 0, laplaceit = 50;
  int emlaplace = 0, emlaplaceit = 50;
  int agq = 0, agqit = 50, agqpoints = 5, agqderivlevel = 1;
  int dospatialcorrelation = 0;
  int heterol1var = 0;
  int loglinvars = 0;
  std::array<int, 64> lvrroles{};
  int lvr = 0;
  std::vector<int> constrain;  // empty: none
  int nconstraints = 0;
  std::vector<int> plausvals;
  int nplausvals = 0;
  int level1weight = 0, level2weight = 0, level3weight = 0, level4weight = 0;
  int varianceknown = 0;
  int r_e_model = 421;
  int skipunrestricted = 0;
  int popavit = 1;
  int forceuvlaplace = 0;
  // Hypothesis testing and output.
  int homvar = 0;
  double deviance = 0;
  int df = 0;
  std::array<Hypothesis, kHypothesisSlots> hypotheses;
  int glhcurrent = 0;
  int glhcolumn = 0;
  int fulloutput = 0;
  int printvarcov = 0;
  int lev1ols = 10;
  // Files.
  std::string title = "no title";
  int makegraph = 1;
  std::string graphgammas;
  std::string startvals;
  int resfiltype = 6;
  int resfil1 = 0, resfil2 = 0, resfil3 = 0, resfil4 = 0;
  std::array<std::string, 4> resfilname;
  // Per residual file (0..3) and level of variables (0..3) the mark of each variable.
  std::array<std::array<std::vector<unsigned char>, 4>, 4> resvars;
  int nmifiles = 0;
  // Lower equations per level-1 coefficient: ncat - 1 for a multinomial outcome, else 1.
  int neqs = 1;
};
extern RunSettings runsettings;

// Other document state that a new model resets with the settings.
struct DocState {
  int savestate = 0;  // 0 saved, 1 changed, 3 run the model shown from the temporary file
  int exploremode = 0;
  int explorelevel = 0;
  int scrollpos = 0;
  int outcomeindex = 0;
  int rawdatakind = 2;  // the raw-data kind of the Make-MDM dialogs (2 ASCII)
  int grouplevel = 0;   // the graph request's group level (1 with three or more level slots)
};
extern DocState docstate;

// Defaults of a new model (fulloutput is kept), exploratory mode off, the graph request and the
// dialogs' selections reset, hypotheses and constraints dropped.
void setdefaults();
// The extension of a residual file of type resfiltype (".dat", ".cmd", ".sas", ".sav", ".dta"; ""
// for any other type).
const char* residextension(int type);
// A residual-file name after its type changed from oldtype to newtype: a name that carries the
// old type's extension (or none, for a type without one) takes the new type's; any other name
// is the user's and stays.
std::string residnamefor(const std::string& name, int oldtype, int newtype);
// Drops every hypothesis test and the constraints; level 1 also the latent variable regression.
void freehypotheses(int level);
// The number of equality constraints in runsettings.constrain (groups 1, 2, ... below
// modelcounts.ngammas, counting stopped at the first empty group).
int countconstraints();

}  // namespace wveq
