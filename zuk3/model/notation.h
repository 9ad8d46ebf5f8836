// The notation of ZUK3's model equations and reports, HTML or plain by the listing's mode.
#pragma once
#include <string>

namespace zuk3 {

struct NotationSymbols {
  std::string sigma2;      // level-1 variance
  std::string taupi;       // tau(pi)
  std::string taubeta;     // tau(beta)
  std::string taugamma;    // tau(gamma)
  std::string pi;          // level-1 coefficient (P)
  std::string beta;        // column-predictor coefficient (B)
  std::string gamma;       // row-predictor coefficient (G)
  std::string delta;       // fixed effect (D)
  std::string l1error;     // e
  std::string rowrand;     // b
  std::string colrand;     // c
  std::string clusrand;    // d
  std::string subscripts;  // "ijkl"
};
extern NotationSymbols notation;

// The symbols of the current output mode (veq::htmlmode).
void setsymbols();

}  // namespace zuk3
