// The file dialog every command shares, by file kind (300 MDM files, 301 command files, 302
// templates, 303 ASCII data, 2000-2005 statistics-package files), and the weight combo box.
#pragma once
#include <string>

class QComboBox;
class QWidget;

namespace wveq {

// Asks for a file to open (save false) or to save. Returns 0 with path set, -1 after a failure
// (saving: with the message of an unwritable file), -2 when the user cancelled. The chosen folder
// becomes the current folder (and the remembered work folder when it changed), and the path is
// kept by kind (slot: the level slot of a raw-data file).
int openfiledlg(QWidget* owner, bool save, int kind, int slot, std::string& path);
// The Qt name filters of a kind: each description with its patterns, upper and lower case.
std::string qtfilters(int kind);

// "(none)" and the level's variables (slot 1 ..), with item sel selected (0: "(none)").
void fillweightcombo(int level, QComboBox* box, int sel);

}  // namespace wveq
