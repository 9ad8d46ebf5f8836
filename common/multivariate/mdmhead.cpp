#include "common/multivariate/mdmhead.h"

#include "common/report/strfmt.h"
#include "common/run/fatal.h"

namespace veq::multivar {

double readmagicversion(MdmHeaderReader& h, const std::string& name) {
  h.readthrough(MdmField::magic);
  if (!h.magicok()) fatalexit(kExitMessage, strfmt("Not a valid mdm file: %s\n ", name.c_str()));
  h.readthrough(MdmField::version);
  // A version that is not a number counts as an old one.
  if (h.tooold()) fatalexit(kExitMessage, "Sorry, you will have to remake this mdm file\n");
  return h.values().version;
}

}  // namespace veq::multivar
