// Each program's command-file keyword table (one file a program in this folder); cmdkeys() of
// cmdkeys.h picks one by program.
#pragma once
#include <span>

#include "common/cmdfile/cmdlines.h"

namespace veq {

std::span<const CmdKeyword> veq2cmdkeys();
std::span<const CmdKeyword> veq3cmdkeys();
std::span<const CmdKeyword> veq4cmdkeys();
std::span<const CmdKeyword> zuk2cmdkeys();
std::span<const CmdKeyword> zuk3cmdkeys();
std::span<const CmdKeyword> veqzukcmdkeys();
std::span<const CmdKeyword> noktcmdkeys();
std::span<const CmdKeyword> nokt2cmdkeys();

}  // namespace veq
