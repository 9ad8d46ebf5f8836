// The outer EM iteration of a linear multilevel fit, shared by the programs: the sequence of one
// iteration (the program's step up to its log-likelihood, the convergence test, a pending Ctrl-C,
// the iteration limit, the program's update), the history of the last iterations, the console
// progress line, the closing lines of the listing ("The value of the log-likelihood function at
// iteration ...") and the moment the final results are shown. What differs between the programs
// (the unit passes, the extrapolation or scoring steps, the confirmation of a stop, the results
// themselves) comes in as the steps of a Program.
#pragma once
#include <functional>

namespace veq::em {

// The limit a run that goes on past its iteration limit gets.
constexpr int kRaisedLimit = 10000;

// The last five iterations and their log-likelihoods, newest first: the lines the listing shows
// before the final results when it skips the middle of a long run.
struct History {
  int t[5] = {0, 0, 0, 0, 0};
  double L[5] = {0, 0, 0, 0, 0};
  void push(int it, double loglik);
};

// Percentage change of the log-likelihood from Lprev to L; a change of less than 1e-10 (in size)
// counts as +1e-10, so that a flat likelihood reads as settled.
double pctchange(double L, double Lprev);
// True when a percentage change says the likelihood has settled: 0 <= pct <= stopmicro.
bool settled(double pct, double stopmicro);

// The answer to "continue past the iteration limit?": policy 1 yes, 2 asks at the console (end
// of input answers no), anything else no.
bool wantmore(int policy);
// Says on the console that the limit becomes kRaisedLimit and returns it.
int raiselimit();

// One block of a variance-component matrix for the extrapolation: d x d (column-major), its
// current iterate t (changed in place) and the two before it; only the diagonal when diag, and
// with skipzero only the elements whose previous iterate is not zero.
struct AitkenBlock {
  int d;
  double* t;
  const double* t1;
  const double* t0;
  bool diag;
  bool skipzero;
};
// Aitken extrapolation of the variance components from their last three iterates: the rate B is
// the mean of the ratios of successive changes (with *ratio, the ratio of sigma2, as one more
// term when it is not zero); for 0.01 < B <= 0.985 each element becomes
// t1 + (t - t1) / (1 - B). *ratio is set to B. 1 when the step was taken.
int aitken(double* ratio, const AitkenBlock* blocks, int nblocks);

// Why the iterations ended: the iteration limit, a settled (and confirmed) likelihood, or the
// user's answer to Ctrl-C.
enum class Stop { limit, converged, keyboard };

// State of the iterations, read and changed by the program's steps. stop and limit are the
// program's own flag and limit, which other parts of the program read.
struct Loop {
  Loop(int& stopflag, int& itlimit) : stop(stopflag), limit(itlimit) {}
  int& stop;        // nonzero: this iteration is the last
  int& limit;       // the iteration limit (the program may raise it)
  int t = 0;        // this iteration, from 1
  double L = 0.0;   // its log-likelihood, as the step returned it
  Stop why = Stop::limit;  // set by the step that sets stop
  bool closing = false;  // the listing has shown its closing lines (this or an earlier iteration)
  History hist;     // kept across runs of the loop on the same Loop (phases of one fit)
};

// What the program does in an iteration, and how it wants it shown.
struct Program {
  // Start of an iteration (may be empty).
  std::function<void(Loop&)> begin;
  // The iteration up to its log-likelihood, which it returns: extrapolation or scoring steps and
  // the unit passes; a step that lowers the likelihood is undone and the iteration redone here.
  std::function<double(Loop&)> iterate;
  // The convergence test (from the second iteration): may set stop or start a confirmation.
  std::function<void(Loop&)> converge;
  // The Ctrl-C dialogue, called when an interrupt asked to stop (askstopiter and what follows).
  std::function<void(Loop&)> askstop;
  // The iteration limit: may ask to go on and raise the limit, or stop (may be empty).
  std::function<void(Loop&)> atlimit;
  // The update of the variance components after the tests.
  std::function<void(Loop&)> update;
  // The results of the iteration, called when it is the last, the closing one, or in debug mode.
  std::function<void(Loop&)> results;

  bool macro = false;         // a macro-iteration run: its console line names the macro iteration
                              // and the listing shows every iteration's line
  int macroiter = 0;          // the macro iteration of the console line
  bool debug = false;         // results and a line after every iteration
  bool fulloutput = false;    // the closing and early lines are listed
  bool htmlbreak = false;     // an HTML listing gets a break after the closing dots
  bool flushconsole = false;  // the console line is flushed at once
  bool limitstops = false;    // reaching the limit stops before the results are shown
  bool macrolisting = true;   // with macro: the listing shows every iteration's line
};

// Runs the iterations t = 1, 2, ... while t <= loop.limit, after the one that sets loop.stop;
// returns why they ended. A pending signal ends the run in every iteration (checkinterrupt).
Stop iterate(Program& prog, Loop& loop);

}  // namespace veq::em
