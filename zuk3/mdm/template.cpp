/*
 * Reads and writes the creation template through the shared cross-build routines, both given the
 * form from buildform.
 */
#include "zuk3/mdm/template.h"

#include <string>

#include "common/mdm/crossbuild.h"
#include "zuk3/mdm/build.h"

namespace zuk3 {

void readmdmtemplate(const std::string& name) { veq::readcrosstemplate(name, buildform()); }

void writemdmtemplate(const std::string& stkeyword, int samecode) {
  veq::writecrosstemplate(stkeyword, samecode, buildform());
}

}  // namespace zuk3
