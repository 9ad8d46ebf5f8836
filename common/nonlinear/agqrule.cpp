/*
 * Builds a quadrature rule through agqrule and passes its failure reason to the listing or
 * console.
 */
#include "common/nonlinear/agqrule.h"

#include <cstdio>
#include <string>

#include "common/report/output.h"

namespace veq {

int listedagqrule(int npoints, AgqRule& rule) {
  std::string why;
  if (agqrule(npoints, rule, &why)) return 1;
  std::fputs(why.c_str(), outfile ? outfile : stdout);
  return 0;
}

}  // namespace veq
