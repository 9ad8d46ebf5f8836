// VEQ3's command-file keywords: the table the shared reader matches lines against, in the
// order of matching.
#pragma once
#include "common/cmdfile/cmdlines.h"

namespace veq3 {

constexpr int kCmdKeywords = 53;
extern const veq::CmdKeyword cmdkeywords[kCmdKeywords];

}  // namespace veq3
