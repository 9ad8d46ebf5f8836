// The start of a repeated-measures MDM file: its magic (the current one or the older one the
// program still reads) and its version, which must be newer than the last old one.
#pragma once
#include <string>

#include "common/mdm/headerlayout.h"

namespace veq::multivar {

// Reads the magic and the version of h's header and returns the version; another kind of file
// ("Not a valid mdm file: <name>") or an old version ("Sorry, you will have to remake this mdm
// file") ends the run with code 100.
double readmagicversion(MdmHeaderReader& h, const std::string& name);

}  // namespace veq::multivar
