// The pieces every program's command-file writer shares: how a keyword line is written, so that
// the file a run writes (newcmd, the plausible-value pass) is read back by the same reader.
#pragma once
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/cmdfile/cmdkeys.h"

namespace veq {

// "#This command file was run with <datasource>".
void writecmdheader(FILE* fp, const std::string& datasource);
// "<key><value>" and the line end; key holds its colon ("OUTPUT:").
void writekeyline(FILE* fp, const char* key, const std::string& value);
// "<key>Y" or "<key>N".
void writeynline(FILE* fp, const char* key, bool yes);
// "<key><names>", "<key>NONE" for no names (weights, deletion lists).
void writenamesline(FILE* fp, const char* key, const std::string& names);

// The names of slots joined by commas, name(slot) giving each.
std::string joinnames(std::span<const int> slots, const std::function<std::string(int)>& name);
// The policy at the iteration limit as the count's suffix: ",N" (0), ",Y" (1), none else.
const char* policysuffix(int policy);
// The lines below take their keywords from program p's table (cmdkeys.h), where alone they are
// spelled.
// "<word of key><value>", "<word>Y"/"<word>N", "<word><names>" ("NONE" for no names).
void writekeyline(FILE* fp, ProgramId p, CmdKey key, const std::string& value);
void writeynline(FILE* fp, ProgramId p, CmdKey key, bool yes);
void writenamesline(FILE* fp, ProgramId p, CmdKey key, const std::string& names);
// The iterations of a run with micro and macro iterations: STOPMICRO:, STOPMACRO:,
// MACROIT:n[,policy], MICROIT:.
void writemacrolines(FILE* fp, ProgramId p, double stopmicro, double stopmacro, int macroit, int microit, int policy);
// The iterations of a linear run: NUMIT:n[,policy], STOPVAL: and NONLIN:n.
void writelinearlines(FILE* fp, ProgramId p, int numit, double stopval, int policy);

// The package name of a residual-file kind (2 FREEFORMAT, 3 SYSTAT, 5 SAS, 6 SPSS, 8 STATA);
// nullptr for another code.
const char* resfiltypename(int code);
// RESFILTYPE:<package>, nothing for an unknown kind.
void writeresfiltypeline(FILE* fp, ProgramId p, int code);
// RESFIL<which>:Y/<list>/<list>... and RESFIL<which>NAME: when a name is set; RESFIL<which>:N
// when the file is not asked for. which 0 is the program's RESFIL: (one residual file), 1-4
// RESFIL1: to RESFIL4:.
void writeresfillines(FILE* fp, ProgramId p, int which, bool on, const std::vector<std::string>& lists,
                      const std::string& name);

// GAMMA<k>:c1,c2,... with "%.4f" values: one row of hypothesis k.
void writegammaline(FILE* fp, ProgramId p, int k, std::span<const double> row);
// CONSTRAIN:N, or the constraint codes (their absolute values) separated by commas.
void writeconstrainline(FILE* fp, ProgramId p, bool none, std::span<const int> codes);
// <key>N, or the roles of the random coefficients (1 O, 2 P, else I) separated by commas.
void writelvrline(FILE* fp, const char* key, bool on, std::span<const int> roles);
void writelvrline(FILE* fp, ProgramId p, CmdKey key, bool on, std::span<const int> roles);
// FIXSIGMA2:<value> when sigma2 is fixed (not 0).
void writefixsigma2line(FILE* fp, ProgramId p, double fixsigma2);
// DEVIANCE:<deviance> and DF:<df> of the comparison model.
void writedeviancelines(FILE* fp, ProgramId p, double deviance, int df);

}  // namespace veq
