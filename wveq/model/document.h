// The one document of the front end: the open MDM file's header, the model tree, the run
// settings, the program paths, the menu state and the save state, with the resets that a new
// model and the tests use.
#pragma once
#include <string>

namespace wveq {

// Throws away the model: the tree, the header, the settings back to their defaults (the
// residual-file names and the fulloutput choice stay), exploratory mode off, SaveState 0.
void resetmodel();
// Everything back to the start-up state, the GuiSettings to their defaults included.
void resetall();
// Opens an MDM file as command 106 does once a file is chosen: reset the model, clear the
// command file, read the header, make the label items. 0 on success, 1 after a message.
int openmdm(const std::string& path);

// The layers above this one keep state of their own that goes with the document's: each
// registers its reset here once (at start-up, from the file that owns the state). The model
// resets run where resetmodel() resets the graph state, the others where resetall() resets the
// Make-MDM state, before the model; resets of one scope run in the order of registration, a
// reset registered twice once.
enum class ResetScope { model, all };
void onreset(ResetScope scope, void (*reset)());

}  // namespace wveq
