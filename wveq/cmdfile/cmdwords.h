// The words of the front end's command files. Each keyword is the one of the keyword table of the
// open model's program (common/cmdfile): the reader matches a line against that table, the writer
// writes the table's word in lower case.
#pragma once
#include <string>

#include "common/cmdfile/cmdkeys.h"

namespace wveq {

// The program of the open model (none while no MDM file is open).
veq::ProgramId cmdprogram();

// The entry of key for the open model's program: its table's, else one of the front end's
// additions (the model-line words the tables do not hold yet, and the keywords the front end
// offers a program beyond its table); nullptr when neither has it.
const veq::CmdKeyword* cmdentry(veq::CmdKey key);

// The entry of the open model's program (its table, then the keywords the front end offers it
// beyond that) that line begins with; nullptr for none.
const veq::CmdKeyword* cmdmatch(const std::string& line);

// key's word as the front end writes it, in lower case (c: as the table spells it). A word that
// neither the program's table nor the additions hold is spelled as the other programs' tables
// spell it, so that a file written from any setting keeps its lines.
std::string cmdword(veq::CmdKey key, veq::CmdCase c = veq::CmdCase::lower);

}  // namespace wveq
