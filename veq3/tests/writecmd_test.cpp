// The command-file writer: parse -> write -> parse gives the same run, and the file written the
// second time is the same as the first.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cmdtestutil.h"
#include "tests/support/cmdorder.h"
#include "veq3/cmdfile/writecmd.h"
#include "veq3/driver/analysis.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/modelterms.h"
#include "veq3/model/runstate.h"

namespace {

using namespace veq3;

// Writes one line per vector, so two snapshots that differ can be told apart by the label.
// Floating-point values are printed with the six significant digits of a default stream; smaller
// differences do not show.
template <class T>
void dump(std::ostream& o, const char* name, const std::vector<T>& v) {
  o << name << ":";
  for (const T& x : v) o << " " << x;
  o << "\n";
}

// Everything the reader and the post-processing settle, as text.
std::string snapshot() {
  // Reads the globals settings, model, derived and runflags, so it describes the run only after
  // postprocess and setrunflags have been called. A setting added to the reader is checked by the
  // round trip only if it is also written here.
  std::ostringstream o;
  const RunSettings& s = settings;
  o << s.numit << " " << s.itpolicy << " " << s.macroit << " " << s.stopmicro << " " << s.stopmacro << " " << s.accel
    << " " << s.fishertype << " " << s.fixtau2 << " " << s.fixtau3 << " " << s.hetit << " " << s.diagtaupi << " "
    << s.diagtaubeta << " " << s.taylor << " " << s.popavit << " " << s.uselaplace << " " << s.laplaceit << " "
    << s.agqit << " " << s.agqpoints << " " << s.agqderivlevel << " " << s.nltype << " " << s.ordinal << " " << s.ncat
    << " " << s.countvar << " " << s.hascountvar << " " << s.fixsigma2 << " " << s.deviance << " " << s.devdf << " "
    << s.printvcv << " " << s.fulloutput << " " << s.debug << "\n";
  // Names and titles may contain blanks, so bars separate them instead.
  o << s.title << "|" << s.outname << "|" << s.graphname << "|" << s.startvalsname << "|" << s.resfil1name << "|"
    << s.resfil2name << "|" << s.resfil3name << "|" << s.resfiltype << " " << s.resfil1 << s.resfil2 << s.resfil3 << "\n";
  o << s.l1weight << " " << s.l2weight << " " << s.l3weight << " " << s.precvar << " " << s.lvr << " " << s.plausvals
    << " " << s.npvvars << " " << s.pvfirst << " " << s.pvcurvar << " " << s.ncontrasts << " " << s.ncongroups << " "
    << s.ntaupi << " " << s.ntaubeta << "\n";
  dump(o, "lvrroles", s.lvrroles);
  dump(o, "pvvars", s.pvvars);
  // hyprows is a plain array, so it is copied to a vector with all its kMaxHypotheses entries for
  // dump.
  dump(o, "hyprows", std::vector<int>(s.hyprows, s.hyprows + kMaxHypotheses));
  dump(o, "contrasts", s.contrasts);
  dump(o, "codes", s.constraintcodes);
  dump(o, "esttaupi", s.esttaupi);
  dump(o, "esttaubeta", s.esttaubeta);
  dump(o, "contaupi", s.contaupi);
  dump(o, "contaubeta", s.contaubeta);
  const ModelIndexArrays& m = model;
  o << m.P << " " << m.Q << " " << m.nsets << " " << m.outcome << " " << m.nointercept << " " << m.ncoef1 << " "
    << m.nfixed1 << " " << m.ncoef2 << " " << m.nfixed2 << " " << m.ngamma << "\n";
  dump(o, "l1sel", m.l1sel);
  dump(o, "l1cent", m.l1cent);
  dump(o, "l1fixed", m.l1fixed);
  dump(o, "l1resmark", m.l1resmark);
  dump(o, "l1delete", m.l1delete);
  dump(o, "l2pred", m.l2pred);
  dump(o, "l2cand", m.l2cand);
  dump(o, "l2cent", m.l2cent);
  dump(o, "l2fixed", m.l2fixed);
  dump(o, "l3pred", m.l3pred);
  dump(o, "l3cand", m.l3cand);
  dump(o, "l3cent", m.l3cent);
  dump(o, "res1l2", m.res1l2mark);
  dump(o, "res1l3", m.res1l3mark);
  dump(o, "res2l2", m.res2l2mark);
  dump(o, "res2l3", m.res2l3mark);
  dump(o, "res3l3", m.res3l3mark);
  dump(o, "gammacodes", derived.gammacodes);
  o << "runflags " << runflags.pqlrun << runflags.catrun << " dropped " << derived.ndropped << "\n";
  return o.str();
}

// Reads text, post-processes and writes the command file; returns the file and the state.
std::pair<std::string, std::string> pass(const std::string& text) {
  // The header supplies the variable names that the text refers to, so it has to be set before the
  // text is read.
  cmdtest::setheader();
  // The writer puts this name into the first line of the file, which FirstLineNamesTheDataSource
  // checks.
  runfiles.datasource = "data.mdm";
  auto r = cmdtest::readtext(text);
  // A code of -1 means that the reader came to the end without refusing the text. An EXPECT is
  // used because an ASSERT cannot return from a function with a result.
  EXPECT_EQ(r.code, -1) << r.out;
  postprocess();
  setrunflags();
  // The state is taken before the writer runs, so it shows what reading and post-processing
  // produced and nothing the writer might change.
  const std::string state = snapshot();
  // Both passes use the same path; the file is read into memory and removed before the next pass
  // writes it again.
  const std::string path = cmdtest::tmpfile("veq3_newcmd_test.veq");
  writecmdfile(path);
  std::string file = cmdtest::slurp(path);
  std::remove(path.c_str());
  return {file, state};
}

// One model as command text. The text carries neither OUTPUT: nor TITLE:, because the test appends
// both.
struct RoundTrip {
  const char* name;
  std::string text;
  std::vector<std::string> lines;  // the first written file must hold these lines
};

// Makes a failing case appear under its name; without it googletest would print the raw bytes of
// the structure.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class Veq3RoundTrip : public cmdtest::CmdTest, public testing::WithParamInterface<RoundTrip> {};

TEST_P(Veq3RoundTrip, ParseWriteParse) {
  const RoundTrip& c = GetParam();
  // first holds the written file and the state behind it, in that order. The second pass reads
  // nothing but that file, so whatever the writer leaves out is lost there.
  const auto first = pass(c.text + "OUTPUT:out.lis\nTITLE:round trip\n");
  const auto second = pass(first.first);
  // Equal states show that the written file carries all that snapshot records, and equal texts
  // show that writing again changes nothing. The second check also catches formatting that drifts,
  // such as a number losing digits on each pass.
  EXPECT_EQ(first.second, second.second) << first.first;
  EXPECT_EQ(first.first, second.first);
  // The lines come as the keyword table orders them.
  EXPECT_EQ(veqtest::cmdorderfault(veq::ProgramId::veq3, first.first), "") << first.first;
  // The newlines on both sides make this a match of a whole line, so LEVEL3:Z1=INTRCPT3/ is not
  // satisfied by a longer line that starts the same way. The first line of the file could not
  // match, but that is the comment naming the data source.
  for (const std::string& l : c.lines) EXPECT_NE(first.first.find("\n" + l + "\n"), std::string::npos) << l << "\n" << first.first;
}

// Three coefficients are random at level 2 (INTRCPT1, X1, X2), so their covariance matrix has
// 3*4/2 = 6 distinct elements, the number of values that ESTTAU2 lists below. Two terms are random
// at level 3, which gives the 3 values of ESTTAU3. The fixed effects are two for INTRCPT1, one for
// X1 and two for X2, so each GAMMA row is written with five numbers. A change to this model
// changes those expected lines.
const std::string kTwoRandom =
    "LEVEL1:Y=INTRCPT1+X1+X2\n"
    "LEVEL2:INTRCPT1=INTRCPT2+Z1+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\nLEVEL3:Z1=INTRCPT3+RANDOM\n"
    "LEVEL2:X1=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3\n"
    "LEVEL2:X2=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+V1\n";

// The expected lines are mostly those where the written form differs from what was typed: a
// level-1 equation gains +RANDOM, a short GAMMA row is filled with zeros, LVR-BETA:O,P becomes
// four letters, and a coefficient without an equation gets one of its own, as in
// LEVEL2:X1=RANDOM/. Defaults are spelled out too, such as LAPLACE:n,50 for a Bernoulli model. The
// last argument turns each case name into part of the test name, so the names must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Models, Veq3RoundTrip,
    testing::Values(
        RoundTrip{"centringconstraints",
                  "NUMIT:100\nLEVEL1:Y=INTRCPT1+X1,1+X2,2\n"
                  "LEVEL2:INTRCPT1=INTRCPT2+Z1,1+RANDOM/Z2\nLEVEL3:INTRCPT2=INTRCPT3+V1,2+RANDOM/V2\nLEVEL3:Z1=INTRCPT3\n"
                  "LEVEL2:X1=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3\n"
                  "LEVEL2:X2=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3+V1\nCONSTRAIN:0,1,0,1,0,0\nLEVEL1DELETION:X2,W1\n",
                  {"NUMIT:100", "NONLIN:n", "LEVEL1:Y=INTRCPT1+X1,1+X2,2+RANDOM", "LEVEL2:INTRCPT1=INTRCPT2+Z1,1+RANDOM/Z2",
                   "LEVEL3:INTRCPT2=INTRCPT3+V1,2+RANDOM/V2", "LEVEL3:Z1=INTRCPT3/", "LEVEL2:X2=INTRCPT2/",
                   "CONSTRAIN:0,1,0,1,0,0", "LEVEL1DELETION:X2,W1", "RESFIL1:N", "RESFIL2:N", "RESFIL3:N"}},
        RoundTrip{"esttaucontau",
                  "NUMIT:10,N\n" + kTwoRandom + "ESTTAU2:1.5,E,2,E,E,3\nESTTAU3:0.25,E,1\nCONTAU2:1,3,6\nCONTAU2:2,5\nCONTAU3:1,3\n",
                  {"NUMIT:10,N", "ESTTAU2:1.500000,E,2.000000,E,E,3.000000", "ESTTAU3:0.250000,E,1.000000",
                   "CONTAU2:1,3,6", "CONTAU2:2,5", "CONTAU3:1,3"}},
        RoundTrip{"gammagap", "NUMIT:10\n" + kTwoRandom + "GAMMA1:1,0\nGAMMA3:0,0,1,-1\nGAMMA1:0,1\n",
                  {"GAMMA1:1.0000,0.0000,0.0000,0.0000,0.0000", "GAMMA1:0.0000,1.0000,0.0000,0.0000,0.0000",
                   "GAMMA3:0.0000,0.0000,1.0000,-1.0000,0.0000"}},
        RoundTrip{"weights", "NUMIT:10\nLEVEL1WEIGHT:W1\nLEVEL2WEIGHT:WT2\nLEVEL3WEIGHT:WT3\nVARIANCEKNOWN:X2\n" + kTwoRandom,
                  {"LEVEL1WEIGHT:W1", "LEVEL2WEIGHT:WT2", "LEVEL3WEIGHT:WT3", "VARIANCEKNOWN:X2", "FIXSIGMA2:1.000000"}},
        RoundTrip{"residualfiles",
                  "NUMIT:10\nRESFILTYPE:STATA\nRESFIL1:Y/W1/Z2/V2\nRESFIL1NAME:r1.dta\nRESFIL2:Y/WT2/WT3\nRESFIL3:Y/V1\n" +
                      kTwoRandom,
                  {"RESFILTYPE:STATA", "RESFIL1:Y/Y,X1,X2,W1/Z1,Z2/V1,V2", "RESFIL1NAME:r1.dta", "RESFIL2:Y/Z1,WT2/V1,WT3",
                   "RESFIL2NAME:resfil2.dta", "RESFIL3:Y/V1"}},
        RoundTrip{"laplace", "NONLIN:BERNOULLI\nMACROIT:20\nMICROIT:10\nLAPLACE:Y,30\n" + kTwoRandom,
                  {"NONLIN:BERNOULLI", "LAPLACE:y,30", "MACROIT:20", "MICROIT:10", "STOPMICRO:0.0000100000",
                   "STOPMACRO:0.0001000000", "POPAVIT:1", "LEVEL1:Y=INTRCPT1+X1+X2+RANDOM"}},
        RoundTrip{"bernoullidefault", "NONLIN:BERNOULLI\nMACROIT:20\nMICROIT:10\n" + kTwoRandom, {"LAPLACE:n,50"}},
        RoundTrip{"binomial",
                  "NONLIN:BINOMIAL,TRIALS\nMACROIT:20,N\nMICROIT:10\nLEVEL1:Y=INTRCPT1+X1,2\n"
                  "LEVEL2:INTRCPT1=INTRCPT2+Z1,2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+V2,2+RANDOM\nLEVEL3:Z1=INTRCPT3\n",
                  {"NONLIN:BINOMIAL,TRIALS", "MACROIT:20,N", "LEVEL1:Y=INTRCPT1+X1,2+RANDOM", "LEVEL2:X1=RANDOM/"}},
        RoundTrip{"poissonagq", "NONLIN:POISSON,TRIALS\nMACROIT:5\nMICROIT:10\nAGQ:Y,25,9\nAGQDERIVLEVEL:1\nTAYLOR:2\n" + kTwoRandom,
                  {"NONLIN:POISSON,TRIALS", "agq:y,25,9", "AGQDERIVLEVEL:1", "TAYLOR:2", "STOPMICRO:0.0000010000"}},
        RoundTrip{"ordinal",
                  "NONLIN:ORDINAL,4\nMACROIT:5\nMICROIT:5\nLEVEL1:Y=INTRCPT1+X1+THOLD2+THOLD3\n"
                  "LEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\nLEVEL2:X1=INTRCPT2\n"
                  "LEVEL3:INTRCPT2=INTRCPT3\n",
                  {"NONLIN:ORDINAL,4", "LEVEL1:Y=INTRCPT1+X1+THOLD2+THOLD3+RANDOM", "LEVEL2:THOLD2=RANDOM/"}},
        RoundTrip{"multinomial",
                  "NONLIN:MULTINOMIAL,3\nMACROIT:5\nMICROIT:5\n"
                  "LEVEL1:Y=INTRCPT1+X1\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/Z2\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\n"
                  "LEVEL2:X1=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3/V1\n"
                  "LEVEL1:Y=X2\nLEVEL2:X2=INTRCPT2+Z1+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3\nLEVEL3:Z1=INTRCPT3+V2\n",
                  {"NONLIN:MULTINOMIAL,3", "LEVEL1:Y=INTRCPT1+X1+RANDOM", "LEVEL1:Y=X2+RANDOM",
                   "LEVEL3:INTRCPT2=INTRCPT3/V1", "LEVEL2:X2=INTRCPT2+Z1+RANDOM/"}},
        RoundTrip{"plausvals", "NUMIT:10\n" + kTwoRandom + "PLAUSVALS:X2,W1\n", {"PLAUSVALS:X2,W1"}},
        RoundTrip{"lvr", "NUMIT:10\n" + kTwoRandom + "LVR-BETA:O,P\nDEVIANCE:100.5\nDF:4\n",
                  {"LVR-BETA:O,P,I,I", "DEVIANCE:100.500000", "DF:4"}},
        RoundTrip{"hetit", "NUMIT:10\nHETIT:5\nPRINTVARIANCE-COVARIANCE:Y\nDIAGONALIZETAUBETA:Y\nDEBUG:1\n"
                  "STARTVALS:sv.txt\nGRAPHGAMMAS:g.geq\nFULLOUTPUT:N\n" + kTwoRandom,
                  {"HETIT:5", "FISHERTYPE:0", "PRINTVARIANCE-COVARIANCE:Y", "DIAGONALIZETAUBETA:Y", "DEBUG:1",
                   "STARTVALS:sv.txt", "GRAPHGAMMAS:g.geq", "FULLOUTPUT:N", "ACCEL:5"}}),
    [](const testing::TestParamInfo<RoundTrip>& i) { return std::string(i.param.name); });

// A single test outside the parameterised cases, so it must not call GetParam.
TEST_F(Veq3RoundTrip, FirstLineNamesTheDataSource) {
  const auto f = pass("NUMIT:10\nLEVEL1:Y=INTRCPT1\n");
  // Searching backwards from position 0 can match only at the start of the file, so the result 0
  // means that the file begins with this text. The model typed here has no level-2 line, yet one
  // is written for its intercept, and the stopping value appears although it was not given.
  EXPECT_EQ(f.first.rfind("#This command file was run with data.mdm\nNUMIT:10\nSTOPVAL:0.0000010000\nNONLIN:n\n"
                          "LEVEL1:Y=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=RANDOM/\n",
                          0),
            0u)
      << f.first;
}

}  // namespace
