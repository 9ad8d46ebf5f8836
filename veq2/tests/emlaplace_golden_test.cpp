// The listing of a PQL run followed by the EM-Laplace stage (its last iteration's report with the
// sixth-order Laplace standard errors, the model fit and the list of variance-covariance files)
// in text and HTML, and the stage's variance-covariance files, against golden files. Set
// VEQ_UPDATE_GOLDEN=1 to rewrite them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/report/output.h"
#include "tests/support/testsupport.h"
#include "veq2/results/notation.h"
#include "veq2/driver/analysis.h"
#include "veq2/nonlinear/emlaplace.h"
#include "veq2/tests/pqlfixture.h"

namespace {

using emtest::Model;

std::string finish(FILE* out) {
  long end = std::ftell(out);
  std::fflush(out);
  std::rewind(out);
  std::string s(static_cast<size_t>(end), '\0');
  s.resize(std::fread(s.data(), 1, s.size(), out));
  std::fclose(out);
  veq::outfile = nullptr;
  veq::htmlmode = 0;
  return s;
}

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Golden {
  std::string listing, tau, gamma;
};

// A whole run in a scratch folder (the variance-covariance files land there). The iteration
// counters live for the process: they are put at 1 so that the report does not depend on the
// tests that ran before.
Golden emlisting(const char* csv, int kind, int order, bool html) {
  auto cwd = std::filesystem::current_path();
  auto dir = std::filesystem::temp_directory_path() / ("veqemlgold" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  FILE* out = std::tmpfile();
  pqltest::setuppql(csv, Model{"y", {{"", true, {"", "w"}}, {"x", false, {""}}}, {"w"}}, kind, kind == 2 ? "n" : "",
                    out);
  veq::htmlmode = html ? 1 : 0;
  veq2::setsymbols();
  veq2::emlapiter = veq2::emlapuviter = 1;
  veq2::settings.fullml = 1;
  veq2::settings.stopmicro = 1e-6;
  veq2::settings.stopmacro = 1e-4;
  veq2::settings.emlaplaceorder = order;
  veq2::settings.emlaplaceit = 500;
  veq2::settings.printvc = 1;
  testing::internal::CaptureStdout();
  veq2::estimate();
  testing::internal::GetCapturedStdout();
  Golden g;
  g.listing = finish(out);
  g.tau = slurp("tauvcl.dat");
  g.gamma = slurp("gamvceml.dat");
  std::filesystem::current_path(cwd);
  std::filesystem::remove_all(dir);
  return g;
}

TEST(EmLaplaceGolden, BernoulliOrderTwoInTextWithItsFiles) {
  Golden g = emlisting("lap_ri", 1, 2, false);
  veqtest::comparegolden(g.listing, "veq2/golden/emlaplace_bern2.txt");
  veqtest::comparegolden(g.tau, "veq2/golden/emlaplace_bern2_tauvcl.dat");
  veqtest::comparegolden(g.gamma, "veq2/golden/emlaplace_bern2_gamvceml.dat");
}

TEST(EmLaplaceGolden, PoissonOrderSixInHtml) {
  veqtest::comparegolden(emlisting("eml_pois", 2, 6, true).listing, "veq2/golden/emlaplace_pois6.html");
}

}  // namespace
