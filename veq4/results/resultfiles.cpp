/*
 * Writes the residual files, then the graph file, each under its own flag.
 */
#include "veq4/results/resultfiles.h"

#include "veq4/results/graph4.h"
#include "veq4/results/resid4.h"

namespace veq4 {

void writeresultfiles(const FitResults& r) {
  if (r.residfiles) writeresidfiles();
  if (r.graphfile) writegraphfile();
}

}  // namespace veq4
