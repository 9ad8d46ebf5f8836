#include "veq2/estimation/startvals.h"

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "common/matcheck.h"
#include "common/outfiles.h"
#include "common/output.h"
#include "common/prompt.h"
#include "veq2/model/modelspec.h"
#include "veq2/estimation/estimstate.h"
#include "veq2/results/reporttables.h"

namespace veq2 {

using veq::fatalexit;

namespace {

// The file being read and its line count, for the messages about a bad line.
const std::string* svname = nullptr;
int svline = 0;

[[noreturn]] void badstartvalue(const char* what) {
  std::printf("Unusable %s on line %d of %s\n", what, svline, svname ? svname->c_str() : "");
  std::printf("\nPlease check your starting value file!\n");
  fatalexit(100);
}

// One line without its line end, carriage return and trailing blanks; false at end of file.
bool readline(FILE* fp, std::string& line) {
  char buf[16384];
  if (!std::fgets(buf, sizeof buf, fp)) return false;
  ++svline;
  line = buf;
  // A line that does not fit the buffer would be read as two lines.
  if (line.size() == sizeof buf - 1 && line.back() != '\n' && !std::feof(fp)) {
    std::fclose(fp);
    std::printf("Line %d of %s is longer than %zu characters\n", svline, svname ? svname->c_str() : "",
                sizeof buf - 2);
    fatalexit(100);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return true;
}

bool header(const std::string& line, const char* word) {
  return strncasecmp(line.c_str(), word, std::strlen(word)) == 0;
}

[[noreturn]] void openfailed(const std::string& name, const char* how) {
  std::perror("");
  std::printf("Unable to open %s for ", name.c_str());
  std::printf("%s", how);
  fatalexit(100);
}

// T acceptable: positive determinant, no impossible correlation, positive definite.
bool acceptable(int f, const double* T, double* Tinv, double* work) {
  if (veq::syminvdet(f, T, Tinv, work, f, f) != 0) return false;
  return veq::badcovmat(f, f, T, nullptr) == 0;
}

void offdiagzero(int f, double* T) {
  for (int c = 0; c < f; ++c)
    for (int r = 0; r < f; ++r)
      if (r != c) T[r + c * f] = 0.0;
}

}  // namespace

void readstartvals(int notau) {
  const std::string& name = settings.startvalsname;
  FILE* fp = std::fopen(name.c_str(), "r");
  if (!fp) openfailed(name, "reading\n");
  svname = &name;
  svline = 0;
  std::string line;
  int f = est.f, F = est.F;
  if (!readline(fp, line) || !header(line, "#SIGMA2")) {
    std::fclose(fp);
    std::printf("sigma2 value must be preceded with a line #SIGMA2\n");
    fatalexit(100);
  }
  readline(fp, line);
  est.sigma2 = std::atof(line.c_str());
  // sigma2 is a variance: a value that is not a positive number cannot start the iterations.
  if (!std::isfinite(est.sigma2) || est.sigma2 <= 0.0) {
    std::fclose(fp);
    badstartvalue("sigma2");
  }
  if (!notau) {
    if (!readline(fp, line) || !header(line, "#TAU")) {
      std::fclose(fp);
      std::printf("Tau values must be preceded with a line #TAU\n");
      fatalexit(100);
    }
    for (int i = 0; i < f; ++i) {
      if (!readline(fp, line)) line.clear();
      const char* p = line.c_str();
      for (int j = 0; j <= i; ++j) {
        while (*p == ' ' || *p == '\t') ++p;
        double x = 0.0;
        if (*p) {
          x = std::atof(p);
          while (*p && *p != ' ') ++p;
        }
        if (!std::isfinite(x)) {
          std::fclose(fp);
          badstartvalue("tau value");
        }
        est.T[i + j * f] = x;
        est.T[j + i * f] = x;
      }
    }
  }
  if (!readline(fp, line) || !header(line, "#GAMMA")) {
    std::fclose(fp);
    std::printf("gamma values must be preceded with a line #GAMMA\n");
    fatalexit(100);
  }
  for (int i = 0; i < F; ++i) {
    if (!readline(fp, line)) {
      std::fclose(fp);
      std::printf("There are not enough lines in the starting value file: %s\nThere should be %d lines after the #GAMMA line.\n",
                  name.c_str(), F);
      fatalexit(100);
    }
    est.gamma[i] = std::atof(line.c_str());
    if (!std::isfinite(est.gamma[i])) {
      std::fclose(fp);
      badstartvalue("gamma");
    }
  }
  std::fclose(fp);
}

void writestartvals(int notau) {
  const std::string& name = settings.startvalsname;
  FILE* fp = veq::openoutput(name, "w");
  int f = est.f;
  std::fprintf(fp, "#SIGMA2\n%12.5lf\n", est.sigma2);
  if (!notau && f > 0) {
    std::fprintf(fp, "#TAU\n");
    for (int i = 0; i < f; ++i) {
      for (int j = 0; j <= i; ++j) std::fprintf(fp, "%13.5lf ", est.T[i + j * f]);
      std::fprintf(fp, "\n");
    }
  }
  std::fprintf(fp, "#GAMMA\n");
  for (int i = 0; i < est.F; ++i) std::fprintf(fp, "%13.6lf\n", est.gamma[i]);
  veq::closeoutput(fp);
}

void fixtau(double* Tinv, double* work, int f, double* T, const double* Tref) {
  int m = settings.fixtaucode;
  auto finish = [&]() {
    if (settings.fulloutput && veq::outfile) printnewtau(f, 1, 1, 1, 0, T);
  };
  auto ask = [&]() -> int {
    for (int tries = 0; tries < veq::kMaxAnswers; ++tries) {
      std::printf("Do you wish to:\n   Set all off diagonal elements to 0?  Enter 1.\n   Manually reset values?               "
                  "Enter 2.\n   Automatic fixup?                     Enter 3.\n   Quit?                                "
                  "Enter 4.\n   Your choice = ");
      std::printf(" ");
      std::string line;
      if (!veq::readconsoleline(line)) continue;
      int c = std::atoi(line.c_str());
      if (c >= 1 && c <= 4) return c;
    }
    veq::noproperresponse();
  };
  int choice = m;
  if (m != 1 && m != 3 && m != 4) {
    if (!veq::listingisconsole()) std::printf("\n Tau(0)\n");
    for (int i = 0; i < f; ++i) {
      std::printf(" %.9s ", veq::leftnamestr(mia.coefnames.size() > static_cast<size_t>(est.randcoef[i])
                                                  ? mia.coefnames[est.randcoef[i]]
                                                  : veq::blankname)
                                .c_str());
      for (int j = 0; j < f; ++j) std::printf("%12.5lf ", T[i + j * f]);
      std::printf("\n");
    }
    std::printf("\n");
    choice = ask();
  }
  for (;;) {
    if (choice == 1) {
      offdiagzero(f, T);
      if (acceptable(f, T, Tinv, work)) break;
      choice = ask();
      continue;
    }
    if (choice == 2) {
      for (;;) {
        for (int i = 0; i < f; ++i)
          for (int j = 0; j <= i; ++j) {
            std::printf("The current value of Tau(%d,%d) is %lf\n", i, j, T[i + j * f]);
            for (int tries = 0;; ++tries) {
              if (tries >= veq::kMaxAnswers) veq::noproperresponse();
              std::printf("Reset Tau(%d,%d) to (hit return to leave unchanged) ", i, j);
              std::string line;
              if (!veq::readconsoleline(line)) continue;
              if (line.empty()) break;
              char* end = nullptr;
              double x = std::strtod(line.c_str(), &end);
              if (end == line.c_str()) continue;
              T[i + j * f] = x;
              T[j + i * f] = x;
              break;
            }
          }
        if (acceptable(f, T, Tinv, work)) break;
        std::printf("Entered tau is not acceptable. Try again.\n");
      }
      if (!flags.vknownmdm) {
        std::printf("Sigma(0)_squared = %lf\n", est.sigma2);
        if (veq::askyesno("Would you like to change it? ")) {
          std::printf("Enter new value for sigma ");
          std::string line;
          if (veq::readconsoleline(line) && !line.empty()) {
            est.sigma2 = std::atof(line.c_str());
            std::printf("New sigma(0)_squared = %lf\n", est.sigma2);
          }
        }
      }
      break;
    }
    if (choice == 3) {
      if (settings.macroit != 0) {
        offdiagzero(f, T);
        for (int i = 0; i < f; ++i) T[i + i * f] = std::fabs(T[i + i * f]);
      }
      bool negdiag = false;
      for (int i = 0; i < f; ++i)
        if (T[i + i * f] < 0.0) negdiag = true;
      if (negdiag)
        for (int i = 0; i < f; ++i)
          if (T[i + i * f] <= 0.0) T[i + i * f] = 0.2 * Tref[i + i * f];
      for (int round = 0; round < 50 && veq::badcorr(f, T, f); ++round)
        for (int i = 0; i < f; ++i)
          for (int j = 0; j < i; ++j)
            if (std::fabs(T[i + j * f]) / std::sqrt(std::fabs(T[i + i * f] * T[j + j * f])) >= 1.0) {
              T[i + j * f] *= 0.7;
              T[j + i * f] *= 0.7;
            }
      if (settings.diagtau) offdiagzero(f, T);
      if (!acceptable(f, T, Tinv, work) && f > 0) {
        for (int c = 0; c < f; ++c)
          for (int r = 0; r < f; ++r) T[r + c * f] = r == c ? 0.2 * Tref[r + c * f] : 0.0;
        if (settings.diagtau) offdiagzero(f, T);
      }
      if (!acceptable(f, T, Tinv, work)) {
        std::printf("Unable to compute Tau(0)\n");
        if (veq::outfile) printnewtau(f, 0, 1, 1, 0, T);
        if (!settings.startvalsname.empty()) std::printf("\nPlease check your starting value file!\n");
        fatalexit(100);
      }
      break;
    }
    // choice 4
    if (veq::outfile) std::fprintf(veq::outfile, "fixtau set to 4, so no correction to tau made. Unable to continue.\n");
    fatalexit(100);
  }
  finish();
}

}  // namespace veq2
