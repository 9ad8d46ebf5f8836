// The outer EM iteration with a toy program: one parameter x whose EM update x <- x/2 + 1 has the
// fixed point 2, and the log-likelihood -1 - (x - 2)^2 at the start of each iteration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "common/em/emdriver.h"
#include "common/report/output.h"
#include "common/run/interrupt.h"
#include "tests/support/testsupport.h"

namespace {

using veq::em::Loop;

std::string line(int t) { return "The value of the log-likelihood function at iteration " + std::to_string(t) + " ="; }

std::string filetext(FILE* fp) {
  std::string s;
  std::rewind(fp);
  for (int c; (c = std::fgetc(fp)) != EOF;) s += static_cast<char>(c);
  return s;
}

struct Toy {
  double x = 0.0;
  double L = 0.0, Lprev = 0.0;
  double stopmicro = 1e-6;
  int policy = 0;
  int stop = 0;
  int limit = 100;
  std::vector<int> results;  // the iterations whose results were shown
  veq::em::Stop why = veq::em::Stop::limit;
  int asked = 0, updates = 0;
  // Called in the step of iteration t (to raise a signal or a Ctrl-C there).
  std::function<void(int)> during;

  veq::em::Program program() {
    veq::em::Program p;
    p.iterate = [this](Loop& l) {
      if (during) during(l.t);
      Lprev = L;
      L = -1.0 - (x - 2.0) * (x - 2.0);
      return L;
    };
    p.converge = [this](Loop& l) {
      if (veq::em::settled(veq::em::pctchange(L, Lprev), stopmicro) && l.t != l.limit) {
        l.stop = 1;
        l.why = veq::em::Stop::converged;
      }
    };
    p.askstop = [this](Loop& l) {
      ++asked;
      veq::stopasked = 0;
      l.stop = 1;
      l.why = veq::em::Stop::keyboard;
    };
    p.atlimit = [this](Loop& l) {
      if (l.t != l.limit || l.stop) return;
      if (veq::em::wantmore(policy) && l.limit < veq::em::kRaisedLimit) l.limit = veq::em::raiselimit();
      else l.stop = 1;
    };
    p.update = [this](Loop&) {
      ++updates;
      x = 0.5 * x + 1.0;
    };
    p.results = [this](Loop& l) { results.push_back(l.t); };
    p.fulloutput = true;
    return p;
  }

  // Runs the iterations with a temporary listing; returns the listing, console in *shown.
  std::string run(veq::em::Program p, std::string* shown = nullptr) {
    FILE* keep = veq::outfile;
    veq::outfile = std::tmpfile();
    Loop loop(stop, limit);
    testing::internal::CaptureStdout();
    why = veq::em::iterate(p, loop);
    std::string console = testing::internal::GetCapturedStdout();
    if (shown) *shown = console;
    std::string text = filetext(veq::outfile);
    std::fclose(veq::outfile);
    veq::outfile = keep;
    return text;
  }
};

TEST(EmDriver, ReachesTheFixedPointAndListsTheEnds) {
  Toy toy;
  std::string console;
  std::string text = toy.run(toy.program(), &console);
  ASSERT_TRUE(toy.stop);
  EXPECT_EQ(toy.why, veq::em::Stop::converged);
  const int last = static_cast<int>(toy.updates);
  ASSERT_GT(last, 10);
  ASSERT_LT(last, toy.limit);
  EXPECT_NEAR(toy.x, 2.0, 1e-3);
  // The results once, at the last iteration; the listing shows 1-5, the dots, then the last five.
  EXPECT_EQ(toy.results, std::vector<int>{last});
  for (int t = 1; t <= last; ++t) {
    const bool want = t <= 5 || t >= last - 4;
    EXPECT_EQ(text.find(line(t)) != std::string::npos, want) << t;
    EXPECT_NE(console.find(line(t)), std::string::npos) << t;
  }
  const std::string dots = std::string(51, ' ') + ".\n";
  EXPECT_NE(text.find(dots + dots + dots + line(last - 4)), std::string::npos);
  // The line of the last iteration follows its results.
  EXPECT_EQ(text.rfind(line(last)), text.rfind("The value"));
}

// The iteration limit: stop there (also when the question meets the end of input), or go on
// up to 10000 iterations and converge.
TEST(EmDriver, IterationLimit) {
  const struct {
    int policy;
    bool raised;
  } cases[] = {{0, false}, {1, true}, {2, false}};
  for (const auto& c : cases) {
    Toy toy;
    toy.limit = 5;
    toy.policy = c.policy;
    if (c.policy == 2) {
      ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
    }
    std::string console;
    std::string text = toy.run(toy.program(), &console);
    EXPECT_EQ(console.find("Setting number of iterations to 10000.\n\n") != std::string::npos, c.raised) << c.policy;
    EXPECT_TRUE(toy.stop);
    EXPECT_EQ(toy.why, c.raised ? veq::em::Stop::converged : veq::em::Stop::limit) << c.policy;
    if (c.raised) {
      EXPECT_EQ(toy.limit, veq::em::kRaisedLimit);
      EXPECT_GT(toy.updates, 5);
      EXPECT_NEAR(toy.x, 2.0, 1e-3);
    } else {
      EXPECT_EQ(toy.limit, 5) << c.policy;
      EXPECT_EQ(toy.updates, 5) << c.policy;
      EXPECT_EQ(toy.results, std::vector<int>{5}) << c.policy;
      EXPECT_NE(text.find(line(5)), std::string::npos) << c.policy;
    }
  }
}

// A program that stops at its limit before the results (limitstops) shows them there without
// an atlimit step of its own.
TEST(EmDriver, LimitStopsBeforeTheResults) {
  Toy toy;
  toy.limit = 3;
  veq::em::Program p = toy.program();
  p.atlimit = nullptr;
  p.limitstops = true;
  toy.run(p);
  EXPECT_TRUE(toy.stop);
  EXPECT_EQ(toy.why, veq::em::Stop::limit);
  EXPECT_EQ(toy.results, std::vector<int>{3});
}

// A pending termination request ends the run in the iteration where it arrives, before its update.
TEST(EmDriver, PendingSignalEndsTheRun) {
  Toy toy;
  toy.during = [](int t) {
    if (t == 3) veq::pendingsignal = SIGTERM;
  };
  std::string console;
  EXPECT_EQ(veqtest::fatalcode([&] { toy.run(toy.program(), &console); }), 100);
  std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_EQ(toy.updates, 2);
  EXPECT_NE(shown.find("Program interrupted by termination request"), std::string::npos);
  EXPECT_EQ(veq::pendingsignal, 0);
  if (veq::outfile) std::fclose(veq::outfile);
  veq::outfile = nullptr;
}

// A Ctrl-C asks the program's question in that iteration; a stop there shows the results.
TEST(EmDriver, StopAskedGoesToTheProgram) {
  Toy toy;
  toy.during = [](int t) {
    if (t == 3) veq::stopasked = 1;
  };
  toy.run(toy.program());
  EXPECT_EQ(toy.asked, 1);
  EXPECT_EQ(toy.why, veq::em::Stop::keyboard);
  EXPECT_EQ(toy.updates, 3);
  EXPECT_EQ(toy.results, std::vector<int>{3});
}

// Debug mode shows the results and the line of every iteration; a macro run lists every line
// and names the macro iteration on the console.
TEST(EmDriver, DebugAndMacroRunsShowEveryIteration) {
  for (bool debug : {false, true}) {
    Toy toy;
    veq::em::Program p = toy.program();
    p.debug = debug;
    p.macro = !debug;
    p.macroiter = 4;
    std::string console;
    std::string text = toy.run(p, &console);
    const int last = toy.updates;
    for (int t = 1; t <= last; ++t) EXPECT_NE(text.find(line(t)), std::string::npos) << debug << " " << t;
    if (debug) {
      EXPECT_EQ(static_cast<int>(toy.results.size()), last);
    } else {
      EXPECT_EQ(toy.results, std::vector<int>{last});
      EXPECT_NE(console.find("For macro 4/micro iteration 1, the log-likelihood is = "), std::string::npos);
    }
  }
}

TEST(EmDriver, PercentageChange) {
  EXPECT_DOUBLE_EQ(veq::em::pctchange(-99.0, -100.0), 1.0);
  EXPECT_EQ(veq::em::pctchange(-100.0, -100.0), 1.0e-10);    // flat reads as settled
  EXPECT_EQ(veq::em::pctchange(-100.0 - 1e-14, -100.0), 1.0e-10);
  EXPECT_LT(veq::em::pctchange(-101.0, -100.0), 0.0);
  EXPECT_TRUE(veq::em::settled(1.0e-10, 1e-6));
  EXPECT_FALSE(veq::em::settled(-1.0, 1e-6));
  EXPECT_FALSE(veq::em::settled(1.0e-5, 1e-6));
}

// Aitken extrapolation of iterates 1, 1.5, 1.75 (rate 1/2) reaches the limit 2; rates outside
// (0.01, 0.985] are refused; a diagonal block moves only its diagonal, skipzero leaves an element
// whose last iterate is zero.
TEST(EmDriver, AitkenExtrapolation) {
  const struct {
    double t0, t1, t, ratio;
    int taken;
    double want;
  } cases[] = {
      {1.0, 1.5, 1.75, 0.0, 1, 2.0},    // rate 0.5
      {1.0, 1.5, 1.75, 0.5, 1, 2.0},    // sigma2 at the same rate
      {1.0, 2.0, 3.0, 0.0, 0, 3.0},     // rate 1: no limit
      {1.0, 1.5, 1.5, 0.0, 0, 1.5},     // rate 0: settled
      {1.0, 1.0, 1.0, 0.0, 0, 1.0},     // 0/0: not a number
  };
  for (const auto& c : cases) {
    double t = c.t, r = c.ratio;
    const veq::em::AitkenBlock b{1, &t, &c.t1, &c.t0, false, false};
    EXPECT_EQ(veq::em::aitken(&r, &b, 1), c.taken) << c.t;
    EXPECT_DOUBLE_EQ(t, c.want) << c.t;
  }
  // 2 x 2: diagonal only, and skipzero with a zero off-diagonal.
  for (bool diag : {true, false}) {
    double T[4] = {1.75, 0.3, 0.3, 1.75};
    const double T1[4] = {1.5, diag ? 0.2 : 0.0, diag ? 0.2 : 0.0, 1.5}, T0[4] = {1.0, 0.1, 0.1, 1.0};
    double r = 0.0;
    const veq::em::AitkenBlock b{2, T, T1, T0, diag, true};
    EXPECT_EQ(veq::em::aitken(&r, &b, 1), 1);
    EXPECT_DOUBLE_EQ(r, 0.5);
    EXPECT_DOUBLE_EQ(T[0], 2.0);
    EXPECT_DOUBLE_EQ(T[3], 2.0);
    EXPECT_EQ(T[1], 0.3);
    EXPECT_EQ(T[2], 0.3);
  }
}

}  // namespace
