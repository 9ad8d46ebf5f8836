// The order every MDM build takes, from its counts to the closing lines. Each program supplies
// the steps its rules make its own (what it reads before and with the statistics file open, the
// pass over the level-1 file, what leaves and the tables, the layout of its file); the recipe
// keeps the rest in one place: the statistics and scratch files, the MDM file written under a
// temporary name and put in place only when no interrupt came in, the closing lines and the note
// of extra messages.
#pragma once
#include <cstdio>
#include <functional>
#include <span>
#include <string>

namespace veq {

struct BuildRecipe {
  const char* stsname = "";
  // The counts and refusals, and what is read before the statistics file opens (a build that
  // fails here leaves no statistics file).
  std::function<void()> before;
  // With the statistics file and the scratch file of unit blocks open: the files read whole and
  // the pass over the level-1 file, its unit blocks written to scratch.
  std::function<void(FILE* sts, FILE* scratch)> pass;
  // After the pass: units without records leave, the means, the tables shown before the file.
  std::function<void(FILE* sts)> settle;
  // The MDM file: header, unit tables and the blocks (scratch is rewound by the copy), and the
  // tables a build shows as it writes them.
  std::function<void(FILE* sts, FILE* out, FILE* scratch)> write;
  // After the file is in place: the tables shown last; may be null.
  std::function<void(FILE* sts)> after;
  // The messages beyond the tables that went to the statistics file (a note names the file).
  std::function<long()> extramessages;
  // A build whose unit blocks go through a writer of its own (straight into the MDM file where
  // it can) opens no scratch file (pass and write get none) and opens the MDM file itself: write
  // gets none, and output hands the file over after write, to be closed once no interrupt came in.
  bool scratch = true;
  std::function<FILE*()> output;
};

// The settings of a build job: the raw-data readers registered, the creation template templ read
// (empty: the raw-data dialogue asked), then for a template build an MDM file named on the
// command line (mdmname, empty: none) in place of the template's. Both are copies: the
// settings they may come from are reset as the template is read.
void takebuildsettings(std::string templ, std::string mdmname,
                       void (*readtemplate)(const std::string&), void (*dialogue)());

// A raw file in the closing lines of a build: its word ("row", "level-2"), the records processed
// and the cases dropped for missing data.
struct BuildTally {
  const char* word = "";
  long processed = 0;
  long deleted = 0;
};

// " <processed> <word> records have been processed" for every file (the count at least width
// places wide), then "<deleted> <word> cases were deleted due to missing data." for every file
// that lost cases; the console flushed.
void printbuildtally(std::span<const BuildTally> files, int width = 0);

// Runs the build: before, the statistics and scratch files, pass, settle, the MDM file of
// createsettings.mdmname (or the one output hands over) written by write, the scratch file
// removed, a pending interrupt ending the run before the file is put in place, after, the
// closing lines, the note.
void runbuildrecipe(const BuildRecipe& r);

// The recipe over a program's build record b, whose steps are b.before(), b.pass(sts, scratch),
// b.settle(sts), b.write(sts, out, scratch), b.after(sts) and b.extramessages(); a build that
// sets more of the recipe starts from this one.
template <class Build>
BuildRecipe buildsteps(Build& b, const char* stsname) {
  BuildRecipe r;
  r.stsname = stsname;
  r.before = [&] { b.before(); };
  r.pass = [&](FILE* sts, FILE* scratch) { b.pass(sts, scratch); };
  r.settle = [&](FILE* sts) { b.settle(sts); };
  r.write = [&](FILE* sts, FILE* out, FILE* scratch) { b.write(sts, out, scratch); };
  r.after = [&](FILE* sts) { b.after(sts); };
  r.extramessages = [&] { return b.extramessages(); };
  return r;
}

// Runs the recipe over b.
template <class Build>
void runbuildsteps(Build& b, const char* stsname) {
  runbuildrecipe(buildsteps(b, stsname));
}

}  // namespace veq
