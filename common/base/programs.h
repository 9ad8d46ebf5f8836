// The eight programs of the package and the facts about each that more than one program (or the
// front end) needs: its name and executable, the magic and versions of its MDM files, the tag of
// its graph files, the names of its statistics file and the header of its creation template, its
// levels and what it fits and offers. One row a program; everything else asks this table.
#pragma once
#include <span>

namespace veq {

// The programs, numbered as the front end numbers its model types (0: none).
enum class ProgramId : int {
  none = 0,
  veq2 = 1,
  veq3 = 2,
  nokt = 3,
  nokt2 = 4,
  zuk2 = 5,
  zuk3 = 6,
  veq4 = 7,
  veqzuk = 8,
};
inline constexpr int kPrograms = 8;

// What kind of model a program fits: units nested in units, several outcomes (occasions) of a
// unit, or units classified by rows and columns that cross.
enum class ProgramFamily : int { none = 0, hierarchical, multivariate, crossed };

struct ProgramSpec {
  ProgramId id = ProgramId::none;
  // The name in upper case as titles and messages show it ("VEQ2") and the executable ("veq2").
  const char* name = "";
  const char* executable = "";
  // The six bytes that open its MDM files, and an older magic it still reads (nullptr: none).
  const char* magic = "";
  const char* oldmagic = nullptr;
  // The oldest MDM version it reads (0: any).
  double minversion = 0.0;
  // Levels of its data (2, 3 or 4).
  int levels = 0;
  ProgramFamily family = ProgramFamily::none;
  // The name of each level as the front end captions it ("Level-1", "Row", "Column", ...).
  const char* levelnames[4] = {};
  // The model equation (1 the level-1 equation, 2 its coefficients' equation, ...) that takes the
  // predictors and random effects of each level: a row and a column level share one.
  int equationof[4] = {};
  // The six characters that open its graph-equation file (nullptr: it writes none), and the
  // oldest version of that file the front end draws from (0: any).
  const char* graphtag = nullptr;
  double graphminversion = 0.0;
  // The statistics file an MDM build writes ("VEQ2MDM.STS") and the first line of its MDM
  // creation template.
  const char* statsfile = "";
  const char* templateheader = "";
  // What the front end offers for its models: an MDM file named on the front end's command line
  // opens at once; the estimation-settings dialog; the explore screens of the coefficients'
  // equations; the mixed model drawn in a window of its own; graphs from the units' data (line
  // and box plots, the level-1 EB/OLS coefficients); the choice of the accelerator's Fisher type;
  // multinomial and ordinal outcomes; the Z-structure (independent or cumulative) of a crossed
  // model; spatial dependence between the level-2 units (a neighbours file beside the levels);
  // the fits of a nonlinear model by Laplace iterations (VEQ3's sixth-order approximation), by EM
  // Laplace iterations and by adaptive Gauss-Hermite quadrature; the choice of restricted or full
  // maximum likelihood; a heterogeneous level-1 variance and the test of its homogeneity;
  // row-by-column interaction terms; the Make-MDM dialogs' choice to delete missing level-1 data
  // at analysis time (else it is deleted when the MDM file is made).
  bool startupopen = false;
  bool estimationsettings = false;
  bool explore = false;
  bool mixedwindow = false;
  bool datagraphs = false;
  bool fishertypes = false;
  bool categories = false;
  bool zstructure = false;
  bool spatial = false;
  bool laplace = false;
  bool emlaplace = false;
  bool agq = false;
  bool remlchoice = false;
  bool hetsigma2 = false;
  bool interactions = false;
  bool analysisdeletion = false;
};

namespace detail {
inline constexpr ProgramSpec kProgramSpecs[kPrograms] = {
    {.id = ProgramId::veq2,
     .name = "VEQ2",
     .executable = "veq2",
     .magic = "SSVEQ2",
     .minversion = 5.3295,
     .levels = 2,
     .family = ProgramFamily::hierarchical,
     .levelnames = {"Level-1", "Level-2"},
     .equationof = {1, 2},
     .graphtag = "GRVEQ2",
     .graphminversion = 6.299,
     .statsfile = "VEQ2MDM.STS",
     .templateheader = "#VEQ2 MDM CREATION TEMPLATE",
     .startupopen = true,
     .estimationsettings = true,
     .explore = true,
     .mixedwindow = true,
     .datagraphs = true,
     .categories = true,
     .spatial = true,
     .emlaplace = true,
     .agq = true,
     .remlchoice = true,
     .hetsigma2 = true,
     .analysisdeletion = true},
    {.id = ProgramId::veq3,
     .name = "VEQ3",
     .executable = "veq3",
     .magic = "SSVEQ3",
     .minversion = 5.309,
     .levels = 3,
     .family = ProgramFamily::hierarchical,
     .levelnames = {"Level-1", "Level-2", "Level-3"},
     .equationof = {1, 2, 3},
     .graphtag = "GRVEQ3",
     .graphminversion = 6.239,
     .statsfile = "VEQ3MDM.STS",
     .templateheader = "#VEQ3 MDM CREATION TEMPLATE",
     .startupopen = true,
     .estimationsettings = true,
     .explore = true,
     .mixedwindow = true,
     .datagraphs = true,
     .fishertypes = true,
     .categories = true,
     .laplace = true,
     .agq = true,
     .analysisdeletion = true},
    {.id = ProgramId::nokt,
     .name = "NOKT",
     .executable = "nokt",
     .magic = "SSNOKT",
     .oldmagic = "SSPOW2",
     .minversion = 1.398,
     .levels = 2,
     .family = ProgramFamily::multivariate,
     .levelnames = {"Level-1", "Level-2"},
     .equationof = {1, 2},
     .graphtag = "GRNOKT",
     .statsfile = "NOKTMDM.STS",
     .templateheader = "#NOKT MDM CREATION TEMPLATE",
     .startupopen = true,
     .estimationsettings = true},
    {.id = ProgramId::nokt2,
     .name = "NOKT2",
     .executable = "nokt2",
     .magic = "SSNOK2",
     .oldmagic = "SSPOW3",
     .minversion = 1.319,
     .levels = 3,
     .family = ProgramFamily::multivariate,
     .levelnames = {"Level-1", "Level-2", "Level-3"},
     .equationof = {1, 2, 3},
     .graphtag = "GRNOK2",
     .statsfile = "NOKT2MDM.STS",
     .templateheader = "#NOKT2 MDM CREATION TEMPLATE",
     .startupopen = true},
    {.id = ProgramId::zuk2,
     .name = "ZUK2",
     .executable = "zuk2",
     .magic = "SSZUK2",
     .minversion = 0.139,
     .levels = 3,
     .family = ProgramFamily::crossed,
     .levelnames = {"Level-1", "Row", "Column"},
     .equationof = {1, 2, 2},
     .graphtag = "GRZUK2",
     .statsfile = "ZUK2MDM.STS",
     .templateheader = "#ZUK2 MDM CREATION TEMPLATE",
     .startupopen = true,
     .estimationsettings = true,
     .mixedwindow = true,
     .categories = true,
     .zstructure = true,
     .interactions = true,
     .analysisdeletion = true},
    {.id = ProgramId::zuk3,
     .name = "ZUK3",
     .executable = "zuk3",
     .magic = "SSZUK3",
     .minversion = 0.248,
     .levels = 4,
     .family = ProgramFamily::crossed,
     .levelnames = {"Level-1", "Row", "Column", "Cluster"},
     .equationof = {1, 2, 2, 3},
     .statsfile = "ZUK3MDM.STS",
     .templateheader = "#ZUK3 MDM CREATION TEMPLATE",
     .startupopen = true,
     .estimationsettings = true,
     .zstructure = true,
     .analysisdeletion = true},
    {.id = ProgramId::veq4,
     .name = "VEQ4",
     .executable = "veq4",
     .magic = "SSVEQ4",
     .minversion = 0.0,
     .levels = 4,
     .family = ProgramFamily::hierarchical,
     .levelnames = {"Level-1", "Level-2", "Level-3", "Level-4"},
     .equationof = {1, 2, 3, 4},
     .graphtag = "GRVEQ4",
     .statsfile = "VEQ4MDM.STS",
     .templateheader = "#VEQ4 MDM CREATION TEMPLATE",
     .startupopen = true,
     .estimationsettings = true,
     .mixedwindow = true},
    {.id = ProgramId::veqzuk,
     .name = "VEQZUK",
     .executable = "veqzuk",
     .magic = "SSZU3Y",
     .minversion = 0.0,
     .levels = 4,
     .family = ProgramFamily::crossed,
     .levelnames = {"Level-1", "Level-2", "Row", "Column"},
     .equationof = {1, 2, 3, 3},
     .statsfile = "VEQZUKMDM.STS",
     .templateheader = "#VEQZUK MDM CREATION TEMPLATE",
     .estimationsettings = true,
     .analysisdeletion = true},
};
}  // namespace detail

// The row of program p; p must not be none.
constexpr const ProgramSpec& programspec(ProgramId p) { return detail::kProgramSpecs[static_cast<int>(p) - 1]; }
// Every row, in the order of the ids.
constexpr std::span<const ProgramSpec> programspecs() { return detail::kProgramSpecs; }
// The program whose MDM files begin with the six bytes of magic (its own or its older magic);
// nullptr for none.
const ProgramSpec* programbymagic(const char* magic);
// The number of model equations of p, the largest of equationof (0 for an empty row): 2 for the
// two-level programs and for ZUK2, whose rows and columns share one; 4 for VEQ4.
int equations(const ProgramSpec& p);

}  // namespace veq
