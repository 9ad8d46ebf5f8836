// VEQ4's result files: the residual files RESFIL1: to RESFIL4: in every kind and the
// graph-equation file.
#pragma once

namespace veq4 {

// Points the result-file hooks of fitreports at these writers.
void installresultfiles();

}  // namespace veq4
