// The model dialogue of the repeated-measures programs: the questions both ask, in the order both
// ask them, over the shared model record. A program gives its texts (its blanks and line breaks
// are its own) and asks its own levels in between.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "common/base/programs.h"
#include "common/multivariate/mvmodel.h"

namespace veq::multivar {

// The wording of one program's dialogue.
struct DialogueTexts {
  const char* program;        // "NOKT"
  const char* skipquestion;   // "Do you want to skip the unrestricted iterations?"
  const char* l1prompt;       // " level-1 predictor? (Enter 0 to end)"
  const char* l1centerq;      // "\n Do you want to center any level-1 predictors?"
  const char* l1centerlegend;
  const char* l1centeritem;   // " How do you want to center %8.8s?"
  const char* outputheading;  // "OUTPUT SPECIFICATION"
  const char* titleprompt;
  const char* outputprompt;
};

// What the dialogue works on: the model, what the command file gave, the header's names,
// whether a command file was read (a batch run, whose questions name their keyword) and the
// program whose keyword table names them.
struct DialogueModel {
  Level2Model& m;
  const ModelCounters& kc;
  const OccasionHeader& h;
  bool cmdfile;
  ProgramId p;
};

// The level-1 part: the type of analysis, the outcome, the model heading (when headingdue), the
// level-1 predictors, the set C of a log-linear model, the level-1 centring and the level-1
// intercept, each asked only where the command file left it open.
void level1dialogue(const DialogueModel& d, const DialogueTexts& tx, bool headingdue);
// The number of iterations, the title and the output file, where the command file left them open.
void outputdialogue(const DialogueModel& d, const DialogueTexts& tx);

// The level-2 predictors of one equation: a row that starts with the intercept (slot 0), then
// variables 1..count answered one by one, until 0 or every variable is in.
using CopyAnswer = std::function<bool(std::vector<int>& row)>;
// askrow asks for the row; an answer of -1 goes to copy, which may replace the row (true ends the
// row) or refuse (false: asked again).
std::vector<int> askpredictorrow(const char* prompt, int count, const CopyAnswer& copy);

// The hypothesis dialogue: hypotheses of contrast rows, each row asked by askrow (F values); rows
// go to c with their counts. anotherrow and anotherhyp are the two questions; at the largest
// number of hypotheses the dialogue ends (refusal printed when refusemore).
struct HypothesisTexts {
  const char* anotherrow;
  const char* anotherhyp;
  bool askbeforelimit;  // ask for another hypothesis before checking the limit
};
void askhypotheses(veq::ContrastMatrix& c, int F, int maxhyp, const HypothesisTexts& tx,
                   const std::function<void(std::vector<double>& row)>& askrow);

}  // namespace veq::multivar
