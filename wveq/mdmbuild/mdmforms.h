// The rules of the Make-MDM dialogs on records, without any widget: "Select MDM type", the ASCII
// dialog with its labels and missing-data dialogs, and the statistics-package dialog with its
// variable choice page by page. The window layer only moves values between its controls and
// these records and calls these routines for its buttons.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "wveq/mdmbuild/buildspec.h"

namespace wveq {

// Starts a console program with an argument list (never a shell) in the current folder and waits
// for it; the exit code, or -1 when it could not be started.
using ConsoleRun = std::function<int(const std::string& program, const std::vector<std::string>& args)>;

inline constexpr const char* kMsgBuildFailed = "%s ended with exit code %d: the MDM file was not made.";
inline constexpr const char* kMsgBuildNotRun = "%s could not be run or ended abnormally: the MDM file was not made.";

// The state of an open Make-MDM dialog besides MdmBuildSpec.
struct MdmDialogState {
  int stspending = 0;  // after "Make MDM", until "Check Stats" or a second "Done"
  int mdmchanged = 0;
  int buildfailed = 0;   // the last "Make MDM" did not make the MDM file
  std::string openmdm;   // the MDM file the main window had open when the dialog was asked for
};
extern MdmDialogState mdmdialog;

// ---- "Select MDM type" (2510): radio 195..202 for types VEQ2, VEQ3, NOKT, NOKT2, ZUK2, ZUK3,
// VEQ4, VEQZUK.
inline constexpr int kTypeRadio[9] = {0, 195, 196, 197, 198, 199, 200, 201, 202};
// Whether the button of a type can be chosen (its console program was found).
bool mdmtypeenabled(int type);
// The type checked at start: the current type (VEQ2 when none) when its program was found, else 0.
int mdmtypechecked();
// OK with the type of the checked button (0 none): the family set, settypedefaults; returns 1.
int applymdmtype(int checked);

// ---- ASCII dialog.
// The dialog resource and title of a type ("Make MDM - VEQ2", ...).
int asciidialogid(int type);
std::string asciititle(int type);
// Opening: the dialog's reset, then the template named in paths.templatepath read into form.
void openasciidialog(MdmForm& form);
// "Labels" of slot: the count taken from the form; the labels dialog to open (2501, 2502, 2530),
// or 0 after "You need to specify the number of variables at both levels first" or, for more
// variables than a template may declare (kMaxTemplateVars), "Invalid number of variables: <n>".
inline constexpr int kMaxTemplateVars = 1000000;
int asciilabels(MdmForm& form, int slot);

// "Enter Variable Labels": per variable its name, missing-value text and indicator box.
struct LabelsForm {
  std::vector<std::string> names;
  std::vector<std::string> missing;  // one field per variable with "Different", else the first only
  std::vector<bool> missingenabled;
  std::vector<bool> indicators;
  bool showmissing = false;
  bool showindicators = false;
};
LabelsForm labelsform(int slot);
// OK; 1 when the dialog may close, 0 after its message.
int applylabels(int slot, const LabelsForm& f);

// "Missing Data" (2500).
struct MissingForm {
  bool yes = false, no = false;
  bool making = false, analysis = false;
  bool same = false, different = false;
};
MissingForm missingform();
int applymissing(const MissingForm& f);

// "Make MDM": 1 when the build ran (the template written, the console program started with
// buildargs(<template>), waited for and ended with exit code 0), 0 after a message (kMsgBuildFailed,
// kMsgBuildNotRun for a build that failed or could not be started).
int makemdm(MdmForm& form, const ConsoleRun& run);
// "Check Stats": the statistics file of the type; stspending cleared.
std::string checkstats();
// The statistics file the build of the template writes: in the template's folder.
std::string statspath();
// "Done" of the ASCII dialog: 1 when the dialog closes (the new MDM file posted to the main window
// as command 106 with 1 when named), 0 when it stays after the statistics warning. After a build
// that failed the main window gets back the MDM file it had open (openmdm), not one that was
// never made.
int asciidone();

// ---- Statistics-package dialog.
int statdialogid(int type);
std::string stattitle(int type);
// "Input File Type" entries and their kinds: SPSS, SAS, SYSTAT, Stata, anything else.
const std::vector<std::string>& kindentries();
int kindofentry(int entry);  // -1 with "Invalid raw data type"
int entryofkind(int kind);
void openstatdialog(MdmForm& form);
// "Browse" of slot with the chosen file (kind 9: typecode of StFileTypeTable, keyword): reads the
// dictionary; 1 when the slot's variables can be chosen, 0 after a message.
int statbrowse(MdmForm& form, int slot, const std::string& path, const std::string& stkeyword = {});
// Reads the missing-data choice; 0 after "Handling of deletion must be specified".
int checkdeletion(const MdmForm& form);
// The ID types of the files agree; 0 after "IDs data types must match!".
int checkidtypes();
// "Make MDM" of the statistics dialog: checks, template, build; 1 when the build ran and ended
// with exit code 0 (the statistics file is then shown at once), 0 after a message.
int statmakemdm(MdmForm& form, const ConsoleRun& run);
// "Save mdmt file": the deletion check, then the template.
int savetemplate(MdmForm& form, bool statdialog);
// "Done" of the statistics dialog after the not-saved question (thatsok: "That's OK" pressed, or
// nothing changed): 1 when it closes; the MDM file handed over as by asciidone.
int statdone(bool thatsok);

// ---- Variable choice, 24 variables a page.
constexpr int kChoicePage = 24;
struct ChoiceRow {
  std::string name;
  bool character = false;
  bool mdm = false, id1 = false, id2 = false, id3 = false, indicator = false;
  bool mdmenabled = false, id1enabled = false, id2enabled = false, id3enabled = false, indenabled = false;
};
struct ChoicePage {
  int slot = 0;
  int page = 0;
  int pagecount = 1;
  std::vector<ChoiceRow> rows;
  std::string pagetext() const;  // "Page %d of %d  "
};
// The page of the slot, filled from the marks (names over 8 characters and wide character
// variables lose what they cannot be).
ChoicePage choicepage(int slot, int page);
// The rules of a click in a column: 0 MDM, 1 ID 1, 2 ID 2, 3 ID 3, 4 indicator.
void clickchoice(ChoicePage& p, int row, int column, bool checked);
// The marks of the page taken from its boxes.
void storechoicepage(const ChoicePage& p);
// Alt+A: every variable that is not of character type into the MDM.
void chooseallnumeric(int slot);
// OK: 1 when the dialog closes, 0 after its message.
int applychoice(const ChoicePage& p);
// Cancel: every mark of the slot 0.
void cancelchoice(int slot);

}  // namespace wveq

namespace wveq {

// Command 179: the family and the kind of a template chosen to start from, by its first line and
// its kind line. 0 when the first line is no template header (nothing opens); else the
// type (its family set), with *rawtype the kind (2 when no kind was recognised) and *statdialog
// whether the statistics-package dialog opens.
int templatekind(const std::string& path, int* rawtype, bool* statdialog);

}  // namespace wveq
