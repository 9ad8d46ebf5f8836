// The variable dictionaries of the raw files of a statistics-package build: names and whether a
// variable is numeric or character, read into the slot's RawFileDict. SYSTAT, SAS transport, SPSS
// and Stata files are read by the console programs' own dictionary readers; every other kind goes
// through the Stat/Transfer layer (ReadStat) by its operations. Every reader closes the file.
#pragma once
#include <functional>
#include <string>

#include "wveq/mdmbuild/buildspec.h"

namespace wveq {

// Each reads the dictionary of the file at path into slot (0-based) through allocrawvars and
// returns 1; 0 after showing the reader's own message (a file of another kind, another platform,
// a version the programs cannot read), the slot keeping what was read so far.
int readsasxport(int slot, const std::string& path);
int readspssdict(int slot, const std::string& path);
int readstatadict(int slot, const std::string& path);
int readsystatdict(int slot, const std::string& path);
// By kind: 3, 5, 6, 8 the readers above; 0 for any other kind.
int readkinddict(int kind, int slot, const std::string& path);

// A file of kind 9 read through the Stat/Transfer layer with the type code of StFileTypeTable:
// 1 on success; 0 after the layer's open message ("\n%s does not exist!\n" and its kin), or
// silently for a result the layer gives no message for.
int readstdict(int slot, const std::string& path, int typecode);

// The entries of StFileTypeTable that this build reads (ReadStat's kinds and delimited text), in
// table order, as indices into the table.
const std::vector<int>& readablesttypes();
// The open-file filter of an entry: its description and a "*." pattern of each extension
// ("SAS Data File- Versions 7/8/9 (*.sd7 *.sas7bdat)").
std::string stfilter(int entry);

// Runs f with the standard output going into the returned text (the console readers speak there).
std::string capturedconsole(const std::function<void()>& f);

}  // namespace wveq
