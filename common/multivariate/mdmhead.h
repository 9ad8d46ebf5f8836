// The start of a repeated-measures MDM file: its magic (the current one or the older one the
// program still reads) and its version, which must be newer than the last old one.
#pragma once
#include <string>

#include "common/mdm/mdmfile.h"

namespace veq::multivar {

// The version after the magic; another kind of file ("Not a valid mdm file: <name>") or an old
// version ("Sorry, you will have to remake this mdm file") ends the run with code 100.
double readmagicversion(MdmReader& rd, const std::string& name, const char (&magic)[6], const char (&oldmagic)[6],
                        double lastold);

}  // namespace veq::multivar
