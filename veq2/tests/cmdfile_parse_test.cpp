// The keyword rules and quirks of the command-file parser, its refusals and its final checks.
#include <gtest/gtest.h>

#include <functional>

#include "veq2/cmdfile/cmdfile.h"
#include "veq2/tests/modelfixture.h"

namespace veq2::testing {
namespace {

const std::string kModel =
    "LEVEL1:MATHACH=INTRCPT1+SES+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+SECTOR+RANDOM/\nLEVEL2:SES=INTRCPT2+RANDOM/\n";

// Searches the level-2 names from the front and returns the first match, or -1 when there is none.
// The result is used directly as an index into mia.l2use, so pass only names that the fixture's
// model has.
int l2slot(const char* name) {
  for (size_t i = 0; i < varnames.l2names.size(); ++i)
    if (veq::leftnamestr(varnames.l2names[i]) == name) return static_cast<int>(i);
  return -1;
}

// One row of the table: the text goes through the parser, then the check looks at the globals the
// parser filled.
struct QuirkCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, as gtest requires.
  const char* name;
  std::string text;
  // Takes no arguments and captures nothing, because the parser's results are in globals. A failed
  // EXPECT inside it counts against the test that is running.
  std::function<void()> check;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of QuirkCase.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const QuirkCase& c, std::ostream* os) { *os << c.name; }

class Quirks : public CmdFileTest, public ::testing::WithParamInterface<QuirkCase> {};

// Has no exitof around the parse, so a row belongs here only if its text is accepted to the end.
// Text that ends the run goes into kRefusals.
TEST_P(Quirks, Parse) {
  parse(GetParam().text);
  GetParam().check();
}

// Most rows put NUMIT and kModel in front of the keyword under test, because several keywords,
// such as CONSTRAIN and LVR, are refused before a complete model. Rows with NONLIN use MACROIT and
// MICROIT instead, since the final checks refuse NUMIT in a non-linear run.
const QuirkCase kQuirks[] = {
    {"stopmicro_value", "NUMIT:5\n" + kModel + "STOPMICRO:1e-3\n", [] { EXPECT_EQ(settings.stopmicro, 1e-3); }},
    {"numit_with_policy", "NUMIT:100,N\n" + kModel,
     [] {
       // NUMIT and MICROIT write the same setting. The part before the comma is the count, and the
       // N after it becomes policy 0.
       EXPECT_EQ(settings.microit, 100);
       EXPECT_EQ(settings.numitpolicy, 0);
       EXPECT_EQ(given.hadnumit, 1);
     }},
    {"microit_has_no_policy", "MICROIT:100,N\n" + kModel,
     [] {
       EXPECT_EQ(settings.microit, 100);
       // With NUMIT the same ",N" gives 0. The 2 here shows that the letter was dropped without
       // changing the policy.
       EXPECT_EQ(settings.numitpolicy, 2);
     }},
    {"laplace_is_order_2", "NUMIT:5\n" + kModel + "LAPLACE:Y,20\n",
     [] {
       // A keyword without a digit means order 2, while a digit at its end sets the order, as in
       // EMLAPLACE4. The number after Y is the iteration count in both forms.
       EXPECT_EQ(settings.emlaplaceorder, 2);
       EXPECT_EQ(settings.emlaplaceit, 20);
     }},
    {"emlaplace4", "NUMIT:5\n" + kModel + "EMLAPLACE4:Y,30\n",
     [] {
       EXPECT_EQ(settings.emlaplaceorder, 4);
       EXPECT_EQ(settings.emlaplaceit, 30);
     }},
    {"emlaplace_no", "NUMIT:5\n" + kModel + "EMLAPLACE:N\n", [] { EXPECT_EQ(settings.emlaplaceorder, 0); }},
    {"emlaplace_other_value_is_order_2", "NUMIT:5\n" + kModel + "EMLAPLACE:X\n",
     [] { EXPECT_EQ(settings.emlaplaceorder, 2); }},
    {"constrain_y_is_ignored", "NUMIT:5\n" + kModel + "CONSTRAIN:Y\n",
     [] {
       // Y gives no codes, so it counts as no answer and the flag stays down. N in the next row is
       // an answer: it raises the flag and still leaves nothing constrained.
       EXPECT_EQ(given.hadconstrain, 0);
       EXPECT_EQ(cons.nconstrained, 0);
     }},
    {"constrain_n_only_raises_the_flag", "NUMIT:5\n" + kModel + "CONSTRAIN:N\n",
     [] {
       EXPECT_EQ(given.hadconstrain, 1);
       EXPECT_EQ(cons.nconstrained, 0);
     }},
    {"constrain_codes", "NUMIT:5\n" + kModel + "CONSTRAIN:1,1,0,7\n",
     [] {
       // Two gammas share code 1, yet nconstrained is 1, so it does not count the constrained
       // gammas. kModel has three gammas, so only three codes are kept. The 7 lies beyond the last
       // gamma and is dropped instead of being refused as out of range.
       EXPECT_EQ(cons.nconstrained, 1);
       EXPECT_EQ(cons.constraincode, (std::vector<int>{1, 1, 0}));
     }},
    {"resfil1_level2_extras_only", "NUMIT:5\n" + kModel + "RESFIL1:Y//W1\n",
     [] {
       EXPECT_EQ(settings.resfil1, 1);
       // The slashes separate the level-1 list from the level-2 list, so the empty first field
       // asks for no level-1 extras. A requested variable is marked with its own slot number, not
       // with 1.
       EXPECT_EQ(mia.l2use[l2slot("W1")], l2slot("W1"));
       EXPECT_EQ(mia.l1use[2], 0);  // FEMALE not asked for
     }},
    {"title_without_colon_is_unrecognised", "NUMIT:5\n" + kModel + "TITLE my title\n",
     [] {
       // The line is passed over and the run goes on. A LEVEL1 line without its colon is treated
       // differently and ends the run with code 8.
       EXPECT_EQ(settings.title, "");
       EXPECT_EQ(given.hadtitle, 0);
     }},
    {"title_keeps_its_leading_blank", "NUMIT:5\n" + kModel + "TITLE: my title\n",
     [] { EXPECT_EQ(settings.title, " my title"); }},
    {"title_is_cut_at_63", "NUMIT:5\n" + kModel + "TITLE:" + std::string(100, 'x') + "\n",
     [] { EXPECT_EQ(settings.title, std::string(63, 'x')); }},
    {"comment_between_level1_and_level2",
     "NUMIT:5\nLEVEL1:MATHACH=INTRCPT1+SES+RANDOM\n#a remark\nLEVEL2:INTRCPT1=INTRCPT2+SECTOR+RANDOM/\n"
     "LEVEL2:SES=INTRCPT2/\n",
     [] {
       // The # line does not break the link between LEVEL1 and its LEVEL2 lines, so both
       // coefficients are mapped. The gammas are 2 for the intercept and 1 for SES, and SES is
       // fixed because its line has no RANDOM.
       EXPECT_EQ(mia.l2map[0], 0);
       EXPECT_EQ(mia.l2map[1], 1);
       EXPECT_EQ(mc.ngammas, 3);
       EXPECT_EQ(mia.fixedcoef[1], 1);
     }},
    {"empty_line_leaves_the_coefficient_without_terms",
     "NUMIT:5\nLEVEL1:MATHACH=INTRCPT1+SES+RANDOM\n\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n",
     [] {
       // An empty line ends the search for LEVEL2 lines, unlike a # line. The LEVEL2 line after it
       // is then not attached: -99 marks a coefficient without level-2 terms, no gamma is counted,
       // and the run is not refused.
       EXPECT_EQ(mia.l2map[0], -99);
       EXPECT_EQ(mia.fixedcoef[0], 0);
       EXPECT_EQ(mc.ngammas, 0);
     }},
    {"windows_line_ends", "NUMIT:5\r\nLEVEL1:MATHACH=INTRCPT1+SES+RANDOM\r\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\r\n"
                          "LEVEL2:SES=INTRCPT2/\r\nOUTPUT:a.lis\r\nTITLE:t\r\n",
     [] {
       // The carriage return must be gone before the values are stored, or it would become the
       // last character of the file name and of the title.
       EXPECT_EQ(veq::outname, "a.lis");
       EXPECT_EQ(settings.title, "t");
       EXPECT_EQ(mia.fixedcoef[1], 1);
     }},
    {"output_skips_leading_blanks", "NUMIT:5\n" + kModel + "OUTPUT:x  y.lis\n",
     [] { EXPECT_EQ(veq::outname, "x  y.lis"); }},
    {"multinomial_four_categories_three_sets",
     "NONLIN:MULTINOMIAL,4\nMACROIT:5\nMICROIT:5\n" + kModel + kModel + kModel,
     [] {
       // Four categories need 4 - 1 = 3 sets, and each LEVEL1 line starts the next one. The
       // selection is stored set after set with 9 variables in each, hence 27 entries, and three
       // copies of kModel give 3 x 3 = 9 gammas.
       EXPECT_EQ(mc.neqsets, 3);
       EXPECT_EQ(mia.l1sel.size(), 3u * 9u);
       EXPECT_EQ(mc.ngammas, 9);
     }},
    {"ordinal_threshold_slots",
     "NONLIN:ORDINAL,4\nMACROIT:5\nMICROIT:5\nLEVEL1:MATHACH=INTRCPT1+SES+THOLD2+THOLD3+RANDOM\n",
     [] {
       // Four categories need 4 - 2 = 2 thresholds, which are appended as extra level-1 variables:
       // 9 + 2 = 11, with THOLD2 in slot 9 and THOLD3 in slot 10. They can then be selected in the
       // LEVEL1 line like variables of the MDM.
       EXPECT_EQ(mc.n1p, 11);
       EXPECT_EQ(veq::leftnamestr(varnames.l1names[9]), "THOLD2");
       EXPECT_EQ(veq::leftnamestr(varnames.l1names[10]), "THOLD3");
       EXPECT_EQ(mia.l1sel[10], 1);
     }},
    // Without a LEVEL1: line the dialogue asks for the model: no set and no threshold is missing.
    {"multinomial_model_left_to_the_dialogue", "NONLIN:MULTINOMIAL,4\nMACROIT:5\nMICROIT:5\n",
     [] {
       // The number of sets comes from the NONLIN line alone, before a model line is seen. The
       // check for too few sets must therefore hold back while hadlevel1 is 0.
       EXPECT_EQ(mc.neqsets, 3);
       EXPECT_EQ(given.hadlevel1, 0);
     }},
    {"ordinal_model_left_to_the_dialogue", "NONLIN:ORDINAL,4\nMACROIT:5\nMICROIT:5\n",
     [] {
       // The threshold slots are added by the NONLIN line itself, so they exist although nothing
       // has selected them yet.
       EXPECT_EQ(mc.n1p, 11);
       EXPECT_EQ(given.hadlevel1, 0);
     }},
    {"hypoth_n_settles_the_question", "NUMIT:5\n" + kModel + "HYPOTH:n\n", [] { EXPECT_EQ(given.hadhypoth, 1); }},
    {"hypoth_y_settles_the_question", "NUMIT:5\n" + kModel + "HYPOTH:Y\n", [] { EXPECT_EQ(given.hadhypoth, 1); }},
    {"no_hypoth_line_leaves_the_question", "NUMIT:5\n" + kModel, [] { EXPECT_EQ(given.hadhypoth, 0); }},
    {"lvr_roles", "NUMIT:5\n" + kModel + "LVR:O,P\n",
     [] {
       // O is stored as 1 and P as 2, with one letter for each of kModel's two random
       // coefficients; a single letter is refused. Using LVR also turns full maximum likelihood
       // on, although the text has no MLF line.
       EXPECT_EQ(settings.lvrflag, 1);
       EXPECT_EQ(settings.lvrroles, (std::vector<int>{1, 2}));
       EXPECT_EQ(settings.fullml, 1);
     }},
    {"lvr_all_ignored_drops_the_roles", "NUMIT:5\n" + kModel + "LVR:I,I\n",
     [] {
       // With each coefficient ignored there is no regression left to do, so the flag goes down
       // too and the roles do not stay behind as a list of ignored entries.
       EXPECT_EQ(settings.lvrflag, 0);
       EXPECT_TRUE(settings.lvrroles.empty());
     }},
    {"spatial_needs_a_spatial_table", "NUMIT:5\n" + kModel + "DOSPATIALCORRELATION:Y\n",
     [] { EXPECT_EQ(settings.dospatial, 0); }},
    {"accel_default_under_full_ml", "NUMIT:5\n" + kModel + "MLF:Y\n", [] { EXPECT_EQ(settings.accel, 3); }},
    {"accel_floor_under_reml", "NUMIT:5\n" + kModel + "ACCEL:1\n", [] { EXPECT_EQ(settings.accel, 3); }},
    {"startvals_cut_at_writeonly", "NUMIT:5\n" + kModel + "STARTVALS:sv.dat/writeonly\n",
     [] { EXPECT_EQ(settings.startvalsname, "sv.dat"); }},
    {"resfil_names_by_kind", "NUMIT:5\n" + kModel + "RESFILTYPE:SYSTAT\n",
     [] {
       // RESFILTYPE changes the extension of both default names, even though neither residual file
       // was asked for.
       EXPECT_EQ(settings.resfil1name, "RESFIL1.CMD");
       EXPECT_EQ(settings.resfil2name, "RESFIL2.CMD");
     }},
    {"emlaplace_on_binomial_is_dropped",
     "NONLIN:BINOMIAL,TRIALS\nMACROIT:5\nMICROIT:5\n" + kModel + "LAPLACE:Y,10\n",
     [] {
       // LAPLACE on a binomial model is dropped quietly and the run goes on. LAPLACE6 on a Poisson
       // model, by contrast, is refused by the final checks.
       EXPECT_EQ(settings.emlaplaceorder, 0);
       EXPECT_EQ(settings.fixsigma2, 1.0);
     }},
    {"emlaplace_clears_weights", "NONLIN:BERNOULLI\nMACROIT:5\nMICROIT:5\n" + kModel.substr(0, 0) +
                                     "LEVEL1:MINORITY=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
                                     "LEVEL1WEIGHT:FEMALE\nLAPLACE:Y\n",
     [] {
       // Y without a count is enough to turn the iterations on. The weight variable named earlier
       // in the text is then set back to 0, whereas without LAPLACE it would stand.
       EXPECT_EQ(settings.emlaplaceorder, 2);
       EXPECT_EQ(settings.lev1weightvar, 0);
     }},
    {"level2_centring_and_extras", "NUMIT:5\nLEVEL1:MATHACH=INTRCPT1+RANDOM\n"
                                   "LEVEL2:INTRCPT1=INTRCPT2+MEANSES,2+RANDOM/SIZE,W1\n",
     [] {
       // The option after the comma is stored at the variable's own slot, here MEANSES in slot 2.
       // The names after the slash are kept as a list of slot numbers in the order written, SIZE
       // as 3 and W1 as 4.
       EXPECT_EQ(mia.l2centre[2], 2);
       EXPECT_EQ(mia.l2extra[0], 3);
       EXPECT_EQ(mia.l2extra[1], 4);
       EXPECT_EQ(given.hadextra, 1);
     }},
};

// Gives names such as Keywords/Quirks.Parse/emlaplace4, so a single row can be picked with a gtest
// filter.
INSTANTIATE_TEST_SUITE_P(Keywords, Quirks, ::testing::ValuesIn(kQuirks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CmdFileTest, DevianceWithoutDfWarns) {
  // Either half of the pair must warn when the other is absent. It is a warning only: parse
  // returns and the loop goes on.
  for (const char* line : {"DF:3\n", "DF:4\n", "DEVIANCE:100.5\n"}) {
    // Each round starts from a newly set up model, because reading a command file does not reset
    // everything: the title and given.hadextra outlive it.
    setupmdm();
    ::testing::internal::CaptureStdout();
    parse("NUMIT:5\n" + kModel + line);
    // Compares the whole output, so this also shows that the model lines print nothing of their
    // own.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), " Deviance and df must be specified together\n") << line;
  }
}

TEST_F(CmdFileTest, BadCentringOptionShowsTheRestOfTheLine) {
  ::testing::internal::CaptureStdout();
  // 3 is no valid option for a level-1 variable. The message quotes the line from the comma on,
  // which is the point where the parser stopped understanding it.
  parse("NUMIT:5\nLEVEL1:MATHACH=INTRCPT1+FEMALE,3+SES+RANDOM\n");
  std::string said = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("Problem at this point: ,3+SES+RANDOM\ninvalid option on level-1 variable, 3\n"), std::string::npos)
      << said;
  // SES comes after the bad option, and its selection shows that the rest of the line was still
  // read.
  EXPECT_EQ(mia.l1sel[3], 1);
}

TEST_F(CmdFileTest, UnknownKeywordIsReportedAndSkipped) {
  ::testing::internal::CaptureStdout();
  parse("NUMIT:5\nFOO:1\n" + kModel);
  std::string said = ::testing::internal::GetCapturedStdout();
  // The LEVEL1 line follows the unknown word, so the flag checked next proves that only the one
  // line was skipped.
  EXPECT_NE(said.find("Unrecognized control word, ignored: FOO:1\n"), std::string::npos);
  EXPECT_EQ(given.hadlevel1, 1);
}

TEST_F(CmdFileTest, NoCommandFileLeavesTheDefaults) {
  // Values that differ from the defaults are planted first. Otherwise the checks could not tell a
  // setting that was reset from one that was never touched.
  settings.microit = 77;
  settings.title = "old";
  given.hadextra = 1;
  // An empty name means there is no command file: readcmdfile then sets the defaults and returns
  // without trying to open anything. A name that cannot be opened ends the run instead.
  runfiles.cmdname.clear();
  readcmdfile();
  EXPECT_EQ(settings.microit, 0);
  EXPECT_EQ(settings.stopmicro, 1e-6);
  // 5 holds only while nothing else is given. The table above shows MLF:Y bringing the default to
  // 3, and ACCEL:1 being raised to 3.
  EXPECT_EQ(settings.accel, 5);
  EXPECT_EQ(settings.resfiltype, 6);
  EXPECT_EQ(settings.deviance, -1e36);
  EXPECT_EQ(settings.title, "old");  // the title is not among the reset settings
  EXPECT_EQ(given.hadextra, 1);
  EXPECT_EQ(mia.l2map[0], -99);
}

// One text that must end the run, with the three things seen from outside: the exit code, the text
// given to the exit routine and the console output.
struct RefusalCase {
  const char* name;
  std::string text;
  // 8 covers malformed lines and bad list entries, 9 unknown names, 10 level-1 terms out of MDM
  // order, and 100 refusals explained on the console.
  int code;
  // Compared in full. For code 8 it is the line number padded to three characters, as in "  2", or
  // the offending text. For code 9 it is the unknown name, or the whole line when the name is
  // empty. In this table it stays empty for codes 10 and 100.
  std::string exittext;  // text handed to the exit routine
  // Searched for as a substring. An empty string is found in every output, so a row with "" here
  // leaves the console text unchecked.
  std::string said;      // console text expected (a part of it)
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public CmdFileTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, EndTheRun) {
  const RefusalCase& c = GetParam();
  ::testing::internal::CaptureStdout();
  // exitof runs the parse and hands back the code and text of the exit, so the test process
  // survives a run that ends. If the parse returns normally the code is -1, and the row fails.
  auto [code, text] = exitof([&] { parse(c.text); });
  // Fetching the text also ends the capture. It must happen before the checks, so that their own
  // output is not swallowed, and before another capture starts, since gtest allows one at a time.
  const std::string said = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, c.code);
  EXPECT_EQ(text, c.exittext);
  EXPECT_NE(said.find(c.said), std::string::npos) << said;
}

// The opening of a non-linear run. MACROIT is needed because the final checks refuse a NONLIN type
// without it, and MICROIT takes the place of NUMIT.
const std::string kNl = "NONLIN:BERNOULLI\nMACROIT:5\nMICROIT:5\n";
// Only the intercept has a LEVEL2 line here, which is accepted: SES is simply left without level-2
// terms.
const std::string kBern = "LEVEL1:MINORITY=INTRCPT1+SES+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n";

const RefusalCase kRefusals[] = {
    // Malformed lines: code 8 with the line number.
    {"no_colon", "NUMIT:5\nLEVEL1 MATHACH\n", 8, "  2", ""},
    {"blank_after_colon", "NUMIT:5\n\n#c\nOUTPUT: out.lis\n", 8, "  4", ""},
    {"nothing_after_colon", "NUMIT:\n", 8, "  1", ""},
    {"level1_without_equals", "NUMIT:5\nLEVEL1:MATHACH\n", 8, "LEVEL1:MATHACH", ""},
    {"level2_without_equals", "NUMIT:5\nLEVEL1:MATHACH=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1\n", 8, "  3", ""},
    {"level2_of_another_coefficient", "NUMIT:5\nLEVEL1:MATHACH=INTRCPT1+SES+RANDOM\nLEVEL2:SES=INTRCPT2\n", 8, "  3",
     ""},
    {"line_count_after_given_back_line",
     "NUMIT:5\nLEVEL1:MATHACH=INTRCPT1+RANDOM\nTITLE:x\nOUTPUT: o\n", 8, "  4", ""},
    {"bad_extra_variable", "NUMIT:5\nLEVEL1:MATHACH=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/NOSUCH\n", 8,
     "NOSUCH", "bad extra variable: NOSUCH\n"},
    {"lvr_bad_letter", "NUMIT:5\n" + kModel + "LVR:O,X\n", 8, "X", "lvr must be specifed as o, p or i"},
    {"lvr_list_too_short", "NUMIT:5\n" + kModel + "LVR:O\n", 8, "O", "lvr must be specifed as o, p or i"},
    {"fixsigma2_inf", "NUMIT:5\nFIXSIGMA2:inf\n", 8, "  2", ""},
    {"deviance_inf", "DEVIANCE:-inf\n", 8, "  1", ""},
    // Unknown names: code 9 with the name.
    {"unknown_outcome", "NUMIT:5\nLEVEL1:NOSUCH=INTRCPT1+RANDOM\n", 9, "NOSUCH", "Batch file outvar specification invalid\n"},
    {"intercept_as_outcome", "NUMIT:5\nLEVEL1:INTRCPT1=INTRCPT1+RANDOM\n", 9, "INTRCPT1",
     "Batch file outvar specification invalid\n"},
    {"unknown_level1_term", "NUMIT:5\nLEVEL1:MATHACH=INTRCPT1+NOSUCH+RANDOM\n", 9, "NOSUCH",
     "Batch file level1 specification invalid\n"},
    {"unknown_level2_term", "NUMIT:5\nLEVEL1:MATHACH=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+NOSUCH\n", 9, "NOSUCH",
     "Batch file level2 specification invalid\n"},
    {"unknown_weight1", "NUMIT:5\n" + kModel + "LEVEL1WEIGHT:NOSUCH\n", 9, "NOSUCH", "Batch file wgtvar1 specification invalid\n"},
    {"level2_name_as_weight2", "NUMIT:5\n" + kModel + "LEVEL2WEIGHT:SES\n", 9, "SES", "Batch file wgtvar2 specification invalid\n"},
    {"unknown_precision", "NUMIT:5\n" + kModel + "VARIANCEKNOWN:X\n", 9, "X", "Batch file autovknown specification invalid\n"},
    {"unknown_trials", "NONLIN:BINOMIAL,NOSUCH\n", 9, "NOSUCH", "Batch file nlcntvar specification invalid\n"},
    {"unknown_deletion", "NUMIT:5\nLEVEL1DELETION:INTRCPT1\n", 9, "INTRCPT1", "Batch file level1deletion specification invalid\n"},
    {"unknown_heterol1var", "NUMIT:5\n" + kModel + "HETEROL1VAR:NOSUCH\n", 9, "NOSUCH", "Batch file heterol1var specification invalid\n"},
    {"unknown_plausvals", "NUMIT:5\n" + kModel + "PLAUSVALS:PV1,NOSUCH\n", 9, "NOSUCH", "Batch file plausvals specification invalid\n"},
    {"unknown_resfil1", "NUMIT:5\n" + kModel + "RESFIL1:Y/SES/NOSUCH\n", 9, "NOSUCH", "Batch file resfil1 specification invalid\n"},
    {"unknown_resfil2", "NUMIT:5\n" + kModel + "RESFIL2:Y/SES\n", 9, "SES", "Batch file resfil2 specification invalid\n"},
    // An empty name: the message is the whole line.
    {"empty_outcome_names_the_line", "NUMIT:5\nLEVEL1:=INTRCPT1+RANDOM\n", 9, "LEVEL1:=INTRCPT1+RANDOM",
     "Batch file outvar specification invalid\n"},
    {"empty_level2_term_names_its_line", "NUMIT:5\nLEVEL1:MATHACH=INTRCPT1+SES\nLEVEL2:INTRCPT1=INTRCPT2++RANDOM/\n", 9,
     "LEVEL2:INTRCPT1=INTRCPT2++RANDOM/", "Batch file level2 specification invalid\n"},
    {"empty_level1_term_after_level2_names_level1", "NUMIT:5\nLEVEL1:MATHACH=INTRCPT1++RANDOM\nLEVEL2:INTRCPT1=INTRCPT2/\n",
     9, "LEVEL1:MATHACH=INTRCPT1++RANDOM", "Batch file level1 specification invalid\n"},
    {"empty_deletion_name", "NUMIT:5\nLEVEL1DELETION:SES,\n", 9, "LEVEL1DELETION:SES,",
     "Batch file level1deletion specification invalid\n"},
    // Level-1 terms out of MDM order.
    {"terms_out_of_order", "NUMIT:5\nLEVEL1:MATHACH=INTRCPT1+SES+FEMALE+RANDOM\n", 10, "", ""},
    // Messages with code 100.
    {"taylor", "TAYLOR:3\n", 100, "", "taylor must be set to 2 or 4!\n"},
    {"numit_zero", "NUMIT:0\n", 100, "", "numit must be greater than 0!\n"},
    {"microit_zero", "MICROIT:-1\n", 100, "", "microit must be greater than 0!\n"},
    {"bad_nonlin", "NONLIN:GAMMA\n", 100, "", "Incorrect non-linear type: GAMMA\n"},
    {"ordinal_after_model", "NUMIT:5\n" + kModel + "NONLIN:ORDINAL,4\n", 100, "",
     "Nonlin:ordinal/multinomial must be specified before model or residual file\n"},
    {"ordinal_without_categories", "NONLIN:ORDINAL\n", 100, "", "For multinomial/ordinal, you must specify the number of categories\n"},
    {"ordinal_without_intercept", "NONLIN:ORDINAL,4\nLEVEL1:MATHACH=SES+RANDOM\n", 100, "",
     "Level-1 intercept must be specified in ordinal runs!\n"},
    {"thousand_categories", "NONLIN:ORDINAL,1000\n", 100, "", "At most 999 categories can be analysed\n"},
    {"too_many_thresholds", "NONLIN:ORDINAL,3\nLEVEL1:MATHACH=INTRCPT1+THOLD2+THOLD3+RANDOM\n", 100, "",
     "You have specified more than 1 thresholds in the command file!\n"},
    {"fourth_multinomial_set", "NONLIN:MULTINOMIAL,4\nMACROIT:5\nMICROIT:5\n" + kModel + kModel + kModel + kModel, 100,
     "", "You have too many sets of equations!\n"},
    // A category model from the file must be whole.
    {"multinomial_one_of_two_sets", "NONLIN:MULTINOMIAL,3\nMACROIT:5\nMICROIT:5\n" + kModel, 100, "",
     "You have too few sets of equations!\nA multinomial model of 3 categories needs 2 LEVEL1: lines.\n"},
    {"multinomial_two_of_three_sets", "NONLIN:MULTINOMIAL,4\nMACROIT:5\nMICROIT:5\n" + kModel + kModel, 100, "",
     "You have too few sets of equations!\nA multinomial model of 4 categories needs 3 LEVEL1: lines.\n"},
    {"ordinal_without_its_threshold", "NONLIN:ORDINAL,3\nMACROIT:5\nMICROIT:5\n" + kModel, 100, "",
     "You have specified fewer than 1 thresholds in the command file!\n"
     "An ordinal model of 3 categories needs THOLD2 on its LEVEL1: line.\n"},
    {"ordinal_one_of_two_thresholds",
     "NONLIN:ORDINAL,4\nMACROIT:5\nMICROIT:5\nLEVEL1:MATHACH=INTRCPT1+SES+THOLD2+RANDOM\n", 100, "",
     "You have specified fewer than 2 thresholds in the command file!\n"
     "An ordinal model of 4 categories needs THOLD2 to THOLD3 on its LEVEL1: line.\n"},
    {"ordinal_one_threshold_twice",
     "NONLIN:ORDINAL,4\nMACROIT:5\nMICROIT:5\nLEVEL1:MATHACH=INTRCPT1+SES+THOLD2+THOLD2+RANDOM\n", 100, "",
     "You have specified fewer than 2 thresholds in the command file!\n"},
    {"gamma_before_model", "GAMMA1:1,0\n", 100, "", "Gammas must be specified after complete model\n"},
    {"constrain_before_model", "CONSTRAIN:1,1\n", 100, "", "Constraints must be specified after complete model\n"},
    {"heterol1var_before_model", "HETEROL1VAR:SES\n", 100, "", "heterol1var must be specified after level-1 model\n"},
    {"plausvals_before_model", "PLAUSVALS:PV1,PV2\n", 100, "", "plausvals must be specified after level-1 model\n"},
    {"lvr_before_model", "LVR:O\n", 100, "", "lvr must be specified after complete model\n"},
    {"lvr_without_tau", "NUMIT:5\nLEVEL1:MATHACH=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2\nLVR:O\n", 100, "",
     "There is no tau, so lvr cannot be used!\n"},
    {"agq_without_points", "AGQ:Y,20\n", 100, "", "\nMaximum number of iterations and quadrature points must be specified.\n"},
    {"bad_resfiltype", "RESFILTYPE:EXCEL\n", 100, "", "Invalid resfiltype.\n"},
    // Values no run can use: the message names the keyword.
    {"heterol1var_intercept", "NUMIT:5\n" + kModel + "HETEROL1VAR:INTRCPT1\n", 100, "",
     "INTRCPT1 cannot be a predictor of the level-1 variance: the variance model has its own intercept\n"},
    {"heterol1var_intercept_in_list", "NUMIT:5\n" + kModel + "HETEROL1VAR:SES,INTRCPT1\n", 100, "",
     "INTRCPT1 cannot be a predictor of the level-1 variance"},
    {"stopval_nan", "STOPVAL:nan\n", 100, "", "stopval must be a number of 0 or more!\n"},
    // What is not a number is refused, never read as 0 or cut short.
    {"stopval_not_a_number", "STOPVAL:abc\n", 100, "", "stopval must be a number of 0 or more!\n"},
    // STOPMICROX matches STOPMICRO by its first eight characters; its value starts after the
    // tenth, so ":1e-3" is no number.
    {"stopmicrox_value_is_no_number", "NUMIT:5\n" + kModel + "STOPMICROX:1e-3\n", 100, "",
     "stopmicro must be a number of 0 or more!\n"},
    {"numit_exponent_form", "NUMIT:1e308\n", 100, "",
     "numit must be a whole number, optionally followed by ,Y or ,N, not \"1e308\"!\n"},
    {"numit_other_policy", "NUMIT:5,X\n", 100, "",
     "numit must be a whole number, optionally followed by ,Y or ,N, not \"5,X\"!\n"},
    {"fixsigma2_not_a_number", "FIXSIGMA2:abc\n", 8, "  1", ""},
    // Settings that are counts or types: a number that is none, or out of its range, is refused.
    {"accel_nan", "ACCEL:nan\n", 100, "", "ACCEL: must be a whole number from 0 to 100000000, not \"nan\"!\n"},
    {"accel_negative", "ACCEL:-1\n", 100, "", "ACCEL: must be a whole number from 0 to 100000000, not \"-1\"!\n"},
    {"accel_overflow", "ACCEL:1e999\n", 100, "", "ACCEL: must be a whole number from 0 to 100000000, not \"1e999\"!\n"},
    {"accel_junk", "ACCEL:5x\n", 100, "", "ACCEL: must be a whole number from 0 to 100000000, not \"5x\"!\n"},
    {"lev1ols_negative", "LEV1OLS:-3\n", 100, "", "LEV1OLS: must be a whole number from 0 to 100000000, not \"-3\"!\n"},
    {"lev1ols_junk", "LEV1OLS:ten\n", 100, "", "LEV1OLS: must be a whole number from 0 to 100000000, not \"ten\"!\n"},
    {"spatcorrtype_other", "SPATCORRTYPE:3\n", 100, "", "SPATCORRTYPE: must be a whole number from 1 to 2, not \"3\"!\n"},
    {"spatcorrtype_fraction", "SPATCORRTYPE:1.5\n", 100, "", "SPATCORRTYPE: must be a whole number from 1 to 2, not \"1.5\"!\n"},
    {"gamma_nan", "NUMIT:5\n" + kModel + "GAMMA1:nan\n", 8, "  5", ""},
    {"gamma_with_junk", "NUMIT:5\n" + kModel + "GAMMA1:1,0x\n", 8, "  5", ""},
    {"stopval_negative", "STOPVAL:-1\n", 100, "", "stopval must be a number of 0 or more!\n"},
    {"stopmicro_inf", "STOPMICRO:inf\n", 100, "", "stopmicro must be a number of 0 or more!\n"},
    {"stopmacro_negative", "STOPMACRO:-0.5\n", 100, "", "stopmacro must be a number of 0 or more!\n"},
    {"stopmacro_overflow", "STOPMACRO:1e999\n", 100, "", "stopmacro must be a number of 0 or more!\n"},
    {"numit_above_largest", "NUMIT:100000001\n", 100, "", "numit must be at most 100000000!\n"},
    {"numit_beyond_int", "NUMIT:99999999999999999999\n", 100, "", "numit must be at most 100000000!\n"},
    {"microit_above_largest", "MICROIT:2147483648\n", 100, "", "microit must be at most 100000000!\n"},
    {"macroit_above_largest", "MACROIT:100000001,N\n", 100, "", "macroit must be at most 100000000!\n"},
    {"macroit_negative", "MACROIT:-3\n", 100, "", "macroit must not be negative!\n"},
    // The final checks, in their order.
    {"check2_plausible_values_with_nonlinear", kNl + kBern + "PLAUSVALS:PV1,PV2\n", 100, "",
     "You can not do a combination of non-linear and plausible values\nat this time.\n"},
    {"check2_plausible_values_with_heterogeneous", "MACROIT:5\nMICROIT:5\n" + kModel + "HETEROL1VAR:SES\nPLAUSVALS:PV1,PV2\n",
     100, "", "You can not do a combination of heterogeneous variance and plausible values\nat this time.\n"},
    {"check2_nonlinear_with_heterogeneous", kNl + kBern + "HETEROL1VAR:SES\n", 100, "",
     "You can not do a combination of non-linear and heterogeneous l1 variances\nat this time.\n"},
    {"check5_macroit_without_type", "MACROIT:5\n" + kModel, 100, "",
     "If non-linear iterations desired, the type must be specified\n"},
    {"check5_type_without_macroit", "NONLIN:BERNOULLI\nMICROIT:5\n" + kBern, 100, "",
     " macroit must be specified if nonlin or heterol1var are specified.\n"},
    {"check6_numit_in_nonlinear", kNl + "NUMIT:5\n" + kBern, 100, "",
     " The numit directive should not be used when specifying a non-linear or\n"
     " heterogeneous L1 variance model. Use the microit and macroit keywords.\n"},
    {"check8_stopval_in_heterogeneous", "MACROIT:5\nMICROIT:5\n" + kModel + "HETEROL1VAR:SES\nSTOPVAL:0.001\n", 100, "",
     " The stopval directive should not be used when specifying a\n heterogeneous variance model."
     " Use the stopmicro and stopmacro keywords.\n"},
    {"check9_agq_in_ordinal", "NONLIN:ORDINAL,4\nMACROIT:5\nMICROIT:5\nAGQ:Y,10,5\n", 100, "",
     " The program cannot do adaptive quadrature for multinomial/ordinal runs yet.\n"},
    {"check9_lvr_in_multinomial", "NONLIN:MULTINOMIAL,3\nMACROIT:5\nMICROIT:5\n" + kModel + kModel + "LVR:O,P\n", 100, "",
     " The program cannot do latent variable regressions in a multinomial run.\n"},
    {"check11_laplace6_on_poisson", "NONLIN:POISSON\nMACROIT:5\nMICROIT:5\n" + kModel + "LAPLACE6:Y\n", 100, "",
     "LaPlace iterations may only be done on Bernoulli analyses."},
    {"check12_trials_in_model", "NONLIN:BINOMIAL,SES\nMACROIT:5\nMICROIT:5\n" + kModel, 100, "",
     " The binomial count variable is also used in the model!\n"},
    {"check12_exposure_in_model", "NONLIN:POISSON,SES\nMACROIT:5\nMICROIT:5\n" + kModel, 100, "",
     " The poisson variable exposure variable is also used in the model!\n"},
    // Counts that are not whole numbers in range.
    {"agq_negative_points", "AGQ:Y,50,-3\n", 100, "",
     "\nAGQ: the number of quadrature points must be a whole number from 1 to 300, not \"-3\".\n"},
    {"agq_zero_points", "AGQ:Y,50,0\n", 100, "", "quadrature points must be a whole number from 1 to 300, not \"0\""},
    {"agq_points_above_maximum", "AGQ:Y,5,5000\n", 100, "",
     "quadrature points must be a whole number from 1 to 300, not \"5000\""},
    {"agq_words", "AGQ:Y,abc,xyz\n", 100, "",
     "\nAGQ: the number of iterations must be a whole number from 0 to 1000000, not \"abc\".\n"},
    {"agq_points_with_tail", "AGQ:Y,5,7x\n", 100, "", "points must be a whole number from 1 to 300, not \"7x\""},
    {"laplace6_negative", "LAPLACE6:Y,-5\n", 100, "",
     "\nLAPLACE6: the number of iterations must be a whole number from 0 to 1000000, not \"-5\".\n"},
    {"laplace8_words", "LAPLACE8:Y,many\n", 100, "", "LAPLACE8: the number of iterations must be"},
    {"laplace_fraction", "LAPLACE:Y,2.5\n", 100, "", "LAPLACE: the number of iterations must be"},
    {"emlaplace_empty_count", "EMLAPLACE6:Y,\n", 100, "", "EMLAPLACE6: the number of iterations must be"},
    {"check17_plausible_values_out_of_order", "NUMIT:5\n" + kModel + "PLAUSVALS:PV2,PV1\n", 100, "",
     "Plausible value variables must be specified in the same order as they\nappear in the mdm file.\n"},
};

// ValuesIn copies the rows, and each becomes a test of its own, such as
// Lines/Refusals.EndTheRun/no_colon. One failing row does not hide the others.
INSTANTIATE_TEST_SUITE_P(Lines, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CmdFileTest, ThresholdNamesAreReserved) {
  // Renames a variable of the model before the parse. THOLDX is not a name that four categories
  // would generate, so the prefix alone must be enough for the refusal.
  varnames.l1names[2] = veq::makename("THOLDX", 8);
  ::testing::internal::CaptureStdout();
  // No LEVEL1 line is needed: the names are already checked when the NONLIN line is read, which is
  // also where the threshold names are added.
  auto [code, text] = exitof([&] { parse("NONLIN:ORDINAL,4\n"); });
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Variable names starting with THOLD are reserved for ordinal runs\n");
  EXPECT_EQ(code, 100);
}

TEST_F(CmdFileTest, VknownMdmRefusesLevel1ResidualFile) {
  // Must be set before the parse, which refuses RESFIL1:Y for such an MDM as soon as it meets the
  // line, with no model given.
  flags.vknownmdm = 1;
  ::testing::internal::CaptureStdout();
  auto [code, text] = exitof([&] { parse("NUMIT:5\nRESFIL1:Y\n"); });
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nVEQ2 cannot make vknown level-1 residual files.\n");
  EXPECT_EQ(code, 100);
  EXPECT_EQ(given.hadnobase, 1);  // raised before the file is read
}

TEST_F(CmdFileTest, MissingCommandFileEndsWithCode100) {
  // A file that is not there, in the test's own directory. Unlike an empty name, this must end the
  // run.
  runfiles.cmdname = (dir / "none.veq").string();
  ::testing::internal::CaptureStdout();
  // Calls readcmdfile directly, because parse works from a given text and this test needs the name
  // to lead nowhere.
  auto [code, text] = exitof([] { readcmdfile(); });
  std::string said = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 100);
  EXPECT_NE(said.find("for reading"), std::string::npos);
}

TEST_F(CmdFileTest, ParseOfACompleteFileNeedsNoDialogue) {
  // Answers each question the dialogue could ask. An explicit N or NONE counts as an answer as
  // much as a value does, so such lines cannot be left out as if they were defaults.
  parse("NUMIT:5\n" + kModel +
        "LEVEL1DELETION:NONE\nHETEROL1VAR:n\nCONSTRAIN:N\nHYPOTH:n\nLVR:N\nRESFIL1:N\nRESFIL2:N\nLEV1OLS:10\n"
        "TITLE:t\nOUTPUT:o.lis\n");
  EXPECT_NO_THROW(modeldialog());
  // Starts over, so that the answers of the first file cannot count for the second, which leaves
  // LEVEL1DELETION and the later keywords open.
  setupmdm();
  parse("NUMIT:5\n" + kModel + "TITLE:t\n");
  auto [code, text] = exitof([] { modeldialog(); });
  EXPECT_EQ(code, 100);
  // The dialogue asks what the file left open; an empty standard input gives no answer, and the
  // run names the first keyword the file lacks.
  EXPECT_EQ(text, "LEVEL1DELETION: not given and no console input");
}

}  // namespace
}  // namespace veq2::testing

namespace veq2::testing {
namespace {

// Odd values end the run with a message or are taken, never read outside a value or an array
// (the sanitizer build runs these too).
TEST_F(CmdFileTest, OddLinesEndCleanly) {
  // Unlike kModel this gives SES no LEVEL2 line, so the model has a single gamma. The GAMMA1 and
  // CONSTRAIN rows with seven values thus offer far more than there is room for, and the surplus
  // must be ignored.
  const std::string model = "LEVEL1:MATHACH=INTRCPT1+SES+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n";
  // The number is the expected exit code, and -1 means the parse returned normally. The last two
  // rows lie on either side of the 16384-byte line buffer: 40000 characters end the run with 100,
  // while 16000 plus ":1" fit and are merely an unknown keyword.
  const std::vector<std::pair<std::string, int>> cases = {
      {"LEVEL1:=INTRCPT1\n", 9},
      {"LEVEL1:MATHACH=\n", 9},
      {"LEVEL1:MATHACH=INTRCPT1+SES,\n", -1},
      {"LEVEL1:MATHACH=INTRCPT1\nLEVEL2:INTRCPT1=\n", 9},
      {"LEVEL1:MATHACH=INTRCPT1\nLEVEL2:INTRCPT1=+\n", 9},
      {"LEVEL1:MATHACH=INTRCPT1\nLEVEL2:INTRCPT1=/x\n", 8},
      {"LEVEL1:MATHACH=INTRCPT1\nLEVEL2:INTRCPT1=INTRCPT2+SECTOR+MEANSES+SIZE+W1+SECTOR\n", 8},
      {"NONLIN:ORDINAL,1\n", 100},
      {"NONLIN:MULTINOMIAL,x\n", 100},
      {"NONLIN:BINOMIAL,\n", 100},  // no macro iterations
      {"AGQ:Y,\n", 100},
      {"AGQ:y,3,4\n", -1},
      {"EMLAPLACE:\n", 8},
      {"NUMIT:5\n" + model + "GAMMA999:1,2\n", -1},
      {"NUMIT:5\n" + model + "GAMMA1:1,2,3,4,5,6,7\n", -1},
      {"NUMIT:5\n" + model + "CONSTRAIN:1,1,1,1,1,1,1\n", -1},
      // Codes outside 0..ngammas: one would loop over 2^31 groups, negative ones drop gammas.
      {"NUMIT:5\n" + model + "CONSTRAIN:2147483647\n", 8},
      {"NUMIT:5\n" + model + "CONSTRAIN:99999999999999999999999\n", 8},
      {"NUMIT:5\n" + model + "CONSTRAIN:-1,1\n", 8},
      {"NUMIT:5\n" + model + "CONSTRAIN:0,1,1\n", -1},
      {"NUMIT:5\n" + model + "RESFIL1:Y/\n", -1},
      {"NUMIT:5\n" + model + "RESFIL1:Y///\n", -1},
      {"NUMIT:5\n" + model + "RESFIL2:Y/\n", -1},
      {"NUMIT:5\n" + model + "LVR:\n", 8},
      {"TAYLOR:2,\n", -1},
      // A line longer than the 16384-byte buffer (a binary file, /dev/zero) is refused.
      {std::string("NUMIT:5\n") + std::string(40000, 'X') + ":1\n", 100},
      {std::string("NUMIT:5\n") + std::string(16000, 'X') + ":1\n", -1},
  };
  for (const auto& c : cases) {
    const std::string& text = c.first;
    const int code = c.second;
    // A run that ends halfway keeps what it had already set, such as the extra threshold names of
    // an ordinal line, so each text needs a newly set up model.
    setupmdm();
    ::testing::internal::CaptureStdout();
    // Only the code matters here. The console output is captured and thrown away, but it still has
    // to be fetched so that the next round can start its own capture.
    auto result = exitof([&] { parse(text); });
    ::testing::internal::GetCapturedStdout();
    // EXPECT lets the remaining texts run after a failure. The text is cut to 80 characters so
    // that the 40000-character line does not flood the report; substr simply returns less for
    // shorter texts.
    EXPECT_EQ(result.first, code) << text.substr(0, 80);
  }
}

}  // namespace
}  // namespace veq2::testing
