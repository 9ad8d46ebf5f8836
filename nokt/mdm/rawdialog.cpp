/*
 * Runs the shared occasion dialogue on NOKT's form and build state.
 */
#include "nokt/mdm/rawdialog.h"

#include "common/mdm/occasionbuild.h"
#include "nokt/mdm/build.h"

namespace nokt {

void rawdatadialog() { veq::occasionrawdialog(buildform(), buildstate); }

}  // namespace nokt
