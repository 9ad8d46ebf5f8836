// Reading a command file back into the front end: the header and imputation lines, the keyword
// lines into RunSettings, and the model lines (level-1 line and the section lines below it) into a
// new model tree. Each keyword line is matched against the keyword table of the model's program.
// Files written by hand or by the console programs are read too, within the dialect's rules; every
// refusal names the line.
#pragma once
#include <functional>
#include <string>

#include "wveq/model/measure.h"

namespace wveq {

// The numbered reasons of cmderror.
enum CmdError : int {
  errnotexist = 401,
  errnocolon = 402,
  erremptyfile = 403,
  errcannotopen = 404,
  errbadname = 405,
  errincomplete = 406,
  errcentering = 407,
  errcommand = 408,
  errunexpected = 409,
  errincompletemodel = 410,
  errresfiltype = 411,
  errused = 412,
  errnonlin = 413,
};

// The line counter of the messages: the header line and every line the keyword loop and the
// section readers read (imputation lines not counted).
extern int cmdline;

// "Problem at line %d in the command file\n" and the reason of code (the text where it has one),
// through the message box.
void cmderror(const std::string& text, int code);
// The message text cmderror shows (for readers that build it in their own words).
std::string cmderrortext(const std::string& text, int code);

// Checks a comma list against names 0..nvar of level slot level; an unknown name ends the list with
// message 405. A known name with kind 2 marks the current level-1 term's exploratory variable, with
// kind 3 the current level-2 term's.
void checkvarname(const std::string& list, int kind, int level);

// Asks the user for an MDM file (the shared open dialog); 0 with path set, else the user gave none.
using MdmChooser = std::function<int(std::string& path)>;

// Reads the command file at path: resets the model, opens the MDM file it names (or the one
// choose gives when it names none or one that does not open), reads the keyword and model lines.
// 1 when the whole file was read; 0 after a message, with the model reset. measure sizes the
// outcome and the preset items of the new term pool (null: eqmeasurer(), the one the model built
// with the mouse is sized by).
int readcmdfile(const std::string& path, const MdmChooser& choose = {}, const TextMeasurer* measure = nullptr);

// The number of latent-variable-regression roles of the current model: the occasions of a
// multivariate model with an unrestricted covariance model, else the random effects of the
// second tier (three or more levels) or of the first tier below level 1.
int lvrrolecount();

inline constexpr int kMaxLineChars = 16383;

}  // namespace wveq
