// The names of the command-file keywords and the kinds their tables are made of.
#pragma once

namespace veq {

// What a keyword's value is: which checked reader of cmdvalues.h takes it.
enum class CmdValue : unsigned char {
  special,     // read by the program's own rule (NONLIN:, GAMMA<k>:, LVR:, CONSTRAIN:, ...)
  text,        // the rest of the line as it stands (titles, file names)
  yesno,       // a word read by its first letter, Y or N
  whole,       // a whole number (iterationcount, wholesetting, cmdint)
  iterations,  // a count optionally followed by ,Y or ,N (iterationswithpolicy)
  criterion,   // a number of 0 or more (criterion)
  real,        // a finite number (finitevalue)
  names,       // variable names separated by commas, or NONE
  resfil,      // N, or Y followed by /lists of names
  model,       // a model-equation line, read by the program's model reader
};

// When a writer writes the keyword's line.
enum class CmdWhen : unsigned char {
  never,   // read only (an older spelling, or a keyword no run writes)
  always,  // every written file has it
  isset,   // only when its setting is on or differs from what a fresh run has
};

// How a writer spells a keyword: as the table has it, or in lower case (the front end's files).
enum class CmdCase : unsigned char { asis, lower };

// The keywords. The names follow the words: "PRINTVARIANCE-COVARIANCE:" is printvarcov,
// "DOSPATIALCORRELATION:" dospatial, "R_E_MODEL:" remodel, "LVR-BETA:" lvrbeta.
enum class CmdKey : unsigned char {
  none,
  accel,
  agq,
  agqderivlevel,
  clus,
  clusterweight,
  computechisquares,
  constrain,
  contau2,
  contau3,
  debug,
  deflection,
  deviance,
  df,
  diagonalizedelta,
  diagonalizedelta1,
  diagonalizedelta2,
  diagonalizeomega,
  diagonalizetau,
  diagonalizetaubeta,
  diagonalizetaucols,
  diagonalizetaugamma,
  diagonalizetaupi,
  diagonalizetaurows,
  dofisher,
  dospatial,
  emlaplace,
  esttau2,
  esttau3,
  firstcluseff,
  firstcoleff,
  fishertype,
  fixdelta,
  fixdelta1,
  fixdelta2,
  fixomega,
  fixsigma2,
  fixtau,
  fixtau2,
  fixtau3,
  fixtaubeta,
  fixtaucols,
  fixtaugamma,
  fixtaupi,
  fixtaurows,
  forcefull,
  forceuvlaplace,
  fulloutput,
  gamma,
  graphgammas,
  heterol1var,
  hetit,
  homvar,
  hypoth,
  laplace,
  laplace6,
  laplace8,
  lev1ols,
  level1,
  level1deletion,
  level1weight,
  level2,
  level2weight,
  level3,
  level3weight,
  level4,
  level4weight,
  lvr,
  lvrbeta,
  macroit,
  maxprocessors,
  mglhtest,
  microit,
  mlf,
  nobase,
  nonlin,
  numit,
  output,
  plausvals,
  popavit,
  printvarcov,
  remodel,
  resclus,
  resclusname,
  rescol,
  rescolname,
  resfil,
  resfil1,
  resfil1name,
  resfil2,
  resfil2name,
  resfil3,
  resfil3name,
  resfil4,
  resfil4name,
  resfilname,
  resfiltype,
  resrow,
  resrowname,
  rowcol,
  rowweight,
  spatcorrtype,
  startvals,
  stopmacro,
  stopmicro,
  stopval,
  taylor,
  title,
  unrestricted,
  varianceknown,
  zfile,
};

}  // namespace veq
