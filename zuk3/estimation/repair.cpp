#include "zuk3/estimation/repair.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/em/fixtau.h"
#include "common/run/prompt.h"
#include "zuk3/estimation/fitreports.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/model/runstate.h"

namespace zuk3 {

namespace {

// A number typed at a prompt: true with *v set, false for an empty answer; asks again otherwise.
bool asknumber(const char* prompt, double* v) {
  for (int tries = 0; tries < 10; ++tries) {
    std::string line;
    if (!veq::askline(prompt, line)) return false;
    if (line.find_first_not_of(" \t") == std::string::npos) return false;
    char* end = nullptr;
    const double x = std::strtod(line.c_str(), &end);
    if (end != line.c_str()) {
      *v = x;
      return true;
    }
  }
  return false;
}

void askgammasandsigma2() {
  if (veq::askyesno("Do you want to change the gammas?")) {
    for (size_t k = 0; k < est.Gammas.size(); ++k) {
      const std::string coef = k < labels.fixed[0].size() ? labels.fixed[0][k] : std::string();
      const std::string term = k < labels.fixed[1].size() ? labels.fixed[1][k] : std::string();
      if (coef.find_first_not_of(' ') != std::string::npos) std::printf(" For %s\n", coef.c_str());
      std::printf("The current value of %s is %lf\n", term.c_str(), est.Gammas[k]);
      asknumber("Reset gamma to (hit return to leave unchanged) ", &est.Gammas[k]);
    }
  }
  std::printf("Sigma(0)_squared = %lf\n", est.Sigma2);
  if (veq::askyesno("Would you like to change it? ")) {
    std::string line;
    if (veq::askline("Enter new value for sigma ", line) && line.find_first_not_of(" \t") != std::string::npos) {
      est.Sigma2 = std::atof(line.c_str());
      std::printf("New sigma(0)_squared = %lf\n", est.Sigma2);
    }
  }
}

}  // namespace

void fixtau(int code, int order, double* matrix, const double* source, int kind) {
  static const char* const kLabels[] = {"Tau(0)", "Delta1(0)", "Delta2(0)"};
  const std::string label = kLabels[kind >= 1 && kind <= 3 ? kind - 1 : 0];
  veq::FixTauText text;
  text.consolelabel = "\n " + label + "\n";
  text.elementname = label;
  text.unablename = label + "\n";
  text.quitmessage = "fix(tau/delta) set to 4, so no correction to tau made. Unable to continue.\n";
  text.computefail = "Unable to compute " + label + "\n";
  text.diagonal = (kind == 1 ? options.diagonalizetau : kind == 2 ? options.diagonalizedelta1 : options.diagonalizedelta2) != 0;
  text.show = [kind, order](const double* m) {
    if (fitreports.printnewtau) fitreports.printnewtau(kind, 0, 1, order, m);
  };
  text.askgammas = askgammasandsigma2;
  veq::fixtau(code, order, matrix, source, text);
}

}  // namespace zuk3
