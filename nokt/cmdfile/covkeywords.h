// The words of the covariance structures in command files (R_E_MODEL:), read and written alike
// by every multivariate program.
#pragma once
#include <string>
#include <vector>

namespace nokt {

// The structure a whole R_E_MODEL: value names (any case): 0 UNRESTRICTED, 1 HOMOL1VAR,
// 2 HETL1VAR, 4 AUTOREG, 3 for a value beginning LOGLIN; -1 for any other value.
int covstructurecode(const std::string& value);
// The word written for a structure ("LOGLIN" without its list); nullptr for another code.
const char* covstructureword(int code);
// The time-related variable names of an R_E_MODEL:LOGLIN value: the comma-separated names after
// "LOGLIN/". false when the character after LOGLIN is not "/".
bool loglinnames(const std::string& value, std::vector<std::string>& names);

}  // namespace nokt
