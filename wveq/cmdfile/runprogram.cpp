/*
 * Decides how the model reaches the console programs and what the user is told afterwards.
 * runanalysis builds an argument list from paths and passes it through withoutpause and runprogram
 * to startprogram, which calls the installed starter or plainrunner. Two function-local statics
 * are shared by these calls: the starter, and the folder that the living RunFolder set.
 * notsavedbutton comes before a run: its button 108 writes the temporary command file and leaves
 * savestate 3, which runanalysis reads and turns back to 1. Saving and opening go through
 * writecmdfile and readcmdfile, and the menu commands tied to them are enabled after these
 * succeed.
 */
#include "wveq/cmdfile/runprogram.h"

#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "wveq/cmdfile/cmdread.h"
#include "wveq/cmdfile/cmdwrite.h"
#include "wveq/model/commands.h"
#include "wveq/model/family.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/modeltype.h"
#include "wveq/model/paths.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/showmsg.h"

extern char** environ;

namespace wveq {

namespace {

// Constructed on first use, so setrunner may be called even during the static initialisation of
// another source file.
ProcessRunner& runner() {
  static ProcessRunner r;
  return r;
}

std::string& currentrunfolder() {
  static std::string f;
  return f;
}

// The position of the extension's "." in path (after its last "/"), or npos.
size_t extensiondot(const std::string& path) {
  // A dot inside a folder name does not count: "/a.b/run" has its last dot at 2 and its last slash
  // at 4, so the result is npos, while "run.txt" gives 3.
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
  return dot;
}

// What tells whether a run wrote a file: its inode, size and time of the last change, or none.
struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long sec = 0, nsec = 0;
  // Two stamps of a missing file compare equal, which is why runanalysis also asks for
  // before.exists.
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampof(const std::string& path) {
  FileStamp f;
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return f;
  f = {true, st.st_dev, st.st_ino, st.st_size, static_cast<long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec)};
  return f;
}

}  // namespace

void setrunner(ProcessRunner r) { runner() = std::move(r); }

// The outer folder is kept in outer_ and put back by the destructor, so folders nest; the objects
// must end in the reverse order of their creation.
RunFolder::RunFolder(std::string folder) : outer_(std::move(currentrunfolder())) { currentrunfolder() = std::move(folder); }
RunFolder::~RunFolder() { currentrunfolder() = std::move(outer_); }
const std::string& runfolder() { return currentrunfolder(); }

RunOutcome plainrunner(const std::string& program, const std::vector<std::string>& args, bool wait) {
  RunOutcome o;
  // Checked before the spawn to tell the reasons apart: ENOENT and ENOTDIR set notfound, another
  // reason such as EACCES leaves it false and shows through error.
  if (::access(program.c_str(), X_OK) != 0) {
    o.notfound = errno == ENOENT || errno == ENOTDIR;
    o.error = std::strerror(errno);
    return o;
  }
  // The pointers borrow the strings of program and args, which outlive the spawn; the const_cast
  // is there because posix_spawn takes char* const[]. The list must end with a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // The folder change happens in the child, so the front end's own current folder stays as it is.
  if (!runfolder().empty()) ::posix_spawn_file_actions_addchdir_np(&actions, runfolder().c_str());
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) {
    o.notfound = rc == ENOENT;
    o.error = std::strerror(rc);
    return o;
  }
  o.started = true;
  if (!wait) return o;
  int status = 0;
  // A signal that interrupts the wait is not the end of the child, so the wait is taken up again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code; -1 makes runprogram count it as failed.
  o.exitcode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

RunOutcome startprogram(const std::string& program, const std::vector<std::string>& args, bool wait) {
  return runner() ? runner()(program, args, wait) : plainrunner(program, args, wait);
}

int runprogram(const std::string& program, const std::vector<std::string>& args, bool wait) {
  const RunOutcome o = startprogram(program, args, wait);
  if (!o.started) {
    showmsg(o.notfound || o.error.empty() ? program + kMsgNotFoundTail : o.error);
    return 0;
  }
  if (!wait) return 1;
  return o.exitcode == 0 ? 1 : 0;
}

namespace {
// The file names of a run after its options: a (relative) name that begins with "-" would be
// taken for an option, so the options are then ended by "--", which every program accepts.
void appendfiles(std::vector<std::string>& args, const std::string& mdmfile, const std::string& cmdfile) {
  if (mdmfile.rfind('-', 0) == 0 || cmdfile.rfind('-', 0) == 0) args.emplace_back("--");
  args.push_back(mdmfile);
  args.push_back(cmdfile);
}
}  // namespace

std::vector<std::string> analysisargs() {
  std::vector<std::string> args;
  appendfiles(args, paths.mdmpath, paths.cmdpath);
  return args;
}

std::vector<std::string> imputationargs(int j, int n) {
  const std::string mi = "-mi" + std::to_string(j);
  // j must be a valid index of mipaths; runanalysis limits n to its size for this.
  const std::string& mdmfile = paths.mipaths[static_cast<size_t>(j)];
  std::vector<std::string> args = j < n - 1 ? std::vector<std::string>{"-w", mi} : std::vector<std::string>{mi, "-w", "-e"};
  appendfiles(args, mdmfile, paths.cmdpath);
  return args;
}

std::vector<std::string> withoutpause(std::vector<std::string> args) {
  // The programs pause 3 to 4 seconds before they exit so that a console window stays readable;
  // the front end shows their output itself. "-w" brings the pause back, so kNoWait goes after the
  // last one.
  size_t at = 0;
  // For the last of 3 imputed sets, -mi2 -w -e gives at = 2 and so -mi2 -w -nowait -e.
  // analysisargs has no -w, so there the option lands at the front, before any "--".
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i] == "-w") at = i + 1;
  args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), kNoWait);
  return args;
}

std::vector<std::string> buildargs(const std::string& templatepath) { return withoutpause({"-w", "-r", templatepath}); }

int runanalysis() {
  const bool temporary = docstate.savestate == 3;
  const std::string kept = paths.cmdpath;
  // analysisargs and imputationargs read paths.cmdpath, so the temporary file is swapped in there
  // for the length of the run.
  if (temporary) paths.cmdpath = paths.tempcmdpath;
  const int t = mtype.modeltype;
  const std::string program = t >= 1 && t <= 8 ? paths.exepath[static_cast<size_t>(t)] : std::string();
  int failed = -1;
  const std::string listing = listingpath();
  const FileStamp before = stampof(listing);
  if (program.empty()) {
    showmsg(std::string(programname(t)) + " cannot be found.");
  } else {
    const int n = std::min(runsettings.nmifiles, static_cast<int>(paths.mipaths.size()));
    // Without the lower bound a negative nmifiles would become a huge size_t.
    std::vector<int> runresults(static_cast<size_t>(std::max(n, 0)), 0);
    failed = 0;
    if (n > 0) {
      std::string list;
      for (int j = 0; j < n; ++j) {
        runresults[static_cast<size_t>(j)] = runprogram(program, withoutpause(imputationargs(j, n)), true);
        // The series goes on after a failed set. The message numbers the sets from 1: failures at
        // j 0 and 2 give "1,3,".
        if (!runresults[static_cast<size_t>(j)]) {
          ++failed;
          list += std::to_string(j + 1) + ",";
        }
      }
      if (failed) showmsg("Analyses " + list + " completed with errors. Please examine the subanalyses");
    } else if (!runprogram(program, withoutpause(analysisargs()), true)) {
      failed = 1;
      showmsg(kMsgRunErrors);
    }
  }
  // Undone before the early return below, so the user's path also comes back when no program was
  // found.
  if (temporary) {
    paths.cmdpath = kept;
    docstate.savestate = 1;
  }
  if (failed < 0) return failed;
  if (runsettings.makegraph) {
    menustate.enable(cmdgraphmodel, true);
    if (mtype.ishier && mtype.nlevels < 4) {
      for (int c : {cmdgraphcoefs, cmdgraphresidbox, cmdgraphresidpred, cmdgraphci}) menustate.enable(c, true);
      // For a categorical outcome this leaves cmdgraphci as the one enabled command of the four.
      if (outcomefamily().categorical())
        for (int c : {cmdgraphcoefs, cmdgraphresidbox, cmdgraphresidpred}) menustate.enable(c, false);
    }
  }
  // A failed run that left the listing as it was wrote none: the file there is an earlier run's.
  const bool earlier = failed > 0 && before.exists && stampof(listing) == before;
  // Failed runs post it too; only an empty program path returns before this.
  menustate.post(cmdviewoutput, earlier ? kListingOfEarlierRun : 0);
  return failed;
}

std::string earlierlistingmessage(const std::string& listing) {
  return "The analysis ended with errors before it wrote its output. " + listing +
         " is the output of an earlier run and is not shown.";
}

// Sets no folder itself: the build runs in that of the RunFolder alive at the call.
int runmdmbuild(int modeltype, const std::string& templatepath) {
  const std::string program = modeltype >= 1 && modeltype <= 8 ? paths.exepath[static_cast<size_t>(modeltype)] : std::string();
  if (program.empty()) {
    showmsg(std::string(programname(modeltype)) + " cannot be found.");
    return 0;
  }
  return runprogram(program, buildargs(templatepath), true);
}

bool ishtmlfile(const std::string& path) {
  const size_t dot = extensiondot(path);
  // Four characters are compared, so .htm, .html and .HTML all decide without opening the file.
  if (dot != std::string::npos && strncasecmp(path.c_str() + dot, ".htm", 4) == 0) return true;
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) return false;
  char b[5] = {};
  const size_t n = std::fread(b, 1, 5, fp);
  std::fclose(fp);
  return n == 5 && strncasecmp(b, "<html", 5) == 0;
}

std::string listingpath() {
  const std::string& out = paths.outputpath;
  const bool averaged = runsettings.nplausvals != 0 || runsettings.nmifiles != 0;
  if (out.empty() || !averaged) return out;
  const size_t dot = extensiondot(out);
  // run.html becomes run_avg.html and run.txt becomes run.avg, but a run.txt with HTML content
  // becomes run_avg.html.
  if (ishtmlfile(out)) return (dot == std::string::npos ? out : out.substr(0, dot)) + "_avg.html";
  return (dot == std::string::npos ? out + "." : out.substr(0, dot + 1)) + "avg";
}

namespace {

int writeto(const std::string& path) { return writecmdfile(path); }

}  // namespace

void notsavedbutton(int mode, int button, const std::function<int()>& askpath, int* templateflag) {
  switch (button) {
    case 1:
      if (mode == 1) docstate.savestate = 0;
      if (mode == 2 && templateflag) *templateflag = 0;
      break;
    case 2:
      if (mode == 1) docstate.savestate = 1;
      if (mode == 2 && templateflag) *templateflag = 1;
      break;
    case 108:
      if (writeto(paths.tempcmdpath) != 0) {
        char cwd[4096] = {};
        if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
        showmsg(std::string("Unable to open ") + cwd + paths.tempcmdpath + ". Please save the model in another directory.");
        docstate.savestate = 1;
        break;
      }
      if (mode == 1) docstate.savestate = 3;
      break;
    case 136:
    case 153: {
      // In mode 1 "Save" writes straight to the model's own command file. The temporary file does
      // not count as one, so it leads to askpath; a missing askpath counts as cancelled.
      const bool named = !paths.cmdpath.empty() && paths.cmdpath != paths.tempcmdpath;
      if ((button == 153 || mode != 1 || !named) && (!askpath || askpath() != 0)) {
        docstate.savestate = 1;
        break;
      }
      // The caller's operation is cancelled: say why, as "Save" does.
      if (writeto(paths.cmdpath) != 0) {
        showmsg(kMsgCannotWriteCmd);
        docstate.savestate = 1;
        break;
      }
      // The model now has a command file of its own, as after "Save As".
      menustate.enable(cmdsave, true);
      // No savestate is set here: the successful writecmdfile already made it 0.
      break;
    }
    default:
      break;
  }
}

void savecmdfile() {
  if (paths.cmdpath.empty()) {
    showmsg("You can't do this \nHow did you get here?");
    return;
  }
  if (writecmdfile(paths.cmdpath) != 0) showmsg(kMsgCannotWriteCmd);
}

int saveascmdfile(const std::function<int()>& ask) {
  const std::string kept = paths.cmdpath;
  // Cleared so that an ask that returns 0 without naming a file is noticed; the kept path comes
  // back on a cancel and on a failed write.
  paths.cmdpath.clear();
  if (!ask || ask() != 0 || paths.cmdpath.empty()) {
    paths.cmdpath = kept;
    return 0;
  }
  if (writecmdfile(paths.cmdpath) != 0) {
    showmsg(kMsgCannotWriteCmd);
    paths.cmdpath = kept;
    return 0;
  }
  menustate.enable(cmdsave, true);
  menustate.enable(cmdrun, true);
  return 1;
}

int opencmdfile(const std::string& path, const std::function<int(std::string&)>& choosemdm) {
  // A failed read returns before the menu or savestate is touched here.
  if (!readcmdfile(path, choosemdm)) return 0;
  menustate.enable(cmdrun, true);
  menustate.enable(cmdbasic, true);
  menustate.enable(menuothersettings, true);
  docstate.savestate = 0;
  return 1;
}

}  // namespace wveq
