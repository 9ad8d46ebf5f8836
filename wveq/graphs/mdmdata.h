// What the graphs need of an MDM file beyond its header: the level-2 units of a three-level file
// with their values and level-3 IDs (loadmdmdata), the level-1 data of the data graphs with the
// means, standard deviations and percentile tables of every variable (readgraphdata), and the
// quartile records of the level-2 and level-3 variables (sortcolumns).
#pragma once
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "common/mdm/mdmfile.h"
#include "wveq/graphs/graphdata.h"

namespace wveq {

struct MdmUnitData {
  std::vector<double> l3numids, l2numids;  // numeric IDs
  std::vector<VarName13> l3ids, l2ids;     // character IDs
  std::vector<double> l2values;            // N2 x nvar2
  std::vector<int> l2perl3;                // N3 entries
  int maxl2perl3 = 1;
};
extern MdmUnitData mdmunits;

// Walks the level-2 unit blocks of a VEQ3 or NOKT2 file: 1 when all were read, 0 otherwise.
int loadmdmdata();
// The next NOKT2 unit block of fp: count and count x nvar1 level-1 values; 0 at the end of the file
// (or when the block is cut short).
int readunitdata(FILE* fp, int& count, std::vector<double>& values);
// Means, standard deviations and percentile tables of every variable of levels 1-3 from the MDM
// file: 1 when computed, 0 after a message (or at once for VEQ4).
int readgraphdata();
// One quartile record per column of a rows x columns table (row after row).
void sortcolumns(const double* data, int rows, int columns, std::vector<QuartileRecord>& records);
// The quartile records of the level-2 and level-3 variables for the graph commands other than the
// model graphs (two levels: the level-2 unit table; three: l2values and the level-3 table).
void makequartiles();

// The value choices of Z focus (1) (which 0) or (2) (which 1) of the equation-graph dialog.
struct PercentChoices {
  std::vector<int> codes;               // the entries' codes (their texts: graphcodetext)
  int selected = -1;                    // entry of the focus's code, -1 when none
  int typedfields = 0;                  // value fields enabled: 2 (710), 6 (708) or 0
  std::array<std::string, 6> fields{};  // their texts ("%lf" of the stored values)
};
// Computes the choices; without typed values the focus's six stored values become missing.
PercentChoices percentchoices(int which);

// A bounded reader of the file fp placed at offset (FatalExit when it is shorter).
veq::MdmReader readerat(FILE* fp, const std::string& name, uint64_t offset);
// A bounded reader of the open MDM file fp placed at its data start (FatalExit when it is shorter).
veq::MdmReader mdmatdata(FILE* fp);
// The next unit block of a VEQ2 or VEQ3 file (the level-2 values and IDs of VEQ3 passed over):
// false at the end of the file; FatalExit when the block is cut short.
bool readhierblock(veq::MdmReader& rd, int& n, std::vector<double>& rows);

inline constexpr const char* kMsgNoMdmFile = "Hmm.  Cannot open mdm file.  Why?";
inline constexpr const char* kMsgReadMdmData = "Unable to read mdm data";

}  // namespace wveq
