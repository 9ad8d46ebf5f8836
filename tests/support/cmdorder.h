// What a program's keyword table says of the command files its writer makes, checked on a written
// file: every line is a keyword the table marks as written, the lines come in the table's order of
// writing, and every keyword marked as always written is there.
#pragma once
#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "common/cmdfile/cmdkeys.h"

namespace veqtest {

// "" when p's table is consistent in itself: an entry is written exactly when it has a place in
// the order, and no two written entries share one. Else the entries that are not.
inline std::string cmdtablefault(veq::ProgramId p) {
  std::string fault;
  std::set<int> places;
  for (const veq::CmdKeyword& e : veq::cmdkeys(p)) {
    const bool written = e.write != veq::CmdWhen::never;
    if (written != (e.writeorder > 0)) fault += std::string(e.word) + " written without a place, or placed unwritten\n";
    if (written && !places.insert(e.writeorder).second) fault += std::string(e.word) + " shares its place\n";
  }
  return fault;
}

// "" when text, a command file p's writer made, keeps to p's table; else each line that does not.
// The lines of the model (LEVEL1: and the equations below it) nest, so only the block as a whole
// keeps its place among the others.
inline std::string cmdorderfault(veq::ProgramId p, const std::string& text) {
  std::string fault;
  std::set<veq::CmdKey> seen;
  std::istringstream in(text);
  std::string line;
  int last = 0;
  bool lastmodel = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const veq::CmdKeyword* e = veq::matchcmdkey(line, veq::cmdkeys(p));
    if (!e) {
      fault += "no keyword: " + line + "\n";
      continue;
    }
    seen.insert(e->key);
    if (e->write == veq::CmdWhen::never) fault += "marked as never written: " + line + "\n";
    const bool model = e->value == veq::CmdValue::model;
    if (model && lastmodel) {
      last = std::max(last, e->writeorder);
    } else {
      if (e->writeorder < last) fault += "out of the table's order: " + line + "\n";
      last = e->writeorder;
    }
    lastmodel = model;
  }
  for (const veq::CmdKeyword& e : veq::cmdkeys(p))
    if (e.write == veq::CmdWhen::always && !seen.count(e.key)) fault += std::string("always written, missing: ") + e.word + "\n";
  return fault;
}

}  // namespace veqtest
