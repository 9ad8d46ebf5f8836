// The steps of a VEQ2 run that the entry calls, each provided by its own subsystem.
// Steps not yet available end the run through notbuilt().
#pragma once
#include <string>

namespace veq2 {

// Ends the run with code 100 naming a step this build does not have.
[[noreturn]] void notbuilt(const char* what);

// MDM build (creation templates, dialogues, the build itself).
void readmdmtemplate(const std::string& name);
void rawdatadialog();
void vknowndialog();
void makemdm();
void makevknownmdm();
int nl1deleted();   // level-2 cases deleted for missing data by the last build
int nspatdeleted(); // spatial cases deleted for missing data by the last build
// Number of level-1 / level-2 variables chosen for the build.
int buildn1();
int buildn2();

// Analysis.
void readmdmheader();
void allocmodelarrays();
void readcmdfile();
void modeldialog();
void postprocessmodel();
void writecmdfile(const std::string& name, int nonlinflag);
void setupcategories();
void openlisting();       // opens the listing and writes the model description
void writemodelsummary();
void openavgoutput();
void gammabookkeeping();
void setweights();
void vknown();
void estimate();
void spatcorr1();
void spatcorr2();
void miaverage();

}  // namespace veq2
