// The notation of ZUK2's model equations and reports, HTML or plain by the listing's mode.
#pragma once
#include <string>

namespace zuk2 {

struct NotationSymbols {
  std::string l1coef;     // level-1 coefficient (P)
  std::string rccoef;     // row-by-column coefficient (B)
  std::string fixed;      // fixed effect (G)
  std::string l1error;    // level-1 random error (e)
  std::string rowrand;    // random row effect (b)
  std::string colrand;    // random column effect (c)
  std::string sigma2;     // level-1 variance
  std::string taurows;    // row covariance matrix
  std::string taucols;    // column covariance matrix
  std::string subscripts; // "ijk"
};
extern NotationSymbols notation;

// The symbols of the current output mode (veq::htmlmode).
void setsymbols();

}  // namespace zuk2
