// Starting the console programs: the one process starter of the front end (an argument list, never
// a shell; the working folder is the current folder or the one a RunFolder names), the command
// lines of an analysis, of a multiple-imputation series and of an MDM build, the exit-code
// messages, and which listing "&View Output" shows. The window layer installs a starter that
// shows the console output while the program runs and lets the user cancel it; tests install a
// recorder.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace wveq {

struct RunOutcome {
  bool started = false;   // the process was created
  bool notfound = false;  // the program file does not exist (or is not executable)
  int exitcode = -1;      // waited runs: the exit code; -1 when it crashed or was cancelled
  std::string error;      // why it could not be started (other than not found)
};

// Starts program with args. wait: until it ends; otherwise returns once it was created.
using ProcessRunner = std::function<RunOutcome(const std::string& program, const std::vector<std::string>& args, bool wait)>;
// Installs the starter (empty: the plain one, which inherits the front end's output streams).
void setrunner(ProcessRunner r);
RunOutcome plainrunner(const std::string& program, const std::vector<std::string>& args, bool wait);

inline constexpr const char* kMsgNotFoundTail =
    " cannot be found.  This program needs to be in the same directory as wveq.exe or in your path!";
inline constexpr const char* kMsgRunErrors = "The analysis completed with errors.";
inline constexpr const char* kMsgCannotWriteCmd = "Can't open command file for writing";

// The folder the programs started while one lives run in (an MDM build runs in its template's
// folder); outside any, or with an empty folder, the current folder.
class RunFolder {
 public:
  explicit RunFolder(std::string folder);
  ~RunFolder();
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

 private:
  std::string outer_;
};
// The folder a program started now runs in: empty for the current folder.
const std::string& runfolder();

// Starts program through the installed starter, without any message.
RunOutcome startprogram(const std::string& program, const std::vector<std::string>& args, bool wait);

// Starts program and, with wait, waits for it: 1 when it was started (no wait) or ended with exit
// code 0, else 0. A program that cannot be started gets its message here.
int runprogram(const std::string& program, const std::vector<std::string>& args, bool wait);

// The arguments of one analysis, and of imputed data set j of a series of n (-w -mi<j> before
// each, -mi<j> -w -e for the last); "--" before the file names when one of them begins with "-".
std::vector<std::string> analysisargs();
std::vector<std::string> imputationargs(int j, int n);
// args with kNoWait after the last "-w" (at the front without one): the program then ends without
// its exit pause, which only a console window of its own needs. Every start of a console program
// for an analysis or a build takes it.
inline constexpr const char* kNoWait = "-nowait";
std::vector<std::string> withoutpause(std::vector<std::string> args);
// The arguments of an MDM build: -w -r and the template, without the pause.
std::vector<std::string> buildargs(const std::string& templatepath);

// "&Run Analysis" once the model is saved (or written to the temporary command file): runs the
// family's program on the model, or the series of imputed data sets, shows the failures, enables
// the graph commands when a graph file was asked for and posts "&View Output", with
// kListingOfEarlierRun when a failed run left the listing that was there untouched. Returns the
// number of failed runs (-1 when nothing was started).
int runanalysis();
inline constexpr int kListingOfEarlierRun = 1;
// What "&View Output" says instead of showing such a listing as the run's output.
std::string earlierlistingmessage(const std::string& listing);

// An MDM build from a template: the family's program with buildargs, waited for.
// 1 when it ended with exit code 0; 0 after the program was not found (message shown) or failed.
int runmdmbuild(int modeltype, const std::string& templatepath);

// The listing an HTML or text file is; HTML by the extension (".htm..." any case) or by its first
// five bytes ("<html" any case).
bool ishtmlfile(const std::string& path);
// The listing "&View Output" shows: outputpath, or the averaged listing of plausible values and
// imputation series ("_avg.html" for HTML, the extension replaced by "avg" for text).
std::string listingpath();

// The not-saved dialog's buttons (1 That's OK, 2 Cancel, 108 Run the model shown, 136 Save,
// 153 Save as) in mode 1 (before Run, New, Open, Exit, Make MDM) or 2 (the Make-MDM dialog's
// template, whose not-saved flag is templateflag). askpath asks for a command file to save to
// (0 with paths.cmdpath set). Leaves SaveState as the caller reads it: 0 go on, 1 cancel, 3 run
// the temporary command file.
void notsavedbutton(int mode, int button, const std::function<int()>& askpath, int* templateflag = nullptr);

// "&Save" (103): writes the command file; the messages when there is none or it cannot be written.
void savecmdfile();
// "Save &As" (104) once a path was asked for (ask returns 0 with paths.cmdpath set): 1 saved.
int saveascmdfile(const std::function<int()>& ask);

// Command 102 once a file is chosen: reads it (readcmdfile) and on success enables Run, Basic
// Settings and the other settings and marks the model saved. 1 on success.
int opencmdfile(const std::string& path, const std::function<int(std::string&)>& choosemdm);

}  // namespace wveq
