// The words of the level-1 covariance structures in command files (R_E_MODEL:), read and written
// alike by the repeated-measures programs.
#pragma once
#include <string>
#include <vector>

namespace veq {

// The structure a whole R_E_MODEL: value names (any case): 0 UNRESTRICTED, 1 HOMOL1VAR,
// 2 HETL1VAR, 4 AUTOREG, 3 for a value beginning LOGLIN; -1 for any other value.
int covstructurecode(const std::string& value);
// The structure whose word the value begins with (any case), tried in the order UNRESTRICTED,
// HOMOL1VAR, HETL1VAR, AUTOREG, LOGLIN; -1 when it begins with none of them.
int covstructureprefix(const std::string& value);
// The word written for a structure ("LOGLIN" without its list); nullptr for another code.
const char* covstructureword(int code);
// The time-related variable names of an R_E_MODEL:LOGLIN value: the comma-separated names after
// "LOGLIN/". false when the character after LOGLIN is not "/".
bool loglinnames(const std::string& value, std::vector<std::string>& names);

}  // namespace veq
