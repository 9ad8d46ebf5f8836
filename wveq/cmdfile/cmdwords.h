// The words of the front end's command files. Each keyword is the one of the keyword table of the
// open model's program (common/cmdfile): the reader matches a line against that table, the writer
// writes the table's word in lower case.
#pragma once
#include <string>

#include "common/cmdfile/cmdkeys.h"

namespace wveq {

// The program of the open model (none while no MDM file is open).
veq::ProgramId cmdprogram();

// The entry of key for the open model's program: its table's (the section lines under the
// level-1 line among them), else one of the keywords the front end offers a program beyond its
// table; nullptr when neither has it.
const veq::CmdKeyword* cmdentry(veq::CmdKey key);

// Whether the open model's program reads key (its table or an offered keyword has it): the writer
// writes the lines of such keywords only.
inline bool cmdhas(veq::CmdKey key) { return cmdentry(key) != nullptr; }

// The entry of the open model's program (its table, then the keywords the front end offers it
// beyond that) that line begins with; nullptr for none. The section lines that only the model
// line above them reads (LEVEL2:, ROWCOL:, ...) are never matched here.
const veq::CmdKeyword* cmdmatch(const std::string& line);

// key's word as the front end writes it, in lower case (c: as the table spells it). A word that
// neither the program's table nor the offered keywords hold is spelled as the other programs' tables
// spell it, so that a file written from any setting keeps its lines.
std::string cmdword(veq::CmdKey key, veq::CmdCase c = veq::CmdCase::lower);

}  // namespace wveq
