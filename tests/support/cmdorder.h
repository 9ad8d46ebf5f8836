// A command file a program wrote, checked against the program's keyword table: what the table
// says of whether, when and where each keyword's line is written must be what the writer does.
#pragma once
#include <set>
#include <string>

#include "common/cmdfile/cmdkeys.h"

namespace cmdorder {

// The faults of text against p's table, one a line; empty when there are none. Every line but
// the comments matches an entry that is written (write is not never); the lines come in the
// entries' write order, the model lines (LEVEL1: and the lines it reads after itself) standing
// together in the place of the model; every entry written always is there.
inline std::string faults(veq::ProgramId p, const std::string& text) {
  const auto table = veq::cmdkeys(p);
  int modelorder = 0;
  for (const veq::CmdKeyword& e : table)
    if (e.value == veq::CmdValue::model && e.write != veq::CmdWhen::never &&
        (modelorder == 0 || e.writeorder < modelorder))
      modelorder = e.writeorder;
  std::string out;
  std::set<veq::CmdKey> seen;
  int last = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const veq::CmdKeyword* e = veq::matchcmdkey(line, table);
    if (!e) {
      out += "no keyword of the table: " + line + "\n";
      continue;
    }
    seen.insert(e->key);
    if (e->write == veq::CmdWhen::never) out += "written, though the table says never: " + line + "\n";
    const int order = e->value == veq::CmdValue::model ? modelorder : e->writeorder;
    if (order < last) out += "out of the table's write order: " + line + "\n";
    last = order;
  }
  for (const veq::CmdKeyword& e : table)
    if (e.write == veq::CmdWhen::always && !seen.count(e.key))
      out += std::string("missing, though the table says always: ") + e.word + "\n";
  return out;
}

}  // namespace cmdorder
