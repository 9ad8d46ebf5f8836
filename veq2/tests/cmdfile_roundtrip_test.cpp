// parse -> write -> parse must give the same model records, for every kind of model the
// writer knows.
#include <gtest/gtest.h>

#include <sstream>

#include "veq2/driver/postprocess.h"
#include "veq2/tests/modelfixture.h"
#include "tests/support/cmdorder.h"

namespace veq2::testing {
namespace {

// Writes the name, a colon, each element after a space, and a newline, so {1, 2} under l1sel
// becomes "l1sel: 1 2". An empty vector still gives its "name:" line, so a lost or extra element
// changes the text as surely as a changed value does.
template <class T>
void dumpvec(std::ostringstream& o, const char* name, const std::vector<T>& v) {
  o << name << ":";
  for (const T& x : v) o << " " << x;
  o << "\n";
}

// Everything the parser and the post-processing fill, as text, so that a difference shows.
std::string dumprecords() {
  std::ostringstream o;
  // Seventeen significant digits make any two different doubles print differently. With the
  // stream's default of six, 1.0000001 and 1 would both print as 1 and a value rounded by the
  // writer could pass unnoticed.
  o.precision(17);
  dumpvec(o, "l1sel", mia.l1sel);
  dumpvec(o, "l1centre", mia.l1centre);
  dumpvec(o, "l1use", mia.l1use);
  dumpvec(o, "fixedcoef", mia.fixedcoef);
  dumpvec(o, "l1delbasis", mia.l1delbasis);
  dumpvec(o, "l2resuse", mia.l2resuse);
  dumpvec(o, "l2use", mia.l2use);
  dumpvec(o, "nl2terms", mia.nl2terms);
  dumpvec(o, "nl2extra", mia.nl2extra);
  dumpvec(o, "l2map", mia.l2map);
  dumpvec(o, "l2extra", mia.l2extra);
  dumpvec(o, "l2centre", mia.l2centre);
  dumpvec(o, "gammacodes", mia.gammacodes);
  o << "outcome " << mia.outcome << " " << mia.outcomename.c << "\n";
  o << "counts " << mc.n1p << " " << mc.n2p << " " << mc.neqsets << " " << mc.ncoef << " " << mc.ngammas << " "
    << mc.nrandom << " " << mc.nl1res << " " << mc.nl2res << " " << mc.nl2use << "\n";
  o << "flags " << flags.nonlinkind << " " << flags.catkind << " " << flags.ncategories << " " << flags.trialsflag << " "
    << flags.trialsvar << " " << flags.pqlmodel << " " << flags.catmodel << " " << flags.hetl1var << " "
    << flags.nhetl1vars << " " << flags.nointercept1 << "\n";
  dumpvec(o, "hetl1vars", flags.hetl1vars);
  dumpvec(o, "constraincode", cons.constraincode);
  dumpvec(o, "constraintmat", cons.constraintmat);
  o << "cons " << cons.ndropped << " " << cons.nconstrained << "\n";
  const RunSettings& s = settings;
  o << "iter " << s.microit << " " << s.macroit << " " << s.numitpolicy << " " << s.stopmicro << " " << s.stopmacro << " "
    << s.accel << " " << s.fullml << " " << s.fixsigma2 << " " << s.fixtaucode << " " << s.lev1ols << "\n";
  o << "laplace " << s.laplace6flag << " " << s.laplace6it << " " << s.laplace8flag << " " << s.laplace8it << " "
    << s.emlaplaceorder << " " << s.emlaplaceit << " " << s.agqpoints << " " << s.agqmaxit << " " << s.taylor << " "
    << s.taylorn << " " << s.popavit << "\n";
  o << "weights " << s.lev1weightvar << " " << s.lev2weightvar << " " << s.vknownvar << " " << s.dospatial << "\n";
  o << "misc " << s.lvrflag << " " << s.printvc << " " << s.diagtau << " " << s.fulloutput << " " << s.graphgammas << " "
    << s.graphname << " " << s.startvalsname << " " << s.deviance << " " << s.devdf << " " << s.homvartest << " "
    << s.debuglevel << "\n";
  dumpvec(o, "lvrroles", s.lvrroles);
  o << "contrasts " << s.mvhypoth << " " << s.contrastsset;
  // Zero entries print nothing, so counts of 2 and 1 followed by zeros give " 2 1". Both branches
  // have to be std::string for the conditional to compile.
  for (short n : s.ncontrasts) o << (n ? " " + std::to_string(n) : std::string());
  o << "\n";
  dumpvec(o, "contrasts", s.contrasts);
  dumpvec(o, "contrastsfull", s.contrastsfull);
  o << "resfil " << s.resfiltype << " " << s.resfil1 << " " << s.resfil2 << " " << s.resfil1name << " " << s.resfil2name
    << "\n";
  // The brackets make an empty title or a stray blank at either end visible in a failure message.
  o << "title [" << s.title << "] output [" << veq::outname << "]\n";
  return o.str();
}

// The text is a whole command file, one keyword line per newline. The flag goes to writecmdfile
// and also decides in afterparse whether gammabookkeeping runs, so a wrong value changes both the
// written file and the records compared.
struct RoundTripCase {
  const char* name;
  int flag;  // writer flag: 1 for non-linear and heterogeneous-variance runs
  const char* text;
};

// A new row becomes a new test without further code. Lengths inside a row have to agree: in
// constraints_contrasts the two level-2 equations have 3 and 2 terms, so CONSTRAIN and each GAMMA
// line carry 5 entries; multinomial4 has 4 categories and so 4 - 1 = 3 LEVEL1 blocks, each
// followed by its own LEVEL2 lines. The heterogeneous_sigma2 row has no NONLIN line but still
// needs flag 1.
const RoundTripCase kCases[] = {
    {"linear", 0,
     "#linear model with centring, a fixed slope and extra variables\n"
     "NUMIT:100,N\nSTOPVAL:0.0000010000\nNONLIN:n\n"
     "LEVEL1:MATHACH=INTRCPT1+MINORITY,1+SES,2+RANDOM\n"
     "LEVEL2:INTRCPT1=INTRCPT2+SECTOR+MEANSES,2+RANDOM/SIZE,W1\n"
     "LEVEL2:MINORITY=INTRCPT2+RANDOM/\n"
     "LEVEL2:SES=INTRCPT2+SECTOR/\n"
     "LEVEL1DELETION:FEMALE,SES\nLEV1OLS:10\nFIXTAU:3\nMLF:n\nHYPOTH:n\nPRINTVARIANCE-COVARIANCE:A\n"
     "DEVIANCE:8000.5\nDF:4\nDEBUG:2\nDIAGONALIZETAU:Y\nGRAPHGAMMAS:graph.geq\nSTARTVALS:start.dat\nFULLOUTPUT:N\n"
     "OUTPUT:out.lis\nTITLE:linear model\n"},
    {"bernoulli_laplace6", 1,
     "NONLIN:BERNOULLI\nMACROIT:50,Y\nMICROIT:20\nSTOPMICRO:0.0001\nSTOPMACRO:0.001\nLAPLACE6:Y,30\n"
     "LEVEL1:MINORITY=INTRCPT1+SES+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+SECTOR+RANDOM/\nLEVEL2:SES=INTRCPT2/\n"
     "OUTPUT:bern.html\nTITLE:bernoulli\n"},
    {"binomial_trials", 1,
     "NONLIN:BINOMIAL,TRIALS\nMACROIT:25\nMICROIT:15\nTAYLOR:4,8\n"
     "LEVEL1:MATHACH=INTRCPT1+SES+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+MEANSES+RANDOM/\nLEVEL2:SES=INTRCPT2+RANDOM/\n"
     "FIXSIGMA2:1.000000\nOUTPUT:binom.lis\nTITLE:binomial\n"},
    {"poisson_exposure", 1,
     "NONLIN:POISSON,EXPOSE\nMACROIT:25\nMICROIT:15\nagq:y,40,9\n"
     "LEVEL1:MATHACH=INTRCPT1+FEMALE+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:FEMALE=INTRCPT2/\n"
     "OUTPUT:pois.lis\nTITLE:poisson\n"},
    {"bernoulli_emlaplace4", 1,
     "NONLIN:BERNOULLI\nMACROIT:30\nMICROIT:10\nEMLAPLACE4:Y,12\n"
     "LEVEL1:MINORITY=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+SECTOR+RANDOM/\nOUTPUT:eml.lis\nTITLE:eml\n"},
    {"ordinal4", 1,
     "NONLIN:ORDINAL,4\nMACROIT:20\nMICROIT:10\n"
     "LEVEL1:MATHACH=INTRCPT1+SES+THOLD2+THOLD3+RANDOM\n"
     "LEVEL2:INTRCPT1=INTRCPT2+SECTOR+RANDOM/\nLEVEL2:SES=INTRCPT2/\n"
     "OUTPUT:ord.lis\nTITLE:ordinal\n"},
    {"multinomial4", 1,
     "NONLIN:MULTINOMIAL,4\nMACROIT:20\nMICROIT:10\n"
     "LEVEL1:MATHACH=INTRCPT1+SES+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+SECTOR+RANDOM/\nLEVEL2:SES=INTRCPT2/\n"
     "LEVEL1:MATHACH=INTRCPT1+SES+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:SES=INTRCPT2+MEANSES/\n"
     "LEVEL1:MATHACH=INTRCPT1+SES+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:SES=INTRCPT2/\n"
     "OUTPUT:mult.lis\nTITLE:multinomial\n"},
    {"heterogeneous_sigma2", 1,
     "MACROIT:20\nMICROIT:50\nLEVEL1:MATHACH=INTRCPT1+FEMALE+SES+RANDOM\n"
     "LEVEL2:INTRCPT1=INTRCPT2+SECTOR+RANDOM/\nLEVEL2:FEMALE=INTRCPT2/\nLEVEL2:SES=INTRCPT2+RANDOM/\n"
     "HETEROL1VAR:FEMALE,SES\nOUTPUT:het.lis\nTITLE:het\n"},
    {"constraints_contrasts", 0,
     "NUMIT:50\nLEVEL1:MATHACH=INTRCPT1+SES+RANDOM\n"
     "LEVEL2:INTRCPT1=INTRCPT2+SECTOR+MEANSES+RANDOM/\nLEVEL2:SES=INTRCPT2+SECTOR+RANDOM/\n"
     "CONSTRAIN:1,2,0,1,2\nGAMMA1:0,1,0,0,-1\nGAMMA1:0,0,1,0,0\nGAMMA2:1,0,0,-1,0\n"
     "OUTPUT:con.lis\nTITLE:constraints\n"},
    {"weights", 0,
     "NUMIT:50\nLEVEL1:MATHACH=INTRCPT1+SES+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:SES=INTRCPT2/\n"
     "LEVEL1WEIGHT:FEMALE\nLEVEL2WEIGHT:SIZE\nOUTPUT:w.lis\nTITLE:weights\n"},
    {"residual_files", 0,
     "NUMIT:50\nLEVEL1:MATHACH=INTRCPT1+SES+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+SECTOR+RANDOM/\nLEVEL2:SES=INTRCPT2/\n"
     "RESFILTYPE:STATA\nRESFIL1:Y/FEMALE,PV1/MEANSES,W1\nRESFIL1NAME:r1.dta\nRESFIL2:Y/SIZE,MEANSES\n"
     "LVR:O,P\nOUTPUT:res.lis\nTITLE:residual files\n"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RoundTripCase. Without it, a failure would show the struct as raw bytes, which here are mostly
// pointers.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

// TEST_P needs a fixture that is both a test and a parameter source; deriving from CmdFileTest
// gives it the same set-up as the plain TEST_F cases below.
class RoundTrip : public CmdFileTest, public ::testing::WithParamInterface<RoundTripCase> {};

// The run as the entry does it: parse, post-process, and for a linear run the bookkeeping
// after constraints before the command file is written.
void afterparse(int flag) {
  postprocessmodel();
  // Both passes of a round trip must come through here with the same flag, or the two dumps would
  // differ by this step alone.
  if (flag == 0) gammabookkeeping();
}

// The records of the first pass serve as the expected value, so no case needs hand-written
// results. A keyword that the parser ignored in both passes would leave the dumps equal; the tests
// below therefore look at the written text itself.
TEST_P(RoundTrip, ParseWriteParseGivesSameRecords) {
  const RoundTripCase& c = GetParam();
  parse(c.text);
  afterparse(c.flag);
  // Taken as a string before the writer runs, because the records are globals that the second pass
  // fills again.
  const std::string first = dumprecords();
  const std::string out = (dir / "newcmd.veq").string();
  runfiles.datasource = "hsb.mdm";
  writecmdfile(out, c.flag);
  const std::string written = read(out);
  // The lines come as the keyword table orders them.
  EXPECT_EQ(veqtest::cmdorderfault(veq::ProgramId::veq2, written), "") << written;

  // Needed between two parses in one test: values left in the globals by the first pass could
  // stand in for a line the writer dropped, and the dumps would still agree.
  newpass();
  // The second pass reads the file from disk by its name, so what is tested is the file as the
  // writer left it.
  runfiles.cmdname = out;
  readcmdfile();
  afterparse(c.flag);
  EXPECT_EQ(first, dumprecords()) << "written file:\n" << written;
}

// The case name becomes the end of the test name, as in
// Models/RoundTrip.ParseWriteParseGivesSameRecords/linear. GoogleTest requires these to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Models, RoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CmdFileTest, LinearRunWritesTheFixedTail) {
  parse("NUMIT:100\nLEVEL1:MATHACH=INTRCPT1+SES+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+SECTOR+RANDOM/\n"
        "LEVEL2:SES=INTRCPT2/\nOUTPUT:a.lis\nTITLE:t\n");
  postprocessmodel();
  gammabookkeeping();
  runfiles.datasource = "hsb.mdm";
  const std::string out = (dir / "n.veq").string();
  writecmdfile(out, 0);
  // The input sets only NUMIT, the model, OUTPUT and TITLE; the other lines, such as STOPVAL,
  // ACCEL:5 and FIXTAU:3, show what the writer gives for settings left alone. The whole text is
  // compared, so a changed default, a new keyword or a different order means changing this list
  // too.
  EXPECT_EQ(read(out),
            "#This command file was run with hsb.mdm\n"
            "NUMIT:100\n"
            "STOPVAL:0.0000010000\n"
            "NONLIN:n\n"
            "LEVEL1:MATHACH=INTRCPT1+SES+RANDOM\n"
            "LEVEL2:INTRCPT1=INTRCPT2+SECTOR+RANDOM/\n"
            "LEVEL2:SES=INTRCPT2/\n"
            "LEVEL1WEIGHT:NONE\n"
            "LEVEL2WEIGHT:NONE\n"
            "VARIANCEKNOWN:NONE\n"
            "LEVEL1DELETION:NONE\n"
            "RESFIL1:N\n"
            "RESFIL2:N\n"
            "HETEROL1VAR:n\n"
            "ACCEL:5\n"
            "LVR:N\n"
            "LEV1OLS:0\n"
            "MLF:n\n"
            "HYPOTH:n\n"
            "FIXTAU:3\n"
            "CONSTRAIN:N\n"
            "OUTPUT:a.lis\n"
            "FULLOUTPUT:Y\n"
            "TITLE:t\n");
}

TEST_F(CmdFileTest, WriterNamesTheEmLaplaceOrderAndThresholds) {
  parse("NONLIN:ORDINAL,4\nMACROIT:20\nMICROIT:10\nLEVEL1:MATHACH=INTRCPT1+SES+THOLD2+THOLD3+RANDOM\n"
        "LEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nOUTPUT:o\nTITLE:t\n");
  postprocessmodel();
  const std::string out = (dir / "o.veq").string();
  writecmdfile(out, 1);
  const std::string text = read(out);
  // The newline in the pattern ties down the end of the line: ORDINAL,40 would not match.
  EXPECT_NE(text.find("NONLIN:ORDINAL,4\n"), std::string::npos);
  EXPECT_NE(text.find("LEVEL1:MATHACH=INTRCPT1+SES+THOLD2+THOLD3+RANDOM\n"), std::string::npos);
  // The input has no level-2 line for THOLD2, so this one comes from the writer, with RANDOM alone
  // and no closing slash.
  EXPECT_NE(text.find("LEVEL2:THOLD2=RANDOM\n"), std::string::npos);

  newpass();
  parse("NONLIN:BERNOULLI\nMACROIT:30\nMICROIT:10\nEMLAPLACE4:Y,12\nLEVEL1:MINORITY=INTRCPT1+RANDOM\n"
        "LEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nOUTPUT:o\nTITLE:t\n");
  postprocessmodel();
  // The same path is used again, so the file has to be read afresh; text still holds the ordinal
  // model's lines.
  writecmdfile(out, 1);
  EXPECT_NE(read(out).find("EMLAPLACE4:Y,12\n"), std::string::npos);
}

TEST_F(CmdFileTest, WriterRefusesAPathItCannotCreate) {
  parse("NUMIT:10\nLEVEL1:MATHACH=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nOUTPUT:o\nTITLE:t\n");
  postprocessmodel();
  ::testing::internal::CaptureStdout();
  // Opening a file for writing does not create missing parent directories, so this path fails
  // whatever the user's permissions. The writer is expected to end the run, and exitof turns that
  // into a code the test can check.
  auto [code, text] = exitof([&] { writecmdfile((dir / "no/such/dir/newcmd.veq").string(), 0); });
  // Ends the capture before the checks, so that their own failure messages reach the console.
  const std::string said = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 100);
  // The message is matched in two pieces, which leaves out the path that depends on the test's
  // directory.
  EXPECT_NE(said.find("Unable to open"), std::string::npos);
  EXPECT_NE(said.find("for writing"), std::string::npos);
}

}  // namespace
}  // namespace veq2::testing
