// The steps of an analysis run that the multivariate programs take alike: the run's files asked
// for and opened, the outputs checked against the inputs, the listing opened, and the order of
// the whole run with the steps each program supplies.
#pragma once
#include <cstdio>
#include <span>
#include <string>

#include "common/multivariate/mvmodel.h"

namespace veq::multivar {

// The routines of a program that the analysis run calls, in the order it calls them.
struct AnalysisRoutines {
  void (*readheader)(FILE* fp, const std::string& name) = nullptr;  // the opened MDM file's header
  void (*readcmdfile)() = nullptr;
  void (*modeldialogue)() = nullptr;
  void (*setsymbols)() = nullptr;  // the notation of the listing
  void (*buildlabels)() = nullptr;
  void (*writemodelspec)() = nullptr;
  void (*writecmdfile)() = nullptr;
  void (*fitandreport)() = nullptr;  // the fit and every report after it
};

// A program's side of its analysis run: its run files, the question of a command file that does
// not exist, its model and its routines.
struct AnalysisSteps {
  std::string* mdmname = nullptr;
  FILE** mdmfile = nullptr;
  std::string* cmdname = nullptr;
  std::string* cmdecho = nullptr;
  std::span<const std::string> rawfiles;  // the raw files the MDM file was built from
  const char* cmdprompt = "";
  int noresponse = 0;
  // The model of the run (its listing name, graph and covariance files once the dialogue has
  // run) and a file of it that the run reads besides the MDM, command and raw files.
  const Level2Model* model = nullptr;
  const std::string* modelinput = nullptr;
  AnalysisRoutines routines;
};

// The run-file fields of a program's record of that shape.
template <class Files>
void setrunfiles(AnalysisSteps& s, Files& f) {
  s.mdmname = &f.mdmname;
  s.mdmfile = &f.mdmfile;
  s.cmdname = &f.cmdname;
  s.cmdecho = &f.cmdecho;
}

// The analysis run: the run's files asked for, the MDM header and the command file read, the
// dialogue, the listing named; no output may be one of the inputs (the listing, the rerun
// command file, the graph file, the covariance files of PRINTVARIANCE-COVARIANCE:); the listing
// opened with the model's specification, the rerun command file, the fit and its reports. Ends
// the run with kExitOk.
[[noreturn]] void runanalysis(const AnalysisSteps& s);

}  // namespace veq::multivar
