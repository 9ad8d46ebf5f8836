// The checks of a Make-MDM dialog's fields before a template is written: the required names, and
// for ASCII builds each level's format statement against the unit IDs its file must carry and the
// number of variables the user declared. The statements are parsed by the console programs' own
// item parser; the front end only counts items.
#pragma once
#include <string>

#include "wveq/mdmbuild/buildspec.h"

namespace wveq {

// The number of A (ID) fields the ASCII file of a slot must hold, by type (0 for a slot the type
// does not have).
int expectedids(int type, int slot);

// 0 when the statement is well formed and holds nids A fields and nvars F, E or G fields, else
// the code of its first fault (1 no "(" first, 2 no ")" last, 3 nested parentheses, 4 a slash not
// between commas, 5 an invalid item, 6 wrong number of IDs, 7 wrong number of data items). The
// letters of the statement are upper-cased in place.
int scanlevelformat(std::string& statement, int nids, int nvars);
// The message of a code for a slot (0-based), e.g. "Wrong number of ids in level-2 format".
std::string formatmessage(int code, int slot);

// Takes the dialog's fields into the build specification (MDM and raw file names, structure
// choice, ASCII formats and counts) and checks them; 1 when all is well, else 0 after one message.
int checklevelformat(MdmForm& form);

inline constexpr const char* kMsgRequiredEmpty =
    "You have left some required fields empty.\n(The weighting part is optional.)";
inline constexpr const char* kMsgNoNames = "You have not entered (some) variable names!";
inline constexpr const char* kMsgL1LabelEmpty = "One of your level-1 variable labels is empty";
inline constexpr const char* kMsgL2LabelEmpty = "One of your level-2 variable labels is empty";

}  // namespace wveq
