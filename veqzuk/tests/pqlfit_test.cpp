// The non-linear fits against a PQL loop written in R on the same simulated records
// (tools/veqzuk/pqlfit.R): the fixed effects, sigma2, Tau, Omega and Delta of every macro
// iteration, the first being the linear fit of the raw outcome with sigma2 held at the variance
// its mean implies. The Bernoulli estimates agree to 1e-4 (in fact to 1e-6). The Poisson unit
// variance of macro iteration 2 lies on its boundary 0, which EM approaches only slowly: after the
// 20000 iterations it is still 4e-4, and the later estimates of that run agree to 5e-4.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "veqzuk/estimation/fitreports.h"
#include "veqzuk/model/estimstate.h"
#include "veqzuk/model/runstate.h"
#include "veqzuk/tests/vzfit.h"
#include "veqzuk/tests/vzunit.h"

namespace {

// The estimates at the end of each macro iteration (the fixed-effects table is written then).
std::vector<veqzuk::EstimationState> macros;

class PqlFit : public vzunit::VzTest {};

TEST_F(PqlFit, EveryMacroIterationMatchesTheRLoop) {
  const struct {
    const char* data;
    const char* ref;
    const char* kind;
    double tol;  // from macro iteration 2 on; the linear fit of macro iteration 1 agrees to 1e-4
  } cases[] = {{"pql_b.dat", "pql_b.ref", "BERNOULLI", 1e-4}, {"pql_p.dat", "pql_p.ref", "POISSON", 5e-4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    std::map<std::string, double> want;
    std::ifstream ex(std::string(VEQ_TEST_DATA) + "/veqzuk/" + c.ref);
    std::string name;
    double v;
    while (ex >> name >> v) want[name] = v;
    ASSERT_EQ(want.size(), 28u);
    macros.clear();
    veqzuk::fitreports.printoutcome = [](int, const int*, int, double, const double*, const double*) {
      macros.push_back(veqzuk::est);
    };
    const std::string cmd = std::string("NUMIT:20000\nSTOPMICRO:0.0000000001\nMACROIT:4\nSTOPMACRO:0.0000000001\nNONLIN:") +
                            c.kind +
                            "\nLEVEL1:Y=INTRCPT1+X1+RANDOM\nlevel2:INTRCPT1=INTRCPT2+SES+random\n"
                            "ROWCOL:INTRCPT2=THETA+RANDOMB+RANDOMC\nROWCOL:SES=THETA\nlevel2:X1=INTRCPT2\n"
                            "ROWCOL:INTRCPT2=THETA\n";
    const vzfit::FitRun run = vzfit::fit(vzfit::lineardata(-2e300, c.data), cmd);
    veqzuk::fitreports.printoutcome = nullptr;
    ASSERT_EQ(run.r.code, -1) << run.r.text << run.r.out;
    ASSERT_EQ(macros.size(), 4u);
    for (int m = 0; m < 4; ++m) {
      SCOPED_TRACE(m + 1);
      const veqzuk::EstimationState& e = macros[static_cast<size_t>(m)];
      const std::string k = "m" + std::to_string(m + 1) + "_";
      const std::map<std::string, double> got{{"g0", e.Gammas[0]}, {"g1", e.Gammas[1]}, {"g2", e.Gammas[2]},
                                              {"sigma2", e.Sigma2},  {"tau", e.Tau[0]},    {"omega", e.Omega[0]},
                                              {"delta", e.Delta[0]}};
      for (const auto& [n, g] : got) {
        const double w = want.at(k + n);
        EXPECT_NEAR(g, w, (m == 0 ? 1e-4 : c.tol) * std::max(1.0, std::fabs(w))) << n;
      }
    }
  }
}

}  // namespace
