// The MDM creation template as the front end writes and reads it: the build specification of a
// Make-MDM dialog for the console program of the current family, which reads it with option -r.
#pragma once
#include <cstdio>
#include <string>

#include "wveq/mdmbuild/buildspec.h"

namespace wveq {

// The template a build uses when none was named (in the current folder).
inline constexpr const char* kTempTemplate = "wveqtmp.mdt";
// The longest template line read.
constexpr size_t kTemplateLineMax = 16384;

// Checks the form (formatcheck.h) and writes paths.templatepath (kTempTemplate when empty, then
// shown in the form); 1, or 0 after a message.
int writemdmtemplate(MdmForm& form);
// Reads paths.templatepath into the build specification and the form; 1, or 0 after a message,
// with the template name emptied (paths and form).
int loadmdmtemplate(MdmForm& form);

// The folder of paths.templatepath as a whole path, where its build runs; empty when that is the
// current folder (or the template has no folder).
std::string templatefolder();
// A relative file name in a template names a file in the template's folder: the build and the
// dialog find it there whichever folder the front end runs in. The names of a template in the
// current folder stay as written.
std::string intemplatefolder(const std::string& name);

// One line of at most size bytes: true at its line feed (a carriage return before it removed);
// false at the end of the file, on a read error or when size bytes held no line feed.
bool readtextline(std::string& line, size_t size, FILE* fp);

inline constexpr const char* kMsgNoMdmName = "You need to choose an MDM name";
inline constexpr const char* kMsgChooseVars = "Please choose level-%d variables!";
inline constexpr const char* kMsgCannotOpenTemplate = "Cannot open mdm template file";
inline constexpr const char* kMsgIncompatible =
    "The specified mdm template file is not compatible\nwith this version of VEQ2/VEQ3/VEQ4/NOKT/NOKT2/ZUK2/ZUK3";
inline constexpr const char* kMsgWrongFamily = "mdt file is for %s!";
inline constexpr const char* kMsgBadMissing = "Incorrect specification of ASCII missing information!\n";
inline constexpr const char* kMsgTemplateVknown = "WVEQ cannot handle v-known models. :(";
inline constexpr const char* kMsgUnknownKind = "Sorry. wveq can't do this yet";
inline constexpr const char* kMsgNoSwitch = "Cannot switch raw data types here";
inline constexpr const char* kMsgKindFirst = "Must specify raw data type before input file name!\n";
inline constexpr const char* kMsgBadStType = "Incorrect Stat/Transfer file type!";
inline constexpr const char* kMsgIndicOnlyNokt = "indicator variables are only for the nokts!";
inline constexpr const char* kMsgFileFirst = "Must specify raw data type and input file name before variable names!\n";
inline constexpr const char* kMsgVarNotFound = "Variable %s not found!";
inline constexpr const char* kMsgNotEnoughIds = "Did not find enough %s id variables!\n";
inline constexpr const char* kMsgNameTooLong = "Variable name %s is too long!";
inline constexpr const char* kMsgDidNotFind = "Did not find %s!\n";

}  // namespace wveq
