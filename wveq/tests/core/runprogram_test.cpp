// Starting the console programs through a recording starter: the argument lists of an analysis, an
// imputation series and an MDM build, the exit codes and their messages, the listing View Output
// shows, and the not-saved dialog's buttons.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "../treebuild.h"
#include "common/run/fatal.h"
#include "common/run/options.h"
#include "fixtures.h"
#include "names.h"
#include "wveq/cmdfile/cmdwrite.h"
#include "wveq/cmdfile/runprogram.h"
#include "wveq/model/commands.h"
#include "wveq/model/paths.h"
#include "wveq/model/runsettings.h"

using namespace wveq;
using namespace wveqtest;

namespace {

// One start as the recorder saw it: the program's path, its arguments without the program name,
// and whether the caller asked to wait for its end.
struct Call {
  std::string program;
  std::vector<std::string> args;
  bool wait;
};

// Puts a recorder in the place of the real starter: no process runs, each start is added to calls,
// and the test chooses the exit codes the code under test gets back. The paths hold blanks and
// quotes, so an argument that was split or quoted on the way would show.
class Run : public Doc {
 protected:
  void SetUp() override {
    Doc::SetUp();
    setrunner([this](const std::string& p, const std::vector<std::string>& a, bool w) {
      calls.push_back({p, a, w});
      RunOutcome o;
      o.started = true;
      // The call is already recorded, hence the minus 1. The codes are used in turn and start
      // over: with {0, 7} the first call gets 0, the second 7, the third 0 again. An empty list
      // means that every run succeeds.
      o.exitcode = exitcodes.empty() ? 0 : exitcodes[(calls.size() - 1) % exitcodes.size()];
      return o;
    });
    setmodeltype(kVeq2);
    paths.exepath[kVeq2] = "/opt/veq/veq2";
    paths.mdmpath = "/data/my \"first\" model.mdm";
    paths.cmdpath = "/data/run one.veq";
  }
  void TearDown() override {
    // The recorder holds a pointer to this fixture, so it has to go before the fixture does.
    setrunner(nullptr);
    Doc::TearDown();
  }
  std::vector<Call> calls;
  std::vector<int> exitcodes;
};

TEST_F(Run, OneAnalysisPassesTheFilesUnchangedAndPostsViewOutput) {
  EXPECT_EQ(runanalysis(), 0);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, "/opt/veq/veq2");
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-nowait", "/data/my \"first\" model.mdm", "/data/run one.veq"}));
  EXPECT_TRUE(calls[0].wait);
  EXPECT_TRUE(msgs.empty());
  ASSERT_EQ(menustate.posted.size(), 1u);
  EXPECT_EQ(menustate.posted[0].first, cmdviewoutput);
}

TEST_F(Run, ExitCodesGiveTheirMessages) {
  exitcodes = {3};
  // The result counts failed runs and is not the exit code: code 3 gives 1 here, and the series
  // below with codes 2, 0 and 1 gives 2.
  EXPECT_EQ(runanalysis(), 1);
  EXPECT_EQ(msgs, std::vector<std::string>{"The analysis completed with errors."});
  // The listing is shown all the same.
  EXPECT_EQ(menustate.posted.back().first, cmdviewoutput);
}

// A failed run that left the listing there as it was wrote none: View Output is posted saying
// so, and not with that earlier run's listing as this run's output.
TEST_F(Run, AListingAFailedRunDidNotWriteIsAnEarlierRuns) {
  struct Case {
    const char* name;
    bool before;  // a listing is there before the run
    bool writes;  // the run writes it
    int code;
    int param;
  };
  // Only the first row meets all three conditions for the earlier-run mark: a listing was there,
  // the run did not write it, and the exit code is not 0. Each other row breaks at least one of
  // them and expects 0.
  const Case cases[] = {
      {"failed, listing untouched", true, false, 3, kListingOfEarlierRun},
      {"failed, listing written", true, true, 3, 0},
      {"failed, no listing", false, false, 3, 0},
      {"failed, first listing written", false, true, 3, 0},
      {"went well, listing untouched", true, false, 0, 0},
  };
  paths.outputpath = "earlier.lis";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the row before left, so that the row's own flag alone decides whether a listing
    // exists before the run.
    std::remove("earlier.lis");
    if (c.before) std::ofstream("earlier.lis") << "the listing of another model\n";
    // The two listing texts differ in length, so the change shows in the file's size even if both
    // writes get the same file time. The row is captured by reference, so this starter must not be
    // called once the test is over.
    setrunner([&c](const std::string&, const std::vector<std::string>&, bool) {
      if (c.writes) std::ofstream("earlier.lis") << "this run's listing, longer than the other\n";
      RunOutcome o;
      o.started = true;
      o.exitcode = c.code;
      return o;
    });
    menustate.posted.clear();
    runanalysis();
    ASSERT_EQ(menustate.posted.size(), 1u);
    EXPECT_EQ(menustate.posted[0], std::make_pair(static_cast<int>(cmdviewoutput), c.param));
  }
  std::remove("earlier.lis");
}

TEST_F(Run, AnImputationSeriesRunsEveryDataSetAndNamesTheFailedOnes) {
  paths.mipaths = {"/d/imp0.mdm", "/d/imp 1.mdm", "/d/imp2.mdm"};
  runsettings.nmifiles = 3;
  // The first and third data sets fail. The -mi options count them from 0, the message from 1, so
  // the failures of -mi0 and -mi2 are reported as 1,3.
  exitcodes = {2, 0, 1};
  EXPECT_EQ(runanalysis(), 2);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-w", "-nowait", "-mi0", "/d/imp0.mdm", "/data/run one.veq"}));
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"-w", "-nowait", "-mi1", "/d/imp 1.mdm", "/data/run one.veq"}));
  // The last data set has its own list: -mi2 comes first and -e is added, which the earlier ones
  // must not have.
  EXPECT_EQ(calls[2].args, (std::vector<std::string>{"-mi2", "-w", "-nowait", "-e", "/d/imp2.mdm", "/data/run one.veq"}));
  EXPECT_EQ(msgs, std::vector<std::string>{"Analyses 1,3, completed with errors. Please examine the subanalyses"});
}

TEST_F(Run, AProgramThatIsMissingOrCannotStart) {
  paths.exepath[kVeq2].clear();
  // With no path known for the program nothing is started, so the result is -1 and not a count of
  // failures, and no View Output is posted.
  EXPECT_EQ(runanalysis(), -1);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(msgs, std::vector<std::string>{"veq2 cannot be found."});
  EXPECT_TRUE(menustate.posted.empty());
  msgs.clear();
  // Without the recorder the start is really tried. A program that cannot be started counts as one
  // failed analysis, so the result is 1 and the general message follows the specific one.
  setrunner(nullptr);
  paths.exepath[kVeq2] = "/nonexistent/veq2";
  EXPECT_EQ(runanalysis(), 1);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0], "/nonexistent/veq2 cannot be found.  This program needs to be in the same directory as wveq.exe or in your path!");
  EXPECT_EQ(msgs[1], "The analysis completed with errors.");
}

// Every start of a console program, read by the programs' own option reader: the files where they
// belong and no pause before the exit (which held the run window for 4 seconds after the work was
// done), whatever pause the program has by default.
TEST_F(Run, EveryStartLeavesTheProgramNoExitPause) {
  paths.mipaths = {"/d/imp0.mdm", "/d/imp1.mdm"};
  struct Start {
    const char* what;
    std::vector<std::string> args;
    std::string mdm, cmd;
  };
  // The build list goes in without withoutpause, so buildargs has to carry the no-pause option
  // itself. Its mdm and cmd are empty because the file must arrive through the template callback
  // instead.
  const Start starts[] = {
      {"analysis", withoutpause(analysisargs()), paths.mdmpath, paths.cmdpath},
      {"imputed data set 0", withoutpause(imputationargs(0, 2)), "/d/imp0.mdm", paths.cmdpath},
      {"last imputed data set", withoutpause(imputationargs(1, 2)), "/d/imp1.mdm", paths.cmdpath},
      {"MDM build", buildargs("/t/b.mdmt"), "", ""},
  };
  // Static so that the callback below can set it without a capture; it is cleared before each
  // parse, so a value from an earlier pass cannot count.
  static std::string template_;
  for (const Start& st : starts)
    for (int pause : {3, 0}) {
      std::vector<std::string> argv{"veq2"};
      argv.insert(argv.end(), st.args.begin(), st.args.end());
      std::vector<char*> a;
      // These pointers lead into the strings of argv, which must not change from here on. The null
      // added after them ends the array as in main and is not part of the count passed on.
      for (std::string& s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      // Starting from 3 shows that the arguments turn the pause off, starting from 0 that they do
      // not turn it on.
      veq::pausesecs = pause;
      template_.clear();
      const veq::RunOptions o = veq::parserunoptions(
          static_cast<int>(argv.size()), a.data(), "VEQ2", [](const char* f) { template_ = f; },
          [](const char*) { FAIL() << "usage"; });
      EXPECT_EQ(veq::pausesecs, 0) << st.what;
      EXPECT_EQ(o.mdmname, st.mdm) << st.what;
      EXPECT_EQ(o.cmdname, st.cmd) << st.what;
      if (st.mdm.empty()) EXPECT_EQ(template_, "/t/b.mdmt");
    }
  // The loop leaves this global at 0; later tests in the same process get 3 again.
  veq::pausesecs = 3;
}

TEST_F(Run, TheMdmBuildCall) {
  setmodeltype(kZuk3);
  paths.exepath[kZuk3] = "/opt/veq/zuk3";
  exitcodes = {0, 7};
  // Here 1 means success and 0 failure, the reverse of runanalysis, where 0 means that no run
  // failed.
  EXPECT_EQ(runmdmbuild(kZuk3, "/t/my template.mdmt"), 1);
  EXPECT_EQ(runmdmbuild(kZuk3, "/t/my template.mdmt"), 0);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].program, "/opt/veq/zuk3");
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-w", "-nowait", "-r", "/t/my template.mdmt"}));
  EXPECT_EQ(runmdmbuild(kNokt, "x.mdmt"), 0);
  EXPECT_EQ(msgs.back(), "nokt cannot be found.");
}

TEST_F(Run, GraphCommandsAfterARunThatAskedForAGraphFile) {
  setmodeltype(kVeq3);
  paths.exepath[kVeq3] = "/opt/veq/veq3";
  // Clears the menu first, so that the commands found enabled below were enabled by the run.
  resetmenustate();
  runsettings.makegraph = 1;
  runsettings.nonlin = 3;
  runanalysis();
  EXPECT_TRUE(menustate.isenabled(cmdgraphmodel));
  EXPECT_TRUE(menustate.isenabled(cmdgraphci));
  EXPECT_FALSE(menustate.isenabled(cmdgraphcoefs));
  EXPECT_FALSE(menustate.isenabled(cmdgraphresidpred));
}

TEST_F(Run, HtmlListingsAndAveragedListings) {
  // No such file was written: the extension alone decides, in either case of letters. Other names
  // are judged by their content, and "<HTM" is one letter short of the tag.
  EXPECT_TRUE(ishtmlfile("results.HTM"));
  std::ofstream("results.txt") << "<HTML><body></body></HTML>";
  EXPECT_TRUE(ishtmlfile("results.txt"));
  std::ofstream("plain.txt") << "<HTM";
  EXPECT_FALSE(ishtmlfile("plain.txt"));
  EXPECT_FALSE(ishtmlfile("missing.txt"));
  paths.outputpath = "out";
  EXPECT_EQ(listingpath(), "out");
  runsettings.nmifiles = 2;
  EXPECT_EQ(listingpath(), "out.avg");
  paths.outputpath = "/runs/model.html";
  EXPECT_EQ(listingpath(), "/runs/model_avg.html");
  // The directory has a dot too, so the extension must be looked for after the last slash.
  // Plausible values alone, with no imputed files, also lead to the averaged listing.
  paths.outputpath = "/runs.d/result.lis";
  runsettings.nmifiles = 0;
  runsettings.nplausvals = 2;
  EXPECT_EQ(listingpath(), "/runs.d/result.avg");
}

// A model to save: one level-1 predictor in a VEQ2 header.
void smallmodel() {
  fakeheader(kVeq2);
  makelabelitems();
  startmodel(1);
  addl1(0, 1);
  addl1(2);
}

TEST_F(Run, RunTheModelShownUsesTheTemporaryFileAndLeavesTheModelUnsaved) {
  smallmodel();
  paths.tempcmdpath = "wveqtemp.veq";
  paths.cmdpath = "mine.veq";
  docstate.savestate = 1;
  // Button 108 writes the model to the temporary file and sets state 3, which makes the next
  // runanalysis pass that file instead of cmdpath. The run then puts the state back to 1, so the
  // model still counts as unsaved.
  notsavedbutton(1, 108, {});
  EXPECT_EQ(docstate.savestate, 3);
  std::ifstream t("wveqtemp.veq");
  std::string first;
  std::getline(t, first);
  // getline takes off only the line feed; the carriage return that stays shows that the lines end
  // in CR LF.
  EXPECT_EQ(first, "#WVEQ CMD FILE FOR /data/my \"first\" model.mdm\r");
  runanalysis();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args.back(), "wveqtemp.veq");
  EXPECT_EQ(paths.cmdpath, "mine.veq");
  EXPECT_EQ(docstate.savestate, 1);
  std::remove("wveqtemp.veq");
}

TEST_F(Run, NotSavedButtons) {
  smallmodel();
  paths.tempcmdpath = "wveqtemp.veq";
  paths.cmdpath.clear();
  int asked = 0;
  // Stands in for the save dialog: it names the file, returns 0 for a choice made and counts how
  // often it was asked. A return of -2 further down means cancelled.
  auto ask = [&] {
    ++asked;
    paths.cmdpath = "chosen.veq";
    return 0;
  };
  docstate.savestate = 1;
  notsavedbutton(1, 1, ask);
  EXPECT_EQ(docstate.savestate, 0);
  notsavedbutton(1, 2, ask);
  EXPECT_EQ(docstate.savestate, 1);
  // Save with no command file named asks for one; the file named, "Save" is enabled.
  menustate.enable(cmdsave, false);
  notsavedbutton(1, 136, ask);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(docstate.savestate, 0);
  EXPECT_TRUE(std::ifstream("chosen.veq").good());
  EXPECT_TRUE(menustate.isenabled(cmdsave));
  // Save with one named writes it; Save as always asks.
  docstate.savestate = 1;
  notsavedbutton(1, 136, ask);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(docstate.savestate, 0);
  menustate.enable(cmdsave, false);
  notsavedbutton(1, 153, ask);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(menustate.isenabled(cmdsave));
  // A cancelled save dialog cancels the caller's operation and names no file.
  menustate.enable(cmdsave, false);
  docstate.savestate = 1;
  notsavedbutton(1, 153, [] { return -2; });
  EXPECT_EQ(docstate.savestate, 1);
  EXPECT_FALSE(menustate.isenabled(cmdsave));
  // "Save and run" onto a file that cannot be written says so and cancels the run.
  for (int button : {136, 153}) {
    msgs.clear();
    docstate.savestate = 1;
    paths.cmdpath.clear();
    notsavedbutton(1, button, [] {
      // On Linux this device opens for writing but fails each write for lack of space, so the
      // error shows only when the result of writing is checked, not just the opening.
      paths.cmdpath = "/dev/full";
      return 0;
    });
    EXPECT_EQ(docstate.savestate, 1) << button;
    EXPECT_EQ(msgs, std::vector<std::string>{kMsgCannotWriteCmd}) << button;
  }
  // A temporary file that cannot be made.
  paths.tempcmdpath = "/nonexistent/dir/wveqtemp.veq";
  // The state stays 1 and does not become 3, since a later run would otherwise look for a
  // temporary file that was never made.
  notsavedbutton(1, 108, ask);
  EXPECT_EQ(docstate.savestate, 1);
  ASSERT_FALSE(msgs.empty());
  EXPECT_NE(msgs.back().find("/nonexistent/dir/wveqtemp.veq. Please save the model in another directory."), std::string::npos);
  // The template's flag in mode 2.
  int flag = 5;
  notsavedbutton(2, 1, {}, &flag);
  EXPECT_EQ(flag, 0);
  notsavedbutton(2, 2, {}, &flag);
  EXPECT_EQ(flag, 1);
  std::remove("chosen.veq");
}

TEST_F(Run, SaveAndSaveAs) {
  smallmodel();
  paths.cmdpath.clear();
  savecmdfile();
  EXPECT_EQ(msgs.back(), "You can't do this \nHow did you get here?");
  paths.cmdpath = "/nonexistent/x.veq";
  savecmdfile();
  EXPECT_EQ(msgs.back(), "Can't open command file for writing");
  // A cancelled Save As keeps the command file.
  EXPECT_EQ(saveascmdfile([] { return -2; }), 0);
  EXPECT_EQ(paths.cmdpath, "/nonexistent/x.veq");
  EXPECT_EQ(saveascmdfile([] {
              paths.cmdpath = "saved.veq";
              return 0;
            }),
            1);
  EXPECT_EQ(docstate.savestate, 0);
  EXPECT_TRUE(menustate.isenabled(cmdsave));
  EXPECT_TRUE(menustate.isenabled(cmdeditcmd));
  std::remove("saved.veq");
}

TEST_F(Run, WritingWithoutAModelWritesNothing) {
  // A header alone is no model, as startmodel was not called. The text is then empty, and
  // writecmdfile must return before it creates the file or marks the model as saved.
  fakeheader(kVeq2);
  docstate.savestate = 1;
  EXPECT_EQ(cmdfiletext(), "");
  EXPECT_EQ(writecmdfile("none.veq"), 0);
  EXPECT_FALSE(std::ifstream("none.veq").good());
  EXPECT_EQ(docstate.savestate, 1);
}

}  // namespace
