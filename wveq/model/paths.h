// Where the front end finds its programs and keeps the names of its files (ProgramPaths), and
// how it takes the file named on its command line.
#pragma once
#include <array>
#include <string>
#include <vector>

namespace wveq {

constexpr int kMaxMiFiles = 10;

struct ProgramPaths {
  std::string progdir;                // folder of wveq's own executable, ending in "/"
  std::array<std::string, 9> exepath;  // console program of ModelType t (1..8); empty when not found
  std::string editorpath;             // unused on Linux: listings open in the built-in viewer
  std::string wordpath;               // unused on Linux: HTML opens in the desktop's browser
  std::string helppath;
  std::string tempcmdpath;            // the temporary command file "wveqtemp.veq"
  std::string workdir;                // GuiSettings last_workdir
  std::string curdir;                 // initial folder of every file dialog
  std::string mdmpath;
  std::string cmdpath;
  std::string templatepath;
  std::string outputpath;
  std::array<std::string, 4> rawpaths;
  std::vector<std::string> mipaths;
  std::string modelname;  // the command file's base name, remembered by settitle
};
extern ProgramPaths paths;

// Fills progdir, exepath, workdir (from the settings already loaded; none when that folder no
// longer exists) and curdir (workdir, else home). exe is the path of wveq's own executable; each
// console program is looked up next to it, then on PATH.
void findprograms(const std::string& exe, const std::string& lastworkdir, const std::string& home);
// The full path of an executable named name on the search list pathvar (":"-separated), or "".
std::string findonpath(const std::string& name, const std::string& pathvar);

// Removes leading blanks, tabs and double quotes, then cuts the text at the first double quote.
void stripquotes(std::string& s);

// What a file named on the command line is, by its first six bytes: an MDM file of one of the
// seven magics the start-up knows (command 106), a command file written by the front end
// ("#WVEQ ", command 102), or nothing (0; also for a file that does not open).
int classifystartfile(const std::string& path);

// The title of the main window: "VEQ for Windows" before an MDM file is open, else
// "WVEQ: <type> MDM File: <name>   " and, with a command file, "Command File: <name>".
// Remembers the command file's base name as paths.modelname.
std::string settitle();
inline constexpr const char* kStartTitle = "VEQ for Windows";

// Main-window placement from the work area: at left + 10, top + 10, min(right, 640) - left - 10
// wide and min(bottom, 480) - top - 10 high.
struct WinRect {
  int x, y, w, h;
};
WinRect mainwindowrect(int left, int top, int right, int bottom);

}  // namespace wveq
