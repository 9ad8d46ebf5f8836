// The MDM build from raw data: level-2 units, spatial neighbours and level-1 records matched to
// their units, the statistics file VEQ2MDM.STS and the MDM file.
#pragma once
#include <cstdio>

#include "common/base/programs.h"

namespace veq2 {

// The statistics file of a build.
inline constexpr const char* kStsName = veq::programspec(veq::ProgramId::veq2).statsfile;

// Builds the MDM file from the raw data chosen by the dialogue or the template.
void makemdm();
// Level-2 cases / spatial cases deleted for missing data by the last build.
int nl1deleted();
int nspatdeleted();
// Numbers of level-1, level-2 and neighbour variables chosen for the build.
int buildn1();
int buildn2();
int buildnspat();

// Reads every case of the level-2 file into l2 (IDs and values); messages go to sts.
void readlevelgroup(int n2, double* buffer, FILE* sts);
// Reads every case of the spatial-neighbour file into l2.spatdata, one row per level-2 unit.
void readspatcorr(int nspatvar, double* buffer, FILE* sts);

}  // namespace veq2
