/*
 * Runs the shared crossed-model dialogue with VEQZUK's own form.
 */
#include "veqzuk/mdm/rawdialog.h"

#include "common/mdm/crossbuild.h"
#include "veqzuk/mdm/build.h"

namespace veqzuk {

void rawdatadialog() { veq::crossrawdialog(buildform()); }

}  // namespace veqzuk
