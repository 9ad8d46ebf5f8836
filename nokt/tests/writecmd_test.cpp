// The rerun command file: its text, and every model it writes read back to the same specification.
#include <sstream>
#include <string>
#include <vector>

#include "nokt/cmdfile/writecmd.h"
#include "tests/support/cmdorder.h"
#include "nokt/tests/nkunit.h"

namespace {

using namespace nokt;
using nkunit::NkTest;
using nkunit::readtext;

// The comma after each item keeps lists of different length apart: an empty one gives nothing, a
// single 0 gives "0,".
template <class T>
std::string list(const std::vector<T>& v) {
  std::ostringstream s;
  for (const T& x : v) s << x << ",";
  return s.str();
}

// Everything a run takes from the specification, one item a line.
std::string specfields() {
  // Numbers print with the stream's default of six significant digits, so a smaller difference
  // between two specifications does not show. The line counters in kc are not among the items.
  std::ostringstream s;
  const MultivarModelSpec& m = mspec;
  s << "cov " << m.covstructure << " skip " << m.skipunrestricted << " outcome " << m.outcome << "\n"
    << "select " << list(m.l1select) << " nointercept1 " << m.nointercept1 << " center " << list(m.l1center) << "\n"
    << "ncoef " << m.ncoef << " map " << list(m.l2map) << " l2center " << list(m.l2center) << "\n"
    << "fixed " << list(m.fixedcoef) << " terms " << list(m.nl2terms) << " F " << m.nfixed << "\n"
    << "time " << list(m.timevar) << " lvr " << m.lvrgiven << " " << list(m.lvrroles) << "\n"
    << "z " << m.zfilename << " " << m.zcols << " " << list(m.zmatrix) << "\n"
    << "numit " << m.numit << " policy " << m.continuepolicy << " stopval " << m.stopval << " accel " << m.accel
    << " fixtau " << m.fixtaucode << " deviance " << m.deviance << " df " << m.df << "\n"
    << "title " << m.title << " output " << m.outputname << " full " << m.fulloutput << " debug " << m.debuglevel
    << " vcv " << m.printvcv << " graph " << m.graphname << "\n"
    << "contrasts " << m.contrasts.F << " " << list(std::vector<int>(m.contrasts.rowcount, m.contrasts.rowcount + 24));
  // The row counts come before the rows, so the same rows divided differently over the hypotheses
  // give another text.
  for (const auto& r : m.contrasts.rows) s << "\n  " << list(r);
  return s.str();
}

// Reads text, writes newcmd.nkt, reads that back: both specifications and the file written.
std::string roundtrip(const std::string& text, std::string& first, std::string& second) {
  const nkunit::Result r = readtext(text);
  EXPECT_EQ(r.code, -1) << text << r.out;
  // Taken before the second read, because both reads fill the same mspec.
  first = specfields();
  // Writes from the current mspec and runfiles, so nothing may be read between the first read and
  // this call.
  writecmdfile();
  const std::string written = nkunit::readfile(kNewCmdName);
  std::remove(kNewCmdName);
  // The keyword table says which lines a rerun file has and in what order.
  EXPECT_EQ(veqtest::cmdorderfault(veq::ProgramId::nokt, written), "") << written;
  // readtext puts the text in its own command file, so the written file can be removed before
  // this.
  const nkunit::Result again = readtext(written);
  EXPECT_EQ(again.code, -1) << written << again.out;
  second = specfields();
  return written;
}

TEST_F(NkTest, RerunFileText) {
  EXPECT_EQ(veqtest::cmdtablefault(veq::ProgramId::nokt), "");
  // The name ends up in the comment on the first line. SetUp clears runfiles and readtext sets
  // just the command file's name, so it lasts through both reads.
  runfiles.mdmname = "data.mdm";
  // The design file has to stay until roundtrip returns, since the written file names it again and
  // is read back.
  nkunit::writefile("z.dat", "2\n1 0\n1 1\n");
  std::string a, b;
  const std::string written = roundtrip(
      "ZFILE:z.dat\n"
      "LEVEL1:Y=INTRCPT1+O2,1+TIME,2+X+RANDOM\n"
      "LEVEL2:INTRCPT1=INTRCPT2+W1+W2,2+RANDOM\n"
      "LEVEL2:O2=INTRCPT2\n"
      "LEVEL2:TIME=INTRCPT2+RANDOM\n"
      "NUMIT:40,N\nSTOPVAL:0.00001\nDEVIANCE:250.25\nDF:7\nFIXTAU:2\nPRINTVARIANCE-COVARIANCE:Y\nDEBUG:1\n"
      "OUTPUT:out.txt\nFULLOUTPUT:N\nTITLE:rerun\nACCEL:3\nR_E_MODEL:LOGLIN/O2,TIME\nUNRESTRICTED:N\n"
      "LVR:o,p,i,i\nGAMMA1:1,0,0,0,-1\nGAMMA2:0,1.2345\nGRAPHGAMMAS:gr.dat\n",
      a, b);
  // The lines come out in the writer's own order, with GAMMA ahead of OUTPUT, and with fixed
  // decimals: ten for STOPVAL, six for DEVIANCE, four for contrasts. The contrast rows are filled
  // to the five fixed effects, 3 + 1 + 1. X had no LEVEL2 line and gets none, and the LVR letters
  // become capitals.
  EXPECT_EQ(written,
            "#This command file was run with data.mdm\n"
            "ZFILE:z.dat\n"
            "LEVEL1:Y=INTRCPT1+O2,1+TIME,2+X+RANDOM\n"
            "LEVEL2:INTRCPT1=INTRCPT2+W1+W2,2+RANDOM\n"
            "LEVEL2:O2=INTRCPT2\n"
            "LEVEL2:TIME=INTRCPT2+RANDOM\n"
            "NUMIT:40,N\n"
            "STOPVAL:0.0000100000\n"
            "DEVIANCE:250.250000\n"
            "DF:7\n"
            "FIXTAU:2\n"
            "PRINTVARIANCE-COVARIANCE:Y\n"
            "DEBUG:1\n"
            "GAMMA1:1.0000,0.0000,0.0000,0.0000,-1.0000\n"
            "GAMMA2:0.0000,1.2345,0.0000,0.0000,0.0000\n"
            "OUTPUT:out.txt\n"
            "FULLOUTPUT:N\n"
            "TITLE:rerun\n"
            "ACCEL:3\n"
            "R_E_MODEL:LOGLIN/O2,TIME\n"
            "UNRESTRICTED:N\n"
            "LVR:O,P,I,I\n"
            "GRAPHGAMMAS:gr.dat\n");
  EXPECT_EQ(a, b);
  std::remove("z.dat");
}

TEST_F(NkTest, EveryModelReadsBackToItself) {
  // The last case gives its GAMMA1 rows in two lengths; both are filled to the four fixed effects,
  // three for the intercept and one for X.
  const char* const cases[] = {
      "LEVEL1:Y=INTRCPT1+TIME+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:TIME=INTRCPT2+W1+RANDOM\n"
      "NUMIT:10\nOUTPUT:a.txt\nTITLE:plain\nR_E_MODEL:UNRESTRICTED\n",
      // No intercept; a coefficient with no level-2 terms but random; one without any line.
      "LEVEL1:Y=O1+O2+TIME+RANDOM\nLEVEL2:O1=RANDOM\nLEVEL2:O2=INTRCPT2,2+W2\nNUMIT:10,Y\nOUTPUT:b.html\n"
      "TITLE:\nR_E_MODEL:AUTOREG\nLVR:o,i,p\n",
      "LEVEL1:Y=INTRCPT1+X,1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W1,2+W2+RANDOM\nLEVEL2:X=INTRCPT2+RANDOM\n"
      "NUMIT:5\nOUTPUT:c.txt\nTITLE:hyp\nR_E_MODEL:HETL1VAR\nGAMMA1:0,1,-1\nGAMMA1:1,0,0,0.5\nGAMMA2:0,0,0,1\n",
  };
  for (const char* c : cases) {
    std::string a, b;
    // The returned text is not needed here; the checks of exit codes and line order inside
    // roundtrip still apply to each model.
    roundtrip(c, a, b);
    EXPECT_EQ(a, b) << c;
  }
}

}  // namespace
