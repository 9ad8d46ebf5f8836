// The three records that describe one analysis run of VEQ3: the run settings, the model index
// arrays and the counters of what the command file has settled. The command-file reader resets
// and fills them, the dialogue fills what is left open, the post-processing derives its tables
// from them; the engines and the report and result-file writers only read them.
#pragma once
#include <string>
#include <vector>

namespace veq3 {

// Marks a position of an index array that is not in use.
inline constexpr int kUnused = -99;
// Length of a candidate list behind a LEVEL2: or LEVEL3: line.
inline constexpr int kMaxCandidates = 12;
// Number of hypotheses GAMMA1: .. GAMMA128: can name.
inline constexpr int kMaxHypotheses = 128;

struct RunSettings {
  int numit = 0;            // iteration limit (micro iterations of a non-linear run)
  int itpolicy = 2;         // at the limit: 0 stop, 1 go on, 2 ask
  int macroit = 0;          // macro-iteration limit; non-zero makes the run non-linear
  double stopmicro = 1e-6;
  double stopmacro = 0.0001;
  int accel = 5;
  int fishertype = 2;       // 0 EM with acceleration only; 1, 2 the two Fisher-scoring variants
  int fixtau2 = 3;          // handling of an unacceptable tau(pi)
  int fixtau3 = 3;          // the same for tau(beta)
  int hetit = 0;
  int diagtaupi = 0;
  int diagtaubeta = 0;
  int taylor = 0;
  int popavit = 0;
  int uselaplace = 0;
  int laplaceit = 50;
  int agqit = 0;
  int agqpoints = 0;
  int agqderivlevel = 2;
  int nltype = 0;           // 0 normal, 1 Bernoulli/binomial, 2 Poisson, 3 multinomial/ordinal
  int ordinal = 0;
  int ncat = 0;
  int countvar = 0;         // level-1 index of the trials or exposure variable
  int hascountvar = 0;
  double fixsigma2 = 0.0;   // 0: sigma-squared is estimated
  double deviance = 0.0;    // missingval when not given (set by the reader's reset)
  int devdf = 0;
  int printvcv = 0;         // 0 none, 1 write, 2 append
  int fulloutput = 1;
  int debug = 0;
  std::string title;        // at most 63 characters
  std::string outname;
  std::string graphname;
  std::string startvalsname;
  std::string resfil1name, resfil2name, resfil3name;
  int resfiltype = 6;       // RawDataType code: 2 free, 3 SYSTAT, 5 SAS, 6 SPSS, 8 Stata
  int resfil1 = 0, resfil2 = 0, resfil3 = 0;
  int l1weight = 0, l2weight = 0, l3weight = 0;
  int precvar = 0;
  int lvr = 0;
  std::vector<int> lvrroles;  // per random level-2 coefficient: 0 ignore, 1 outcome, 2 predictor
  int plausvals = 0;
  std::vector<int> pvvars;
  int npvvars = 0;
  int pvfirst = 0;
  int pvindex = 0;
  int pvcurvar = 0;
  short hyprows[kMaxHypotheses] = {};
  std::vector<double> contrasts;  // ncontrasts rows of ngamma doubles, in the order read
  int ncontrasts = 0;
  std::vector<int> constraintcodes;  // per fixed effect: 0 free, equal codes constrained equal
  int ncongroups = 0;
  std::vector<double> esttaupi, esttaubeta;  // square, missingval = estimated
  std::vector<int> contaupi, contaubeta;     // per packed lower-triangle element
  int ntaupi = 0, ntaubeta = 0;
  int linecount = 0;
};

// The model: which variables enter at which level. Arrays addressed by equation set use a stride
// of P (level-1 arrays) or Q (level-2 arrays) per set; unused positions hold kUnused.
struct ModelIndexArrays {
  int P = 0;      // level-1 slots: n1 + 1, plus ncat - 2 thresholds in an ordinal run
  int W2 = 0;     // n2 + 1
  int W3 = 0;     // n3 + 1
  int Q = 0;      // (P - 1) * W2
  int nsets = 1;  // S: ncat - 1 in a multinomial run

  std::vector<int> l1sel;      // S x P: -1 outcome, 1 in the model, 0 not
  std::vector<int> l1cent;     // P: 0 none, 1 group mean, 2 grand mean
  std::vector<int> l1fixed;    // S x P, model order: 1 no random effect at level 2
  std::vector<int> l1resmark;  // P
  std::vector<int> l1delete;   // P: entry v-1 for variable v
  std::vector<int> l2pred;     // S x P x W2
  std::vector<int> l2cand;     // S x P x 12
  std::vector<int> l2cent;     // W2
  std::vector<int> l2fixed;    // S x Q, model order: 1 no random effect at level 3
  std::vector<int> l3pred;     // S x Q x W3
  std::vector<int> l3cand;     // S x Q x 12
  std::vector<int> l3cent;     // W3: 0 none, 2 grand mean
  std::vector<int> res1l2mark, res1l3mark;  // W2, W3
  std::vector<int> res2l2mark, res2l3mark;  // n2, n3
  std::vector<int> res3l3mark;              // n3
  int outcome = 0;
  int nointercept = 0;
  int ncoef1 = 0, nfixed1 = 0;
  int ncoef2 = 0, nfixed2 = 0;
  int ngamma = 0;

  int& sel(int set, int slot) { return l1sel[static_cast<size_t>(set) * P + slot]; }
  int& fixed1(int set, int coef) { return l1fixed[static_cast<size_t>(set) * P + coef]; }
  int& fixed2(int set, int coef) { return l2fixed[static_cast<size_t>(set) * Q + coef]; }
  int& pred2(int set, int coef, int pos) {
    return l2pred[(static_cast<size_t>(set) * P + coef) * W2 + pos];
  }
  int& cand2(int set, int coef, int pos) {
    return l2cand[(static_cast<size_t>(set) * P + coef) * kMaxCandidates + pos];
  }
  int& pred3(int set, int coef, int pos) {
    return l3pred[(static_cast<size_t>(set) * Q + coef) * W3 + pos];
  }
  int& cand3(int set, int coef, int pos) {
    return l3cand[(static_cast<size_t>(set) * Q + coef) * kMaxCandidates + pos];
  }
};

// What the command file has settled; the dialogue asks only where a counter is 0.
struct CmdSeen {
  int seenlevel1 = 0, seenlevel2 = 0, seenlevel3 = 0;
  int seenl1random = 0, seenl2random = 0;
  int seendeletion = 0;
  int seenl1weight = 0, seenl2weight = 0, seenl3weight = 0;
  int seenl2cand = 0, seenl3cand = 0;
  int seenl1intercept = 0, seenl2intercept = 0;
  int seenhetit = 0;
  int seennumit = 0;
  int seennonlin = 0;
  int seenoutput = 0, seentitle = 0;
  int seenfixsigma2 = 0;
  int seenhypoth = 0;
  int seengamma = 0;
  int seenconstrain = 0;
  int seenplausvals = 0, seenlvr = 0;
  int seenesttau2 = 0, seenesttau3 = 0, seencontau2 = 0, seencontau3 = 0;
  int seenagq = 0;
  int seenresfil1 = 1;  // the dialogue never asks for a level-1 residual file
  int seenresfil2 = 0, seenresfil3 = 0;
  int seengraph = 0;
};

extern RunSettings settings;
extern ModelIndexArrays model;
extern CmdSeen seen;

// Sizes the model arrays for n1, n2, n3 variables (nsets equation sets, ordinal thresholds
// extra level-1 slots) and fills them with kUnused and 0 as a fresh analysis pass expects.
void allocmodelarrays(int n1, int n2, int n3, int nsets = 1, int thresholds = 0);

// The settings as the reader sets them at its start. Fields the driver or the run initialisation
// own (nltype, ordinal, hascountvar, printvcv, the plausible-value fields, fulloutput,
// startvalsname) keep their values.
void resetrunsettings();

}  // namespace veq3
