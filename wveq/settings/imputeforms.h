// The imputation-file dialog (2529) and the row-by-column interaction dialogs of ZUK2 (2623 add,
// 2654 delete) as records; the window layer moves their values and calls these routines.
#pragma once
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "wveq/model/paths.h"

namespace wveq {

// ---- "Multiple Imputation MDM files": fields "File 1:" .. "File 10:" (ids 299, 301, .., 317),
// a browse button beside each (1401 .. 1410).
struct MiForm {
  std::array<std::string, kMaxMiFiles> fields;
  std::vector<std::string> pathsbefore;
  int nbefore = 0;
};
constexpr int mifield(int i) { return 299 + 2 * i; }
constexpr int mibrowse(int i) { return 1401 + i; }
void openmiform(MiForm& f);
// The browse button of field i: the field is emptied, then choose (the file dialog for MDM files,
// 0 with the path set when a file was chosen) fills it. The file dialog's choice does not become
// the open MDM file: the model stays on the file whose header is loaded.
void mibrowse(MiForm& f, int i, const std::function<int(std::string& path)>& choose);
// OK reads the fields into the first slots (a text beginning with a blank is empty); a single
// file is no imputation set. Cancel changes nothing.
void closemiform(const MiForm& f, bool ok);

// ---- The row-by-column interaction dialogs: the row variable (the label last clicked) and the
// column variables in the model.
struct RowColForm {
  std::string row;                // edit 195
  std::vector<std::string> cols;  // list 196, in list order; the first selected
};
void openrowcolform(RowColForm& f);
// OK of "Specify Row by Column Iteraction": the interaction of the row variable with the chosen
// column variable added. True when the model changed.
bool addrowcol(const std::string& chosen);
// "Delete Interaction" (117): the interaction with the chosen column variable removed (nothing
// when there is none; changed tells) and the name taken out of the list. True when the list is
// then empty (the dialog closes).
bool deleterowcol(RowColForm& f, const std::string& chosen, bool& changed);

}  // namespace wveq
