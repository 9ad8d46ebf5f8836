// What a graph command of the main window does before its dialog opens (commands 155, 277, 278,
// 279, 282, 283, 284): the checks, the graph file or the MDM data, the reset of the request, the
// per-unit tables, the quartile records, the kind and plot type and the series styles.
#pragma once

#include "wveq/model/commands.h"

namespace wveq {

inline constexpr const char* kMsgCannotGraphYet = "Sorry, you can't graph that yet.";

// Runs the steps up to the dialog; pageopen tells whether a graph page is open (then nothing
// happens). Returns the dialog template of the kind, or 0 when the command stops here.
int prepgraphcommand(int commandid, bool pageopen);
// Greys "&Model graphs" and, in the hierarchical families, the graphs of the level-1 equations
// (commands 277, 282, 283, 284): there is no model to draw.
void greymodelgraphs();
// The dialog's parameter of the kind (1 for the data graphs and the residual kinds).
int graphdialogparam();

}  // namespace wveq
