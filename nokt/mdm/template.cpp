/*
 * Reads and writes MDM templates through the shared occasion code, on the same form and build
 * state as the raw-data dialogue.
 */
#include "nokt/mdm/template.h"

#include <string>

#include "common/mdm/occasionbuild.h"
#include "nokt/mdm/build.h"

namespace nokt {

void readmdmtemplate(const std::string& name) { veq::readoccasiontemplate(name, buildform(), buildstate); }

void writemdmtemplate(const std::string& stkeyword) { veq::writeoccasiontemplate(stkeyword, buildform(), buildstate); }

}  // namespace nokt
