// The notation of NOKT's model equations and reports, HTML or plain by the listing's mode.
#pragma once
#include <string>

namespace nokt {

struct NotationSymbols {
  std::string pi;          // level-1 coefficient
  std::string beta;        // level-2 coefficient
  std::string l1random;    // level-1 random effect
  std::string l2random;    // level-2 random effect
  std::string sigma2;      // level-1 variance
  std::string tau;         // level-2 covariance matrix
  std::string delta;       // level-1 covariance matrix
  std::string sub1;        // level-1 subscripts
  std::string sub2;        // level-2 subscripts
};
extern NotationSymbols notation;

// The symbols of the current output mode (veq::htmlmode).
void setsymbols();

}  // namespace nokt
