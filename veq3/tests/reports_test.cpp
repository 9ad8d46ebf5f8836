// The report tables of VEQ3 on their edge cases, text and HTML (golden files): tau(beta) wider
// than six columns, one-by-one matrices, standard errors and degrees of freedom that allow no
// test, p-values below 0.001, approximate degrees of freedom, variance components with too few
// degrees of freedom or a chi-square below them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/report/output.h"
#include "tests/support/testsupport.h"
#include "veq3/model/notation.h"
#include "veq3/model/estimstate.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"
#include "veq3/results/reports.h"

namespace {

using namespace veq3;

std::string capture(int html, void (*body)()) {
  resetrunstate();
  resetestimation();
  std::FILE* lis = std::tmpfile();
  veq::outfile = lis;
  veq::htmlmode = html;
  setsymbols();
  labels = ResultLabels{};
  labels.outcome = "MATHACH";
  for (int i = 0; i < 7; ++i) {
    labels.piname.push_back(i == 0 ? "INTRCPT1" : "SES");
    labels.pinum.push_back(i);
    labels.beta1.push_back(i < 4 ? "INTRCPT1" : "SES");
    labels.beta2.push_back(i % 2 ? "SIZE" : "INTRCPT2");
    labels.betap.push_back(i < 4 ? 0 : 1);
    labels.betaq.push_back(i % 4);
  }
  terms.hasintercept = 1;
  terms.rand1 = {0, 1};
  body();
  std::fflush(lis);
  std::string text(static_cast<size_t>(std::ftell(lis)), '\0');
  std::rewind(lis);
  if (!text.empty() && std::fread(text.data(), 1, text.size(), lis) != text.size()) text.clear();
  std::fclose(lis);
  veq::outfile = nullptr;
  return text;
}

void body() {
  std::vector<double> tb(49, 0.0);
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j) tb[i + j * 7] = i == j ? 1.0 + i : 0.1;
  printnewtau(0, 1, 7, tb.data());
  printtaupi(1, 0, 1, tb.data());
  printtaucorr(1, 1, tb.data());
  std::vector<double> tp = {2.0, 0.5, 0.5, 1.0};
  printtaupi(0, 0, 2, tp.data());
  printtaucorr(1, 2, tp.data());
  std::vector<double> rel = {0.812, 0.3};
  printreliab(2, rel.data(), 1);
  // Fixed effects: a zero variance, one degree of freedom, a tiny p-value, a flagged df.
  labels.gl1 = {"INTRCPT1, P0", "", "", ""};
  labels.gl2 = {"INTRCPT2, B00", "", "SIZE, B01", ""};
  labels.gl3 = {"INTRCPT3, G000", "SECTOR, G001", "INTRCPT3, G010", "SECTOR, G011"};
  std::vector<double> V = {0.0, 0, 0, 0, 0, 0.04, 0, 0, 0, 0, 0.0001, 0, 0, 0, 0, 0.25};
  std::vector<double> g = {12.5, 1.2, 2.5, 0.1};
  std::vector<int> df = {40, 1, 300, 38, 0, 0, 0, 1};
  nrecords = 7185;
  printoutcome(4, df.data(), 1, V.data(), g.data(), 4, 1.0);
  printoutcome(4, df.data(), 3, V.data(), g.data(), 4, 1.0);
  // Variance components: enough df, too few df, chi-square below df; then level 3.
  std::vector<double> chi = {1500.2, 20.0};
  std::vector<int> na = {1, 160}, nb = {0, 0};
  settings.fixsigma2 = 0.0;
  printvarcomp(1, 2, 160, 1, na.data(), nb.data(), tp.data(), chi.data(), 36.7);
  std::vector<int> na3 = {2, 1};
  std::vector<double> chi3 = {5.0, 88.0};
  std::vector<double> tb2 = {0.5, 0.0, 0.0, 0.2};
  printvarcomp(2, 2, 30, 1, na3.data(), nb.data(), tb2.data(), chi3.data(), 36.7);
  settings.deviance = 46000.0;
  settings.devdf = 8;
  printmodelfit(-22950.0, 10);
}

TEST(Veq3Reports, EdgeCasesText) { veqtest::comparegolden(capture(0, body), "veq3/golden/reports_edges.lis"); }
TEST(Veq3Reports, EdgeCasesHtml) { veqtest::comparegolden(capture(1, body), "veq3/golden/reports_edges.html"); }

TEST(Veq3Reports, OneByOneCorrelationsWriteNothing) {
  EXPECT_EQ(capture(0, [] {
              std::vector<double> t = {1.0};
              printtaucorr(2, 1, t.data());
            }),
            "");
}

}  // namespace
