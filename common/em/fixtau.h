// Repair of an unacceptable starting covariance matrix of the cross-classified programs (or the
// dialogue the user asked for): zero the off-diagonal elements, reset elements by hand, the
// automatic fix-up from a source matrix, or quit. The programs differ only in their labels and
// messages, which come in as a FixTauText.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace veq {

struct FixTauText {
  std::string consolelabel;  // shown on the console before the matrix in the dialogue
  std::string elementname;   // "Tau" in "The current value of Tau(%d,%d) is %lf"
  std::string unablename;    // after "Unable to generate a good "
  std::string quitmessage;   // the quit message in the listing
  // When not empty, the message with which an automatic fix-up that ends unacceptable stops the
  // run (else "Unable to generate a good " and unablename, as after too many failed tries).
  std::string computefail;
  bool diagonal = false;     // the matrix's DIAGONALIZE setting
  // Shows the matrix (dialogue), and, after a manual reset, offers the gammas and sigma2.
  std::function<void(const double*)> show;
  std::function<void()> askgammas;
};

// 1 when the n x n covariance matrix m inverts, has no negative variance, no correlation of
// magnitude 1 or more and is positive definite.
bool acceptablecov(int n, const double* m);

// Repairs m (n x n) by code (1 off-diagonals to 0, 2 manual, 3 automatic from source, 4 quit,
// other values open the menu); returns with an acceptable matrix (or the user's values) or ends
// the run with code 100.
void fixtau(int code, int n, double* m, const double* source, const FixTauText& text);

// The questions a manual reset ends with (FixTauText::askgammas): "Do you want to change the
// gammas?", then for each fixed effect its heading (when not blank) and row label, its value and
// a new one (return keeps it); then sigma2 and "Would you like to change it? ".
void askgammasandsigma2(std::vector<double>& gammas, const std::vector<std::string>& heading,
                        const std::vector<std::string>& row, double& sigma2);

}  // namespace veq
