// Checks a written command file against its program's keyword table: every line is a keyword
// the table says a writer writes, in the table's write order (the model lines, which a writer
// interleaves level by level, count as one block at the place of the first of them).
#pragma once
#include <algorithm>
#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "common/cmdfile/cmdkeys.h"

namespace testsupport {

// The lines of text that break the order or that the table does not let a writer write; empty
// when the file keeps to the table.
inline std::vector<std::string> cmdlinesoutoforder(veq::ProgramId p, const std::string& text) {
  const auto table = veq::cmdkeys(p);
  int modelplace = INT_MAX;
  for (const veq::CmdKeyword& e : table)
    if (e.value == veq::CmdValue::model && e.write != veq::CmdWhen::never) modelplace = std::min(modelplace, e.writeorder);
  std::vector<std::string> faults;
  int last = 0;
  std::string lastline;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const veq::CmdKeyword* e = veq::matchcmdkey(line, table);
    if (!e || e->write == veq::CmdWhen::never) {
      faults.push_back("not a written keyword: " + line);
      continue;
    }
    const int place = e->value == veq::CmdValue::model ? modelplace : e->writeorder;
    if (place < last) faults.push_back(line + " after " + lastline);
    last = place;
    lastline = line;
  }
  return faults;
}

}  // namespace testsupport
