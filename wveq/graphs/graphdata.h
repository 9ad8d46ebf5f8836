// What the front end knows of a fitted model for its graphs (GraphData): the fixed effects with
// the variables of each, per level the graph variables with their means, standard deviations
// and percentile tables, and the per-unit coefficient data of the two- and three-level files;
// filled from the graph-equation file a console program wrote (readgraphfile) or from the MDM
// data (readgraphdata, mdmdata.h).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/io/names.h"

namespace wveq {

using veq::VarName13;
constexpr int kPercentiles = 101;
using PercentileTable = std::array<double, kPercentiles>;

struct GammaTerm {
  double value = 0;
  int nvars = 0;
  std::array<int, 4> varindex{};
  std::array<int, 4> graphindex{};
  std::array<int, 4> xfocus{}, z1focus{}, z2focus{};
};

struct GraphVariable {
  double exponent = 0;
  int transkind = 0;  // 1 interaction, 2 power, 3 square root, 4 natural log, 5 category member
  int transarg1 = 0, transarg2 = 0, transarg3 = 0;  // source: X focus, Z focus (1), Z focus (2)
  double minvalue = 0;
  double maxvalue = 0;
  int dichotomous = 0;
};

struct QuartileRecord {
  double low = 0, middle = 0, high = 0;
  int dichotomous = 0;
};

struct GraphData {
  float graphversion = 0;
  int graphn1units = 0;
  int graphtopunits = 0;
  std::array<std::vector<double>, 4> gammasets;
  std::vector<GammaTerm> gammaterms;
  std::vector<int> termcounts;
  std::array<int, 4> nvars{};
  std::array<std::vector<VarName13>, 4> names;
  std::array<std::vector<double>, 4> means, sds;
  std::array<std::vector<PercentileTable>, 4> percentiles;
  std::array<std::vector<GraphVariable>, 4> varrecs;
  std::vector<QuartileRecord> l2quartiles, l3quartiles;
  // Per-unit data of VEQ2 and VEQ3 files.
  std::vector<int> coeffixed;  // VEQ3: nl1coefs entries, then coeffixed2 (nl2coefs)
  int ncoeffixed1 = 0;         // where coeffixed2 begins
  int curvel1coefs = 0;        // the level-1 coefficients of the curves (a category model's per chain)
  std::vector<double> unitfitted, unitebresid, unitolsresid, unitebvar, unitebvar2;
  std::vector<double> l1fitted;
  int64_t l2dataoffset = 0;
  // The name of variable i of level l as text.
  std::string name(int l, int i) const { return names[static_cast<size_t>(l)][static_cast<size_t>(i)].c; }
};
extern GraphData graphdata;

// Reads the graph-equation file named in the run settings into graphdata for menu command
// commandid: 1 when filled, 0 after a message (278 and 279 show none for a file that does not
// open). A file that ends early or holds impossible counts is refused with kMsgGraphDamaged.
int readgraphfile(int commandid);
// Rebuilds termcounts, the values from gammasets[gammasource] and the variables of every
// GammaTerm from the model tree.
void setgraphcoefs();
// level (0..3) and index of the first name that equals name exactly, level 1 first; both kept
// when nothing matches.
void findgraphvar(const char* name, int& level, int& index);
// The default series styles, screencolor colour.
void resetgraphstyle();
// Whether Z focus (1), Z focus (2), the X focus is the categorical variable's first member.
int selmatch1();
int selmatch2();
int selmatch3();
// The dichotomy test of a variable from its percentile table.
GraphVariable graphvariableof(const PercentileTable& t);
// The number of fixed effects the constraint groups remove.
int removedbyconstraint();
// Spreads count read values over the fixed effects by the constraint groups.
void spreadgraphvalues(const double* read, int count, double* values, int ngammas);

inline constexpr const char* kMsgNoGraphFile = "Hmm.  Cannot open graph file.  Why?";
inline constexpr const char* kMsgNotGraphOf = "%s is not a %s graph file!";
inline constexpr const char* kMsgGeqOld = "geq file out of date.  Please re-run the analysis";
inline constexpr const char* kMsgNotMadeWith = "%s was not made with %s. Unable to continue";
inline constexpr const char* kMsgOtherModel = "%s is the output of another model. Please re-run this analysis.";
inline constexpr const char* kMsgTsDiffer = "Hmm.  The T's do not match";
// A graph file of family filetype where the current model of modeltype expects its own: names both
// programs and the remedy.
std::string notgraphofmessage(const std::string& path, int modeltype, int filetype);
// A file cut short or damaged (the front end's own message).
std::string graphdamagedmessage(const std::string& path);

}  // namespace wveq
