// Small routines the whole front end shares: the filters of the file dialog by file kind, the
// variable-name search and normalisation, the removal of rows with missing values, the number
// format of a chart axis, the debug listing of a VEQZUK model and the files written whole.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "wveq/model/mdmheader.h"

namespace wveq {

constexpr double kMissing = -1e36;

// The filter string of a file kind (its string number: 300 MDM files, 301 command files, ...),
// pairs of description and pattern separated by the string's last character; "" for an
// unknown kind.
std::string filterstring(int kind);
// The filter split at its separators: description, pattern, description, pattern, ...
std::vector<std::string> filterparts(int kind);
// The file dialog's title: "Open " or "Save " ("Save As " while no command file is named),
// then the kind's words; and the default extension of the kind ("" for none).
std::string filedialogtitle(int kind, bool save, bool hascmdfile);
std::string defaultextension(int kind);
// After a file was chosen: curdir becomes its folder; when that changed, workdir too (returns
// true: the caller saves last_workdir). The path is stored by kind (300 mdmpath, 301 cmdpath,
// 302 templatepath, 303 and 2000-2005 rawpaths[slot]). A path of 259 characters or more is
// refused with "File name too long" (returns -1).
int takechosenfile(int kind, int slot, const std::string& path);

// The slot 0..last of table whose first 8 characters equal name's, case ignored, or -1; in the
// level-1 table of an ordinal (five-category) model the threshold names ncat - 1 (ncat - 2)
// after the last variable are searched too.
int findvar(int last, const std::vector<VarName13>& table, const char* name);
// The name upper case and right-justified in its first 8 places, followed by 4 blanks.
void fixname(char* name13);
// Trims names 0..last in place: leading blanks removed, cut at the first blank.
void trimnames(int last, std::vector<VarName13>& table);
// Removes the rows of a row-major table with nvar1 columns that hold exactly kMissing in a
// flagged column; nrows is updated.
void dropmissingrows(std::vector<double>& data, int nvar1, int& nrows, const std::vector<int>& flags);
// The number format of a chart axis from two values: 0-3.
int axisformat(double a, double b);
// Writes "tmod.txt" in folder (VEQZUK models only): each level-1 term with the records of its
// equations and their rectangles. Returns false when the file cannot be written.
bool dumpitems(const std::string& folder);

// An output of the front end (command files, templates), written whole or not at all: a regular
// or new file goes under a temporary name beside it and is renamed into place by closewhole, so
// that a failed write leaves the previous file as it was; a device or a pipe is written as it is.
// openwhole: nullptr when the file cannot be created. closewhole: false when a write, the flush,
// the close or the rename failed (the temporary is removed).
FILE* openwhole(const std::string& path);
bool closewhole(FILE* fp);

}  // namespace wveq
