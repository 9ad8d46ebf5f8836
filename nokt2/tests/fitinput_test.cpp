// What the estimation is told: the model from the specification (terms of the three levels,
// random flags, the labels) and the persons' blocks with the group of each.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "n2build.h"
#include "nokt2/cmdfile/readcmd.h"
#include "nokt2/driver/fitinput.h"
#include "nokt2/model/labels.h"
#include "nokt2/model/mdmheader.h"
#include "nokt2/model/modelspec.h"
#include "nokt2/model/notation.h"

namespace {

using namespace nokt2test;
using nokt2::mspec;

// Builds an MDM file from ASCII data in a temporary directory, reads its header, parses a command
// file, and checks the model and the unit data derived from them. The steps are linked by global
// state: runfiles must hold the open file and the command file's name before the readers without
// arguments run, and the labels are built before the model is filled. The file stays open until
// the units are read.
const char* const kTemplate =
    "#NOKT2 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nl3fname:l3.dat\n"
    "numl1var:7\nnuml2var:2\nnuml3var:2\nl1format:(A3,A4,7F10.3)\nl2format:(A3,A4,2F10.3)\nl3format:(A3,2F10.3)\n"
    "mdmname:out.mdm\n*begin l1vars\nscore\ntime\nxv\no1\no2\no3\no4\n*end l1vars\n"
    "*begin l2vars\nw1\nw2\n*end l2vars\n*begin l3vars\nz1\nz2\n*end l3vars\n"
    "*begin indicvars\no1\no2\no3\no4\n*end indicvars\n";

TEST(Nokt2FitInput, ModelAndUnitsFromTheSpecificationAndTheFile) {
  TempCwd w;
  w.copy({"l1.dat", "l2.dat", "l3.dat"});
  writefile("t.mdmt", kTemplate);
  ASSERT_EQ(buildfrom("t.mdmt"), -1);
  nokt2::runfiles = nokt2::RunFiles{};
  nokt2::runfiles.mdmname = "out.mdm";
  nokt2::runfiles.mdmfile = std::fopen("out.mdm", "rb");
  nokt2::readmdmheader(nokt2::runfiles.mdmfile, "out.mdm");
  // The second LEVEL2 line opens the equation of TIME, so the LEVEL3 line after it belongs to that
  // slope. The 2 after W1 comes back as level2centring[1]. In all the equations give four gammas:
  // INTRCPT3 and Z1, then one for W1 and one for TIME.
  writefile("m.nkt",
            "LEVEL1:SCORE=INTRCPT1+TIME+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W1,2+RANDOM\n"
            "LEVEL3:INTRCPT2=INTRCPT3+Z1+RANDOM\nLEVEL3:W1=INTRCPT3\nLEVEL2:TIME=INTRCPT2+RANDOM\n"
            "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\nR_E_MODEL:LOGLIN/TIME\nGAMMA1:0,1\n");
  nokt2::runfiles.cmdname = "m.nkt";
  testing::internal::CaptureStdout();
  nokt2::readcmdfile();
  nokt2::setsymbols();
  nokt2::buildlabels();
  testing::internal::GetCapturedStdout();

  nokt2::FitModel m;
  nokt2::fitmodelfromspec(m);
  EXPECT_EQ(m.ntime, 4);
  EXPECT_EQ(m.nvar3, 2);
  ASSERT_EQ(m.coefs.size(), 2u);
  ASSERT_EQ(m.coefs[0].terms.size(), 2u);
  EXPECT_EQ(m.coefs[0].terms[0].level3, (std::vector<int>{0, 1}));
  EXPECT_TRUE(m.coefs[0].terms[0].random);
  EXPECT_FALSE(m.coefs[0].terms[1].random);
  EXPECT_EQ(m.coefs[1].slot, 2);
  EXPECT_TRUE(m.coefs[1].random);
  EXPECT_EQ(m.level2centring[1], 2);
  EXPECT_EQ(m.timevars, std::vector<int>{2});
  EXPECT_EQ(m.covstructure, nokt2::kLogLinear);
  ASSERT_EQ(m.contrasts.size(), 1u);
  // GAMMA1 gives two weights only; the row is filled with zeros to the four gammas of the model.
  EXPECT_EQ(m.contrasts[0], (std::vector<double>{0, 1, 0, 0}));
  // The random betas (rows of tau(beta)): INTRCPT2 of the intercept and of TIME.
  ASSERT_EQ(m.betalabels.size(), 2u);
  EXPECT_EQ(m.betalabels[1].subscript, "10");
  // Headings and sub-headings only where they change.
  ASSERT_EQ(m.feheadings.size(), 4u);
  EXPECT_EQ(m.feheadings[0], "      INTRCPT1, P0");
  EXPECT_EQ(m.feheadings[1], "");
  EXPECT_EQ(m.fesubheadings[1], "");
  EXPECT_EQ(m.fesubheadings[2], "      W1, B01");
  EXPECT_EQ(m.felabels[1], "      Z1, G001");
  EXPECT_EQ(m.feheadings[3], "    TIME slope, P1");

  nokt2::UnitStore u;
  nokt2::readunits(u);
  std::fclose(nokt2::runfiles.mdmfile);
  // The global must not keep a closed handle that later code could read from.
  nokt2::runfiles.mdmfile = nullptr;
  EXPECT_EQ(u.npersons, 19);
  EXPECT_EQ(u.ngroups, 5);
  long records = 0;
  for (int n : u.nrec) records += n;
  EXPECT_EQ(records, 58);
  ASSERT_EQ(u.groupof.size(), 19u);
  // Persons come group by group; every group of the list has some.
  for (size_t j = 1; j < u.groupof.size(); ++j) EXPECT_LE(u.groupof[j - 1], u.groupof[j]);
  EXPECT_EQ(u.groupof.front(), 0);
  EXPECT_EQ(u.groupof.back(), 4);
  // Two level-2 variables for 19 persons make 38 values; the assertion guards the indexing below.
  ASSERT_EQ(u.level2values.size(), 38u);
  EXPECT_DOUBLE_EQ(u.level2values[0], 44.226);
  EXPECT_DOUBLE_EQ(u.level2values[1], 1.0);
  EXPECT_EQ(u.level3values.size(), 10u);
  EXPECT_EQ(u.indicvalues.size(), 58u * 4);
  EXPECT_EQ(u.level1values.size(), 58u * 7);
  EXPECT_DOUBLE_EQ(u.level1values[0], 23.529);
}

}  // namespace
