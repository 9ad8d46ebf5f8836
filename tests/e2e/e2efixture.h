// Inputs and readings that many end-to-end tests share: raw files and an MDM file made from a
// CSV fixture, reference values of the fixtures, the numbers of a text.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runprog.h"

namespace e2e {

// The rows of the CSV fixture csv of tests/data after its heading line, as numbers.
std::vector<std::vector<double>> readcsv(const std::string& csv);
// A fixed-format raw file: per row "%4d" with the unit ID, then "%10.4f" for each value.
struct RawRow {
  int unit = 0;
  std::vector<double> values;
};
void writerawfile(const WorkDir& w, const std::string& file, const std::vector<RawRow>& rows);

// How a CSV row "unit,values..." becomes raw values: the level-1 values of the row (k = its position
// within its unit, from 0) and, on a unit's first row, the unit's level-2 values.
using RowSplit = std::function<void(const std::vector<double>& row, int k, std::vector<double>& l1,
                                    std::vector<double>& l2)>;
// Raw files l1file and l2file from the rows of csv: a level-1 line per row, a level-2 line per unit.
void writerawfiles(const WorkDir& w, const std::string& csv, const RowSplit& split,
                   const std::string& l1file = "l1.dat", const std::string& l2file = "l2.dat");
// The common case: rows "unit,n1 level-1 values,n2 level-2 values". edit, when given, may change a
// row's n1 + n2 values before they are written.
void writerawfiles(const WorkDir& w, const std::string& csv, int n1, int n2,
                   const std::function<void(std::vector<double>&)>& edit = {}, const std::string& l1file = "l1.dat",
                   const std::string& l2file = "l2.dat");
// The ASCII creation template of the MDM file mdm from those raw files and variable names.
std::string mdmtemplate(const std::string& mdm, const std::vector<std::string>& l1vars,
                        const std::vector<std::string>& l2vars, const std::string& l1file = "l1.dat",
                        const std::string& l2file = "l2.dat");
// The raw files of csv, their template t.mdmt and the run "veq2 -r t.mdmt" that builds mdm.
ProgResult buildmdm(const WorkDir& w, const std::string& csv, const std::vector<std::string>& l1vars,
                    const std::vector<std::string>& l2vars, const std::string& mdm,
                    const std::function<void(std::vector<double>&)>& edit = {});
// The same with the raw values made by split.
ProgResult buildmdm(const WorkDir& w, const std::string& csv, const std::vector<std::string>& l1vars,
                    const std::vector<std::string>& l2vars, const std::string& mdm, const RowSplit& split);

// Reference values of the fixture name of tests/data: per line a key and its numbers; the numbers
// of every line with that key, in file order.
std::map<std::string, std::vector<double>> readrefs(const std::string& name);
// The numbers of the first line of the fixture name whose key is key (none when it has no such line).
std::vector<double> refrow(const std::string& name, const std::string& key);
// The number of entries of the folder dir (none when it cannot be read).
size_t filecount(const std::string& dir);
// The numbers of a text read one after the other up to the first word that is not a number.
std::vector<double> numbers(const std::string& text);
// The numbers that follow label on the first line at or after from that holds it (none when no
// line does).
std::vector<double> numbersafter(const std::string& text, const std::string& label, size_t from = 0);

}  // namespace e2e
