#include "common/multivariate/mdmhead.h"

#include <cstring>

#include "common/report/strfmt.h"
#include "common/run/fatal.h"

namespace veq::multivar {

double readmagicversion(MdmReader& rd, const std::string& name, const char (&magic)[6], const char (&oldmagic)[6],
                        double lastold) {
  char m[6] = {};
  if (rd.left() >= 6) rd.bytes(m, 6);
  if (std::memcmp(m, magic, 6) != 0 && std::memcmp(m, oldmagic, 6) != 0)
    fatalexit(kExitMessage, strfmt("Not a valid mdm file: %s\n ", name.c_str()));
  rd.need(1, 4);
  const double version = static_cast<double>(rd.f32());
  // A version that is not a number counts as an old one.
  if (!(version > lastold)) fatalexit(kExitMessage, "Sorry, you will have to remake this mdm file\n");
  return version;
}

}  // namespace veq::multivar
