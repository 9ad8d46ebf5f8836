// The report's symbols for coefficients, gammas, residuals, sigma2, tau and rho, in text or
// HTML and by the MDM type; every report routine prints with them.
#pragma once
#include <string>

namespace veq2 {

struct Notation {
  std::string symcoef, symcoef2, symgamma, syme, symu, symsigma2, symtau, symrho, symsub;
};
extern Notation notation;

// Fills the notation for htmlmode and the MDM type of the open file.
void setsymbols();

}  // namespace veq2
