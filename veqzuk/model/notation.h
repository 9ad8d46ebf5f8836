// The notation of VEQZUK's model equations and reports, HTML or plain by the listing's mode.
#pragma once
#include <string>

namespace veqzuk {

struct NotationSymbols {
  std::string psi;         // level-1 coefficient
  std::string pi;          // level-2 coefficient
  std::string beta;        // column-predictor coefficient (B)
  std::string gamma;       // row-predictor coefficient (G)
  std::string eps;         // level-1 random effect
  std::string l2rand;      // e
  std::string rowrand;     // b
  std::string colrand;     // c
  std::string sigma2;      // level-1 variance
  std::string tau;         // level-2 covariance matrix
  std::string omega;       // row covariance matrix
  std::string delta;       // column covariance matrix
  std::string subscripts;  // "mijk"
};
extern NotationSymbols notation;

// The symbols of the current output mode (veq::htmlmode).
void setsymbols();

}  // namespace veqzuk
