// The start-up of the programs that either build an MDM file or fit a model from one: the exit
// hooks, the options, the choice of job, the job, and the exit sequence however the run ends.
// Each program hands in its texts, tables and jobs; its entry is left a few lines.
#pragma once
#include <cstdio>
#include <span>
#include <string>
#include <type_traits>

#include "common/run/fatal.h"
#include "common/run/options.h"

namespace veq {

// The fields of the program's run-file record that the start-up fills (templatejob may be null:
// the program has no such field).
struct RunJobFields {
  std::string* mdmname = nullptr;
  std::string* cmdname = nullptr;
  std::string* cmdecho = nullptr;
  std::string* templatename = nullptr;
  int* templatejob = nullptr;
  int* buildjob = nullptr;
};

// The fields of a program's run-file record of that shape.
template <class Files>
RunJobFields jobfieldsof(Files& f) {
  return RunJobFields{&f.mdmname, &f.cmdname, &f.cmdecho, &f.templatename, &f.templatejob, &f.buildjob};
}

// A program's side of the start-up.
struct ProgramEntry {
  const char* progname = "";        // the program's name in messages ("NOKT")
  const char* optionsname = "";     // the name the option messages use ("VEQ-ZUK")
  const char* optstring = "";       // the options the program takes
  const char* usage = "";           // the usage line, %s the program's path
  const char* usageexit = "";       // the text the usage exit carries
  const char* templateheader = "";  // -r: the first line of a creation template
  int pausesecs = 3;                // the exit pause (-nowait: none)
  int noresponse = 0;               // the program's code for answers that never come right
  const char* mdmprompt = "";       // the question of the MDM file's name
  std::span<const ExitCodeEntry> table;
  // The end of the listing for an exit code; null: a normal end closes an HTML page, then the
  // listing is closed.
  void (*finishlisting)(int code) = nullptr;
  // The outcome of an imputation run recorded in the state file at the exit; may be null.
  void (*finishstate)(int code) = nullptr;
  // The program's run state: cleared (and its own start-up settings made) before the handlers
  // and options; its run-file fields; its open files closed at the exit.
  void (*resetfiles)() = nullptr;
  RunJobFields (*jobfields)() = nullptr;
  void (*closefiles)() = nullptr;
  // The program's own options of the command line (imputation runs, -i ...); may be null.
  void (*takeoptions)(const RunOptions& o) = nullptr;
  // -r with a creation template: read at once when set (the run is then a build without a
  // template job); null: the build reads it.
  void (*readtemplate)(const char* path) = nullptr;
  // The choice of the job when the program asks it its own way; null: askjob.
  void (*choosejob)() = nullptr;
  // The two jobs: the build (ends the run) and the analysis.
  void (*runbuild)() = nullptr;
  void (*runanalysis)() = nullptr;
};

// The MDM file of a run closed (when open) and its handle cleared.
inline void closemdmfile(FILE*& fp) {
  if (fp) std::fclose(fp);
  fp = nullptr;
}

// The entry most programs start from: name in messages and options, the usual options and usage
// line (with -nowait), a pause of 3 seconds at the exit, the program's exit table and its code
// for answers that never come right; the run-file record files (a record with the fields
// jobfieldsof takes and mdmfile) cleared at the start, its MDM file closed at the exit. The
// program sets the rest (the template header, the MDM question, the jobs) and what differs.
template <auto& files>
ProgramEntry programentryof(const char* name, std::span<const ExitCodeEntry> table, int noresponse) {
  ProgramEntry p;
  p.progname = name;
  p.optionsname = name;
  p.optstring = "n:p:r:wvN:P:R:WV";
  p.usage = "usage: %s [-p priority] [-r respfile] [-v] [-w] [-nowait] [mdm file] [command file]\n";
  p.usageexit = "";
  // Every exit pauses (3 to 4 seconds) so that a console window stays readable; -nowait: none.
  p.pausesecs = 3;
  p.noresponse = noresponse;
  p.table = table;
  p.resetfiles = [] { files = std::remove_cvref_t<decltype(files)>{}; };
  p.jobfields = [] { return jobfieldsof(files); };
  p.closefiles = [] { closemdmfile(files.mdmfile); };
  return p;
}

// The exit hooks, program name and options of the program.
void registerprogram(const ProgramEntry& entry);

// The options of the command line into the program's fields (a name not given leaves its field
// as it is) and its own options.
RunOptions parseprogramoptions(const ProgramEntry& entry, int argc, char** argv);

// Runs the program with the given arguments and returns the process's exit value: start-up,
// options (-r: a creation template makes the run a build, any other file answers the questions),
// the job asked when the command line names none, the job, the exit sequence. Memory that runs
// out ends the run with kExitNoMemory; a termination request never ends it with 0.
int runprogram(const ProgramEntry& entry, int argc, char** argv);

// The listing's end for programs that keep it open to the end: a normal end closes an HTML page;
// every listing is then closed, so that it is kept with what the run wrote.
void finishhtmllisting(int code);

// The listing's end of a run that may leave a longer earlier macro iteration's lines beyond the
// current position: cut drops them, closepage closes an HTML page; every listing is then closed.
// The console is left as it is.
void finishcutlisting(bool cut, bool closepage);

// Closes the listing (not the console) with a check.
void closelisting();

}  // namespace veq
