// The MDM build of a known-variances (V-known) analysis: its dialogue and the build itself.
#pragma once

namespace veq2 {

void vknowndialog();
void makevknownmdm();

}  // namespace veq2
