// Output files written whole or not at all.
//
// openoutput() creates the file under a temporary name in the target's own folder;
// closeoutput() flushes and closes it with a check and renames it into place. A run that ends
// before closeoutput() (fatalexit, a signal) leaves the previous file of that name untouched:
// the exit sequence calls discardoutputs(), which removes every temporary still open.
#pragma once
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace veq {

// Opens path for writing under a temporary name. mode is "w", "wb", "w+", "w+b" or an append
// mode ("a", "ab", "a+"): an append starts from a copy of the existing file. A file that cannot
// be created ends the run as openfile does (message, code 100), and so does an empty path
// (refusenameless).
FILE* openoutput(const std::string& path, const char* mode);
// The same for an output that is or will be a regular file: nullptr, nothing printed and the run
// going on, when path is empty, names a device or a pipe or the file cannot be created.
FILE* tryopenoutput(const std::string& path, const char* mode);
// Flushes, syncs and closes fp, then renames it over its target. A failed write, flush, close
// or rename removes the temporary and ends the run with code 5.
void closeoutput(FILE* fp);
// The target name of an open output (empty when fp is not one).
std::string outputtarget(FILE* fp);
// Closes and removes every output still open under its temporary name.
void discardoutputs();
// Closes fp, an open output, and removes its temporary: the previous file of its name stays.
void discardoutput(FILE* fp);
// Removes the temporaries of the open outputs without closing them (the floating-point fault
// handler, which ends the process at once).
void unlinkoutputtemps();
// True when a and b name one file: the same device and inode when both exist (a device such
// as /dev/null never counts), the same normalised absolute path when neither does.
bool samefile(const std::string& a, const std::string& b);
// Ends the run with code 100 before anything is written when output names the same file as
// input (an empty name counts as none).
void refusesamefile(const std::string& output, const std::string& input);
// Ends the run with code 100 before anything is written when output, a file the run is to write,
// has no name (it could only fail when renamed into place).
void refusenameless(const std::string& output);
// Ends the run with code 100 before anything is written when two of the outputs name one file
// (one would silently replace the other); empty names count as none.
void refuseoutputclash(const std::vector<std::string>& outputs);
// The files of one run: those it reads and those it can write.
struct RunFileNames {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  // The one output that may replace an input, and that input: the rerun command file may repeat
  // the command file and the repeat template the template, since each is read whole before its
  // rerun replaces it through a temporary.
  std::string rerun, rerunof;
};
// The check of a run before it writes anything (code 100 for a fault): no output is one of the
// inputs (but rerun may be rerunof), no two outputs name one file, and the folder of every
// output exists. Empty names count as none.
void refuserunfiles(const RunFileNames& files);
// The files every analysis has: it reads the MDM file, the command file and the raw files the MDM
// file was built from, and writes its listing (empty: the console) and the rerun command file,
// which may repeat the command file.
RunFileNames analysisfiles(const std::string& mdmname, const std::string& cmdname,
                           std::span<const std::string> rawnames, const std::string& listing,
                           const std::string& newcmd);
// Number of outputs open (for tests).
int openoutputcount();

}  // namespace veq
