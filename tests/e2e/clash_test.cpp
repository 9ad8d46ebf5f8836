// Output names that would lose a file, program by program: an output that is one of the run's
// inputs, two outputs of one name, an output whose folder does not exist, and a build whose MDM
// file is named like its template or the repeat template. Each is refused with code 100 before
// anything is written: no listing, no rerun command file, no temporary, and the input unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../support/zuk2mdm.h"
#include "nokt/tests/noktmdm.h"
#include "runprog.h"
#include "veqzuk/tests/vzmdm.h"
#include "zuk3/tests/zuk3mdm.h"

namespace {

namespace fs = std::filesystem;
using e2e::readfile;
using e2e::writefile;

e2e::ProgResult run(const e2e::WorkDir& w, const std::string& prog, const std::vector<std::string>& args) {
  std::vector<std::string> all{e2e::binpath(prog), "-nowait"};
  all.insert(all.end(), args.begin(), args.end());
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  o.timeout = 30;
  return e2e::runprog(all, o);
}

// Looks for an entry whose name begins with .veqtmp_, since rfind with position 0 can match only
// at the start. Only the directory itself is listed, not its subfolders, and a directory that does
// not exist makes the iterator throw instead of giving false.
bool hastemporary(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(".veqtmp_", 0) == 0) return true;
  return false;
}

// Builds the console text for an output that would overwrite an input. Both names are quoted as
// they were spelled: STARTVALS:./data.mdm in a run given data.mdm yields "The output file
// ./data.mdm is the same file as the input file data.mdm", so the arguments must keep any leading
// ./ and must not be swapped.
std::string sameinput(const std::string& out, const std::string& in) {
  return "The output file " + out + " is the same file as the input file " + in + ". Unable to continue\n";
}
// Builds the text for two outputs that meet in one file. The order of the names matters and does
// not follow the command file: with RESFIL1NAME:./x.lis written before OUTPUT:x.lis, the expected
// text still names x.lis first. In the cases below the listing comes before the other files, and a
// residual file comes before the graph or starting-values file.
std::string sameoutput(const std::string& a, const std::string& b) {
  return "The output files " + a + " and " + b + " are the same file. Unable to continue\n";
}
// An output in a missing folder has no second file to name, so the message carries just the path
// as written. The cases use a folder called nosuch, which no test creates.
std::string nofolder(const std::string& out) { return "Unable to open " + out + " for writing\n"; }

// One program's analysis: its MDM file data.mdm, a complete model without OUTPUT:, and the rerun
// command file it writes.
struct Program {
  // Serves both as the name handed to binpath to find the executable and as the label in the
  // failure trace.
  const char* name;
  std::function<void(const e2e::WorkDir&)> writemdm;
  std::string model;
  // A field of its own because the name differs by program: nokt has newcmd.nkt, the others
  // newcmd.veq. expectrefused checks that this file is absent after the refusal.
  const char* newcmd;
};

// One way of provoking a refusal, independent of the program. The lines are glued directly to the
// end of Program::model, so each model has to end with a newline or the first added keyword would
// run into the model's last line.
struct Clash {
  const char* what;
  // May repeat a keyword the model has already set. For example, kZuk2 says RESROW:N and a case
  // adds RESROW:Y, so such a case relies on the later line taking effect. OUTPUT: belongs here
  // too, because the models leave it out.
  std::string lines;    // appended to the model
  std::string message;  // what the console shows
};

// Runs every case with the command file model.cmd: refused, data.mdm and model.cmd unchanged,
// and nothing written.
void expectrefused(const Program& p, const std::vector<Clash>& cases) {
  // Each case gets a new WorkDir, so a file left by one case cannot make the next one pass or
  // fail. The checks are EXPECTs and not ASSERTs, so one failing case still lets the remaining
  // ones run and report.
  for (const Clash& c : cases) {
    SCOPED_TRACE(std::string(p.name) + ": " + c.what);
    e2e::WorkDir w;
    p.writemdm(w);
    // The bytes are taken before the run to have something to compare with afterwards. An output
    // opened on the MDM file would truncate it even if the program then stopped with the right
    // message and code.
    const std::string mdm = readfile(w.path("data.mdm"));
    const std::string cmd = p.model + c.lines;
    writefile(w.path("model.cmd"), cmd);
    const e2e::ProgResult r = run(w, p.name, {"data.mdm", "model.cmd"});
    EXPECT_EQ(r.exitcode, 100) << r.out;
    // A search and not a comparison, since the program may print other text around the message.
    // The message's own line end is part of what is searched for.
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(readfile(w.path("data.mdm")), mdm);
    EXPECT_EQ(readfile(w.path("model.cmd")), cmd);
    // These are the names a run would leave behind if it began writing too early: the rerun
    // command file, the listing, and the starting-values file most cases use. They must be absent
    // even where the clash is about one of them, as with RESROWNAME:newcmd.veq.
    for (const std::string& f : {std::string(p.newcmd), std::string("x.lis"), std::string("sv.dat")})
      EXPECT_FALSE(fs::exists(w.path(f))) << f;
    EXPECT_FALSE(hastemporary(w.dir));
  }
}

// The MDM file is a copy of a stored one, made when the lambda runs for a case, so the stored file
// is never exposed to the program under test. The model has to stay valid for that file's
// variables, otherwise a run could be refused for a reason other than the clash.
const Program kVeq4{"veq4",
                    [](const e2e::WorkDir& w) {
                      writefile(w.path("data.mdm"), readfile(std::string(VEQ_TEST_DATA) + "/veq4/front/four.mdm"));
                    },
                    "TITLE:clash\nNUMIT:100\nLEVEL1:Y=INTRCPT1+X1,2+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+Z1+RANDOM\n"
                    "LEVEL3:INTRCPT2=INTRCPT3+W1+RANDOM\nLEVEL4:INTRCPT3=INTRCPT4+V1+RANDOM\nLEVEL4:W1=INTRCPT4\n"
                    "LEVEL3:Z1=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\nLEVEL2:X1=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\n"
                    "LEVEL4:INTRCPT3=INTRCPT4\n",
                    "newcmd.veq"};

// The MDM bytes come from the support header's default layout, so the variables named in the model
// (Y, X1, W1, Z1) have to exist in that layout. The residual files are switched off here and each
// case turns on only the one it needs, which keeps the clash under test the only one.
const Program kZuk2{"zuk2",
                    [](const e2e::WorkDir& w) {
                      z2test::writefile(w.path("data.mdm"), z2test::mdmbytes(z2test::MdmLayout{}));
                    },
                    "NUMIT:50\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X1,2+RANDOM\n"
                    "ROWCOL:INTRCPT1=THETA+W1(FIXED)+Z1(RANDOM),2+RANDOMB+RANDOMC\nROWCOL:X1=THETA\n"
                    "DEFLECTION:INDEPENDENT\nHYPOTH:N\nRESFIL1:N\nRESROW:N\nRESCOL:N\nTITLE:clash\n",
                    "newcmd.veq"};

const Program kZuk3{"zuk3",
                    [](const e2e::WorkDir& w) { z3test::writefile(w.path("data.mdm"), z3test::mdmbytes({})); },
                    "NUMIT:50\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X1,2+RANDOM\n"
                    "ROWCOL:INTRCPT1=THETA+W1(RANDOM),2+V1(FIXED)+RANDOMB+RANDOMC\nCLUS:THETA=ICPTCLUS+RANDOMD\n"
                    "CLUS:W1=ICPTCLUS+RANDOMD\nCLUS:V1=ICPTCLUS\nROWCOL:X1=THETA+RANDOMB\nCLUS:THETA=ICPTCLUS\n"
                    "LEVEL1WEIGHT:NONE\nDEFLECTION:INDEPENDENT\nHYPOTH:N\nRESFIL1:N\nRESROW:N\nRESCOL:N\nRESCLUS:N\n"
                    "TITLE:clash\n",
                    "newcmd.veq"};

const Program kVeqzuk{"veqzuk",
                      [](const e2e::WorkDir& w) { vztest::writefile(w.path("data.mdm"), vztest::mdmbytes({})); },
                      "NUMIT:50\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X1,2+RANDOM\nlevel2:INTRCPT1=INTRCPT2+SES,2+random\n"
                      "ROWCOL:INTRCPT2=THETA+RANDOMB+RANDOMC\nROWCOL:SES=THETA\nlevel2:X1=INTRCPT2\n"
                      "ROWCOL:INTRCPT2=THETA\nHYPOTH:N\nRESFIL1:N\nRESFIL2:N\nRESROW:N\nRESCOL:N\nTITLE:clash\n",
                      "newcmd.veq"};

// The model asks for neither a graph file nor variance-covariance files, so a case that needs one
// of them adds the keyword itself.
const Program kNokt{"nokt", [](const e2e::WorkDir& w) { writefile(w.path("data.mdm"), nktest::mdmbytes({})); },
                    "LEVEL1:Y=INTRCPT1+TIME+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W1,2+RANDOM\nLEVEL2:TIME=INTRCPT2\n"
                    "R_E_MODEL:HOMOL1VAR\nNUMIT:30\nTITLE:clash\nGAMMA1:0,1,0\nLVR:N\n",
                    "newcmd.nkt"};

// The residual files of zuk2, zuk3 and veqzuk against the listing, the rerun command file, the
// starting-values file and the MDM file; refused before the fit, which the listing shows.
TEST(Clash, ResidualAndStartingValueFilesOfTheCrossClassifiedPrograms) {
  // Several cases spell one of the two names with a leading ./ so that a plain string comparison
  // would miss the clash. With RESCOLNAME:sv.dat and STARTVALS:./sv.dat the texts differ but the
  // file is the same, and the message must show both spellings. The newcmd.veq cases clash with a
  // name that the command file never gives as an output of its own.
  expectrefused(kZuk2, {
                           {"RESFIL1NAME is OUTPUT", "RESFIL1:Y\nRESFIL1NAME:./x.lis\nOUTPUT:x.lis\n",
                            sameoutput("x.lis", "./x.lis")},
                           {"RESROWNAME is newcmd.veq", "RESROW:Y\nRESROWNAME:newcmd.veq\nOUTPUT:x.lis\n",
                            sameoutput("newcmd.veq", "newcmd.veq")},
                           {"STARTVALS is RESCOLNAME", "RESCOL:Y\nRESCOLNAME:sv.dat\nSTARTVALS:./sv.dat\nOUTPUT:x.lis\n",
                            sameoutput("sv.dat", "./sv.dat")},
                           {"STARTVALS is GRAPHGAMMAS", "GRAPHGAMMAS:sv.dat\nSTARTVALS:sv.dat\nOUTPUT:x.lis\n",
                            sameoutput("sv.dat", "sv.dat")},
                           {"GRAPHGAMMAS is RESROWNAME", "RESROW:Y\nRESROWNAME:g.dat\nGRAPHGAMMAS:./g.dat\nOUTPUT:x.lis\n",
                            sameoutput("g.dat", "./g.dat")},
                           {"GRAPHGAMMAS is newcmd.veq", "GRAPHGAMMAS:newcmd.veq\nOUTPUT:x.lis\n",
                            sameoutput("newcmd.veq", "newcmd.veq")},
                           {"RESROWNAME is the MDM file", "RESROW:Y\nRESROWNAME:data.mdm\nOUTPUT:x.lis\n",
                            sameinput("data.mdm", "data.mdm")},
                           {"GRAPHGAMMAS is the command file", "GRAPHGAMMAS:model.cmd\nOUTPUT:x.lis\n",
                            sameinput("model.cmd", "model.cmd")},
                           {"STARTVALS is the MDM file", "STARTVALS:./data.mdm\nOUTPUT:x.lis\n",
                            sameinput("./data.mdm", "data.mdm")},
                           {"STARTVALS in a folder that does not exist", "STARTVALS:nosuch/sv.dat\nOUTPUT:x.lis\n",
                            nofolder("nosuch/sv.dat")},
                       });
  // The first case puts the ./ on OUTPUT instead of on the residual file, the reverse of the zuk2
  // case. The listing is still named first, so the expected pair is ./x.lis and then x.lis.
  expectrefused(kZuk3, {
                           {"RESCLUSNAME is OUTPUT", "RESCLUS:Y\nRESCLUSNAME:x.lis\nOUTPUT:./x.lis\n",
                            sameoutput("./x.lis", "x.lis")},
                           {"RESFIL1NAME is newcmd.veq", "RESFIL1:Y\nRESFIL1NAME:newcmd.veq\nOUTPUT:x.lis\n",
                            sameoutput("newcmd.veq", "newcmd.veq")},
                           {"STARTVALS is RESROWNAME", "RESROW:Y\nRESROWNAME:sv.dat\nSTARTVALS:sv.dat\nOUTPUT:x.lis\n",
                            sameoutput("sv.dat", "sv.dat")},
                           {"RESCOLNAME is the MDM file", "RESCOL:Y\nRESCOLNAME:data.mdm\nOUTPUT:x.lis\n",
                            sameinput("data.mdm", "data.mdm")},
                           {"STARTVALS in a folder that does not exist", "STARTVALS:nosuch/sv.dat\nOUTPUT:x.lis\n",
                            nofolder("nosuch/sv.dat")},
                       });
  // STARTVALS against OUTPUT needs no residual file at all, so this case shows that the listing
  // and the starting-values file are compared with each other directly.
  expectrefused(kVeqzuk, {
                             {"RESFIL2NAME is OUTPUT", "RESFIL2:Y\nRESFIL2NAME:x.lis\nOUTPUT:x.lis\n",
                              sameoutput("x.lis", "x.lis")},
                             {"RESROWNAME is newcmd.veq", "RESROW:Y\nRESROWNAME:newcmd.veq\nOUTPUT:x.lis\n",
                              sameoutput("newcmd.veq", "newcmd.veq")},
                             {"STARTVALS is RESFIL1NAME", "RESFIL1:Y\nRESFIL1NAME:sv.dat\nSTARTVALS:sv.dat\nOUTPUT:x.lis\n",
                              sameoutput("sv.dat", "sv.dat")},
                             {"STARTVALS is OUTPUT", "STARTVALS:x.lis\nOUTPUT:x.lis\n", sameoutput("x.lis", "x.lis")},
                             {"RESCOLNAME is the MDM file", "RESCOL:Y\nRESCOLNAME:data.mdm\nOUTPUT:x.lis\n",
                              sameinput("data.mdm", "data.mdm")},
                         });
}

// veq4: the starting-values file against the listing, the residual files and the graph file.
TEST(Clash, StartingValuesFileOfVeq4) {
  // In the first case STARTVALS:./x.lis stands before OUTPUT:x.lis in the command file, yet the
  // message is expected to begin with x.lis. That fixes the order of the names as a matter of the
  // kind of file and not of the position of its line.
  expectrefused(kVeq4, {
                           {"STARTVALS is OUTPUT", "STARTVALS:./x.lis\nOUTPUT:x.lis\n", sameoutput("x.lis", "./x.lis")},
                           {"STARTVALS is RESFIL1NAME", "RESFIL1:Y\nRESFIL1NAME:sv.dat\nSTARTVALS:sv.dat\nOUTPUT:x.lis\n",
                            sameoutput("sv.dat", "sv.dat")},
                           {"STARTVALS is GRAPHGAMMAS", "GRAPHGAMMAS:sv.dat\nSTARTVALS:sv.dat\nOUTPUT:x.lis\n",
                            sameoutput("sv.dat", "sv.dat")},
                           {"STARTVALS is the command file", "STARTVALS:model.cmd\nOUTPUT:x.lis\n",
                            sameinput("model.cmd", "model.cmd")},
                           {"STARTVALS in a folder that does not exist", "STARTVALS:nosuch/sv.dat\nOUTPUT:x.lis\n",
                            nofolder("nosuch/sv.dat")},
                       });
}

// nokt: the graph file and the fixed-name variance-covariance files of the structures it fits
// (here the unrestricted and the homogeneous model).
TEST(Clash, GraphAndVarianceCovarianceFilesOfNokt) {
  // The two vcv cases clash with names that no keyword spells out, so they have to add
  // PRINTVARIANCE-COVARIANCE: to bring those files into the run, once with Y and once with A. The
  // model line says HOMOL1VAR, but unr_vcv.dat must still be counted among the outputs, because
  // the unrestricted model is fitted as well.
  expectrefused(kNokt, {
                           {"GRAPHGAMMAS is the MDM file", "GRAPHGAMMAS:data.mdm\nOUTPUT:x.lis\n",
                            sameinput("data.mdm", "data.mdm")},
                           {"GRAPHGAMMAS is the command file", "GRAPHGAMMAS:./model.cmd\nOUTPUT:x.lis\n",
                            sameinput("./model.cmd", "model.cmd")},
                           {"GRAPHGAMMAS is newcmd.nkt", "GRAPHGAMMAS:newcmd.nkt\nOUTPUT:x.lis\n",
                            sameoutput("newcmd.nkt", "newcmd.nkt")},
                           {"GRAPHGAMMAS is OUTPUT", "GRAPHGAMMAS:x.lis\nOUTPUT:x.lis\n", sameoutput("x.lis", "x.lis")},
                           {"OUTPUT is a vcv file", "PRINTVARIANCE-COVARIANCE:Y\nOUTPUT:homo_gamvcv.dat\n",
                            sameoutput("homo_gamvcv.dat", "homo_gamvcv.dat")},
                           {"GRAPHGAMMAS is a vcv file", "PRINTVARIANCE-COVARIANCE:A\nGRAPHGAMMAS:unr_vcv.dat\nOUTPUT:x.lis\n",
                            sameoutput("unr_vcv.dat", "unr_vcv.dat")},
                           {"GRAPHGAMMAS in a folder that does not exist", "GRAPHGAMMAS:nosuch/g.dat\nOUTPUT:x.lis\n",
                            nofolder("nosuch/g.dat")},
                       });
}

// A vcv file named like the MDM file: the MDM file of that name stays.
TEST(Clash, VarianceCovarianceFileNamedLikeTheMdmFile) {
  // The clash is turned round here: the input takes the fixed name of an output, so no line of the
  // command file names the file at fault. expectrefused cannot be used, as it always calls the MDM
  // file data.mdm.
  for (const char* prog : {"nokt", "nokt2"}) {
    SCOPED_TRACE(prog);
    e2e::WorkDir w;
    if (std::string(prog) == "nokt") {
      writefile(w.path("unr_vcv.dat"), nktest::mdmbytes({}));
      writefile(w.path("model.cmd"), kNokt.model + "PRINTVARIANCE-COVARIANCE:Y\nOUTPUT:x.lis\n");
    } else {
      const std::string data = std::string(VEQ_TEST_DATA) + "/nokt2/";
      // For nokt2 the MDM file is built by the program itself from a template whose mdmname is
      // unr_vcv.dat. The raw data are read from the test data folder, so only the build's own
      // files land in the working directory.
      writefile(w.path("t.mdmt"),
                "#NOKT2 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:" + data + "l1.dat\nl2fname:" + data +
                    "l2.dat\nl3fname:" + data +
                    "l3.dat\nnuml1var:7\nnuml2var:2\nnuml3var:2\nl1format:(A3,A4,7F10.3)\nl2format:(A3,A4,2F10.3)\n"
                    "l3format:(A3,2F10.3)\nmdmname:unr_vcv.dat\n*begin l1vars\nscore\ntime\nxv\no1\no2\no3\no4\n"
                    "*end l1vars\n*begin l2vars\nw1\nw2\n*end l2vars\n*begin l3vars\nz1\nz2\n*end l3vars\n"
                    "*begin indicvars\no1\no2\no3\no4\n*end indicvars\n");
      // An ASSERT, because without a built MDM file the run below would fail for another reason
      // and its checks would say nothing about the clash.
      ASSERT_EQ(run(w, prog, {"-r", "t.mdmt"}).exitcode, 0);
      writefile(w.path("model.cmd"),
                "LEVEL1:SCORE=INTRCPT1+TIME,2+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W1+RANDOM\n"
                "LEVEL3:INTRCPT2=INTRCPT3+Z1+RANDOM\nLEVEL3:W1=INTRCPT3\nLEVEL2:TIME=INTRCPT2+RANDOM\n"
                "LEVEL3:INTRCPT2=INTRCPT3\nR_E_MODEL:UNRESTRICTED\nNUMIT:30\nTITLE:clash\nHYPOTH:N\n"
                "PRINTVARIANCE-COVARIANCE:Y\nOUTPUT:x.lis\n");
    }
    // Read after either branch has produced the file and before the analysis starts, so the later
    // comparison covers the analysis alone and not the build.
    const std::string mdm = readfile(w.path("unr_vcv.dat"));
    const e2e::ProgResult r = run(w, prog, {"unr_vcv.dat", "model.cmd"});
    EXPECT_EQ(r.exitcode, 100) << r.out;
    EXPECT_NE(r.out.find(sameinput("unr_vcv.dat", "unr_vcv.dat")), std::string::npos) << r.out;
    EXPECT_EQ(readfile(w.path("unr_vcv.dat")), mdm);
    EXPECT_FALSE(fs::exists(w.path("x.lis")));
    EXPECT_FALSE(hastemporary(w.dir));
  }
}

// A build whose MDM file is named like its template or like the repeat template creatmdm.mdmt:
// refused before the template is rewritten or the statistics file opened.
TEST(Clash, MdmFileOfABuildNamedLikeATemplate) {
  // Each template is kept in two halves so that the mdmname line can be put between them for each
  // case. The veq4 template names its data files without a folder, while the other three point
  // into the test data folder, which is why only veq4 needs its files copied.
  const std::string data = std::string(VEQ_TEST_DATA);
  const std::string veq4files = "l1fname:l1.sav\nl2fname:l2.sav\nl3fname:l3.sav\nl4fname:l4.sav\n";
  struct Build {
    const char* prog;
    std::string head;  // the template up to its MDMNAME: line
    std::string tail;  // the template after it
    const char* sts;
  } builds[] = {
      {"veq4", "#VEQ4 MDM CREATION TEMPLATE\nrawdattype:spss\n" + veq4files + "l1missing:n\n",
       "*begin l1vars\nlevel4id:id4\nlevel3id:id3\nlevel2id:id2\nyv\nxv\n*end l1vars\n"
       "*begin l2vars\nlevel4id:id4\nlevel3id:id3\nlevel2id:id2\nwv\n*end l2vars\n"
       "*begin l3vars\nlevel4id:id4\nlevel3id:id3\nzv\n*end l3vars\n*begin l4vars\nlevel4id:id4\nv1\nv2\n*end l4vars\n",
       "VEQ4MDM.STS"},
      {"zuk2",
       "#ZUK2 MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:" + data + "/zuk2/l1.sav\nrowfname:" + data +
           "/zuk2/row.sav\ncolfname:" + data + "/zuk2/col.sav\nl1missing:n\ntimeofdeletion:now\n",
       "*begin l1vars\nrowid:ROWID\ncolid:COLID\nSCORE\nSES\n*end l1vars\n*begin rowvars\nrowid:ROWID\nW1\nW2\n"
       "*end rowvars\n*begin colvars\ncolid:COLID\nZ1\n*end colvars\n",
       "ZUK2MDM.STS"},
      {"zuk3",
       "#ZUK3 MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:" + data + "/zuk3/build/l1.sav\nrowfname:" + data +
           "/zuk3/build/row.sav\ncolfname:" + data + "/zuk3/build/col.sav\nclusfname:" + data +
           "/zuk3/build/clus.sav\nl1missing:n\ntimeofdeletion:now\n",
       "*begin l1vars\nrowid:ROWID\ncolid:COLID\nclusid:CLUSID\nSCORE\nSES\n*end l1vars\n*begin rowvars\nrowid:ROWID\n"
       "W1\nW2\n*end rowvars\n*begin colvars\ncolid:COLID\nclusid:CLUSID\nZ1\n*end colvars\n*begin clusvars\n"
       "clusid:CLUSID\nK1\n*end clusvars\n",
       "ZUK3MDM.STS"},
      {"veqzuk",
       "#VEQZUK MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:" + data + "/veqzuk/build/l1.sav\nl2fname:" + data +
           "/veqzuk/build/l2.sav\nrowfname:" + data + "/veqzuk/build/row.sav\ncolfname:" + data +
           "/veqzuk/build/col.sav\nl1missing:n\ntimeofdeletion:now\n",
       "*begin l1vars\nlevel2id:L2ID\nSCORE\nSES\n*end l1vars\n*begin l2vars\nlevel2id:L2ID\nrowid:ROWID\ncolid:COLID\n"
       "X2A\nX2B\n*end l2vars\n*begin rowvars\nrowid:ROWID\nW1\n*end rowvars\n*begin colvars\ncolid:COLID\nZ1\n"
       "*end colvars\n",
       "VEQZUKMDM.STS"},
  };
  // Four programs times four cases give 16 builds. The wording depends on the role of the file
  // that is hit: the template is an input, so ./t.mdmt against t.mdmt gives the input message,
  // whereas creatmdm.mdmt is a file the build writes and gives the two-outputs message. The third
  // case keeps the latter wording even though creatmdm.mdmt is also the template being read.
  for (const Build& b : builds) {
    struct Case {
      const char* what;
      const char* templ;    // the template's name
      const char* mdmname;
      std::string message;
    } cases[] = {
        {"MDMNAME is the template", "t.mdmt", "./t.mdmt", sameinput("./t.mdmt", "t.mdmt")},
        {"MDMNAME is the repeat template", "t.mdmt", "creatmdm.mdmt", sameoutput("creatmdm.mdmt", "creatmdm.mdmt")},
        {"MDMNAME is the repeat template read as the template", "creatmdm.mdmt", "creatmdm.mdmt",
         sameoutput("creatmdm.mdmt", "creatmdm.mdmt")},
        {"MDMNAME in a folder that does not exist", "t.mdmt", "nosuch/x.mdm", nofolder("nosuch/x.mdm")},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(b.prog) + ": " + c.what);
      e2e::WorkDir w;
      // The copies go in before the run because the names l1.sav to l4.sav in the template are
      // resolved against the working directory.
      if (std::string(b.prog) == "veq4")
        for (const char* f : {"l1.sav", "l2.sav", "l3.sav", "l4.sav"})
          writefile(w.path(f), readfile(data + "/veq4/" + f));
      const std::string text = b.head + "mdmname:" + c.mdmname + "\n" + b.tail;
      writefile(w.path(c.templ), text);
      const e2e::ProgResult r = run(w, b.prog, {"-r", c.templ});
      EXPECT_EQ(r.exitcode, 100) << r.out;
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
      // Compares the whole template, so a rewrite in place would be caught as well as a
      // truncation. When the template is itself creatmdm.mdmt, this is the check that covers the
      // repeat template.
      EXPECT_EQ(readfile(w.path(c.templ)), text);
      EXPECT_FALSE(fs::exists(w.path(b.sts)));
      // Skipped when the test has written creatmdm.mdmt itself as the template, since the file
      // then exists before the program starts.
      if (std::string(c.templ) != "creatmdm.mdmt") EXPECT_FALSE(fs::exists(w.path("creatmdm.mdmt")));
      EXPECT_FALSE(hastemporary(w.dir));
    }
  }
}

// zuk3 and veqzuk write no graph-equation file: a command file that asks for one is refused
// before anything is written.
TEST(Clash, GraphFileThatIsNeverWritten) {
  // The name g.geq matches no other file of the run, so the refusal can come only from the keyword
  // being present. The text is written out because it names the program and is neither of the
  // clash messages.
  expectrefused(kZuk3, {{"GRAPHGAMMAS", "GRAPHGAMMAS:g.geq\nOUTPUT:x.lis\n",
                         "ZUK3 writes no graph-equation file; remove GRAPHGAMMAS: from the command file.\n"}});
  expectrefused(kVeqzuk, {{"GRAPHGAMMAS", "GRAPHGAMMAS:g.geq\nOUTPUT:x.lis\n",
                           "VEQZUK writes no graph-equation file; remove GRAPHGAMMAS: from the command file.\n"}});
}

}  // namespace
