// The keywords of the command files. CmdKey names every keyword some program reads; each
// program's table (common/cmdfile/keys/) spells its keywords once and says how each is matched,
// what its value is and whether and where a writer puts its line. The console readers and
// writers and the front end's reader and writer all go through these tables.
#pragma once
#include <span>
#include <string>

#include "common/base/programs.h"
#include "common/cmdfile/cmdlines.h"

namespace veq {

// One program's command-file keywords in the order they are tried: the first entry whose word
// begins the line (its first n characters, any case) decides. entry.key names it; write and
// writeorder say when a writer puts its line and where (1 first; 0 for entries never written).
std::span<const CmdKeyword> cmdkeys(ProgramId p);
// The entries of table before the first one of key (all of them when it has none): the entries a
// line of the file is matched against when the table ends with the lines that only the model
// line before them reads (LEVEL2: after LEVEL1:), key being the first of those.
std::span<const CmdKeyword> cmdkeysbefore(std::span<const CmdKeyword> table, CmdKey key);
// The entries of p's table a line of the file is matched against: all but the model lines the
// table lists last (LEVEL2:, ROWCOL:, CLUS: ...), which only the model line above them reads.
std::span<const CmdKeyword> cmdlinekeys(ProgramId p);
// The entry of key in p's table; nullptr when p has no such keyword.
const CmdKeyword* findcmdkey(ProgramId p, CmdKey key);
// The entry of key in p's table; a table without it is a fault of the build, not of the command
// file: the process stops with a message on stderr.
const CmdKeyword& cmdentry(ProgramId p, CmdKey key);
// The word of key in p's table as written ("OUTPUT:"), through cmdentry.
const char* cmdword(ProgramId p, CmdKey key);
// The name of a keyword as the messages give it: its word in lower case without the colon
// ("numit").
std::string keywordname(const CmdKeyword& entry);
std::string cmdname(ProgramId p, CmdKey key);
// The entry of the table that line begins with, nullptr for none.
const CmdKeyword* matchcmdkey(const std::string& line, std::span<const CmdKeyword> table);
// "<word><value>" as a line of a written file, the word spelled in c.
std::string cmdkeyline(const CmdKeyword& entry, const std::string& value, CmdCase c = CmdCase::asis);

}  // namespace veq
