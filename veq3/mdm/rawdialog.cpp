#include "veq3/mdm/rawdialog.h"

#include "common/fatal.h"

namespace veq3 {

void rawdatadialog() { veq::fatalexit(100, "The raw-data dialogue is not available in this version of VEQ3."); }

}  // namespace veq3
