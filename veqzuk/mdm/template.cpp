/*
 * Reading and writing the creation template both go through the shared cross-build routines, with
 * buildform() supplying VEQZUK's side.
 */
#include "veqzuk/mdm/template.h"

#include <string>

#include "common/mdm/crossbuild.h"
#include "veqzuk/mdm/build.h"

namespace veqzuk {

void readmdmtemplate(const std::string& name) { veq::readcrosstemplate(name, buildform()); }

void writemdmtemplate(const std::string& stkeyword, int samecode) {
  veq::writecrosstemplate(stkeyword, samecode, buildform());
}

}  // namespace veqzuk
