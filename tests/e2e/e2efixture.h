// Inputs and readings that many end-to-end tests share: raw files and an MDM file made from a
// CSV fixture, reference values of the fixtures, the numbers of a text.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runprog.h"

namespace e2e {

// Fixed-format raw files from the CSV fixture csv of tests/data, whose rows (after a heading
// line) are "unit,n1 level-1 values,n2 level-2 values": one level-1 line "%4d" and n1 "%10.4f"
// per row, one level-2 line of the same layout per unit (from its first row). edit, when given,
// may change a row's n1 + n2 values before they are written.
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

// Reference values of the fixture name of tests/data: per line a key and its numbers; the numbers
// of every line with that key, in file order.
std::map<std::string, std::vector<double>> readrefs(const std::string& name);
// The numbers of the first line of the fixture name whose key is key (none when it has no such line).
std::vector<double> refrow(const std::string& name, const std::string& key);
// The number of entries of the folder dir (none when it cannot be read).
size_t filecount(const std::string& dir);
// The numbers of a text read one after the other up to the first word that is not a number.
std::vector<double> numbers(const std::string& text);

}  // namespace e2e
