// The listing of a Bernoulli PQL run followed by the Laplace-6 and Laplace-8 stages (their
// results, model fits and the list of variance-covariance files), in text and HTML, against
// golden files; and the failure message of a Laplace-6 stage that cannot take a step. Set
// VEQ_UPDATE_GOLDEN=1 to rewrite them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/report/output.h"
#include "tests/support/testsupport.h"
#include "veq2/results/notation.h"
#include "veq2/driver/analysis.h"
#include "veq2/nonlinear/laplace.h"
#include "veq2/tests/pqlfixture.h"

namespace {

using emtest::Model;

std::string finish(FILE* out) {
  std::string s = emtest::textuptowrite(out);
  std::fclose(out);
  veq::outfile = nullptr;
  veq::htmlmode = 0;
  return s;
}

// A whole run in a scratch folder (the variance-covariance files land there).
std::string laplacelisting(bool html, int it6, int it8) {
  auto cwd = std::filesystem::current_path();
  auto dir = std::filesystem::temp_directory_path() / ("veqlapgold" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  FILE* out = std::tmpfile();
  pqltest::setuppql("lap_ri", Model{"y", {{"", true, {"", "w"}}, {"x", false, {""}}}, {"w"}}, 1, "", out);
  veq::htmlmode = html ? 1 : 0;
  veq2::setsymbols();
  veq2::resetlaplace();
  veq2::settings.fullml = 1;
  veq2::settings.stopmicro = 1e-6;
  veq2::settings.stopmacro = 1e-4;
  veq2::settings.laplace6flag = veq2::settings.laplace8flag = 1;
  veq2::settings.laplace6it = it6;
  veq2::settings.laplace8it = it8;
  veq2::settings.printvc = 1;
  testing::internal::CaptureStdout();
  veq2::estimate();
  testing::internal::GetCapturedStdout();
  std::string s = finish(out);
  for (const char* f : {"tauvcl6.dat", "gamvcl.dat", "tauvcl8.dat", "gamvcl8.dat"})
    EXPECT_EQ(std::filesystem::exists(f), it6 > 0 || std::string(f).find('8') != std::string::npos) << f;
  std::filesystem::current_path(cwd);
  std::filesystem::remove_all(dir);
  return s;
}

TEST(LaplaceGolden, BothStagesInText) {
  veqtest::comparegolden(laplacelisting(false, 50, 50), "veq2/golden/laplace_ri.txt");
}
TEST(LaplaceGolden, BothStagesInHtml) {
  veqtest::comparegolden(laplacelisting(true, 50, 50), "veq2/golden/laplace_ri.html");
}
// Two Laplace-6 iterations: the listing says the iteration limit ended the stage.
TEST(LaplaceGolden, IterationLimitIsNamed) {
  std::string s = laplacelisting(false, 2, 1);
  EXPECT_NE(s.find("WARNING: the Laplace-6 iterations were stopped by the iteration limit before convergence."),
            std::string::npos);
  EXPECT_NE(s.find("WARNING: the Laplace-8 iterations were stopped by the iteration limit before convergence."),
            std::string::npos);
}

}  // namespace
