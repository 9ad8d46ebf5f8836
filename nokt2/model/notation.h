// The notation of NOKT2's model equations and reports, HTML or plain by the listing's mode.
#pragma once
#include <string>

namespace nokt2 {

struct NotationSymbols {
  std::string pi;          // level-1 coefficient
  std::string beta;        // level-2 coefficient
  std::string gamma;       // level-3 coefficient
  std::string l1random;    // level-1 random effect
  std::string l2random;    // level-2 random effect
  std::string l3random;    // level-3 random effect
  std::string sigma2;      // level-1 variance
  std::string taupi;       // level-2 covariance matrix
  std::string taubeta;     // level-3 covariance matrix
  std::string delta;       // level-1 covariance matrix
  std::string sub1;        // "mij"
  std::string sub2;        // "tij"
};
extern NotationSymbols notation;

// The symbols of the current output mode (veq::htmlmode).
void setsymbols();

}  // namespace nokt2
