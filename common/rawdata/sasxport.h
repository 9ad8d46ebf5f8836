// Reader of SAS version 5 transport (XPORT) files, and the conversion of a SAS data set into one.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "common/rawdata/rawreaders.h"

namespace veq {

// NAMESTR record length of the files read (140, or 136 for files from VAX/VMS).
extern int namestrlen;

// Checks cards 1 to 8 of the level's file and stores its number of variables; 1 when that
// number is below 1, else 0. A file that is not a transport file ends the run.
int sasxhead(int level);
// Reads count NAMESTR records, skips to the card boundary, checks the OBS card and stores the
// data start offset and observation length; 1, or 0 on failure.
int sasxnamestr(int level, FILE* fp, int count, std::vector<SasVarRecord>& records);
// An IBM System/370 floating-point value of len bytes (2..8) as an IEEE double.
void ibmtoieee(const unsigned char* src, double* dst, int len);
// Reads one observation; 0, or 1 at the end of the data.
int readsasrecord(int level, char* id, double* data);
// The same with nids ID fields: the variable of selection code -(k + 1) goes to ids[k].
int readsasrecordn(int level, int nids, IdSlots ids, double* data);
// Offers to make the transport file path from the SAS data set of the same name; 1 when the
// transport file exists afterwards.
int sasconvert(const char* path);

// The SAS program that copies data set dataset into the transport file xptname.
std::string sasjobtext(const std::string& xptname, const std::string& dataset);
// Whether a name may appear in a SAS job: letters, digits and "_ . - /" only.
bool sassafename(const std::string& name);
// Whether an executable named prog lies on PATH.
bool onpath(const char* prog);

}  // namespace veq
