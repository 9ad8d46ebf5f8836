#include "zuk2/mdm/template.h"

#include <string>
#include <vector>

#include "common/mdm/crossbuild.h"
#include "common/rawdata/rawreaders.h"
#include "zuk2/mdm/build.h"
#include "zuk2/mdm/rawdialog.h"
#include "zuk2/model/exitcodes.h"

namespace zuk2 {

using namespace veq;

namespace {

// The ID questions of a file: a level-1 file's column ID must agree with its row ID.
std::vector<IdFieldSpec> idquestions(int level, bool) {
  const IdFieldSpec row{" What variable is the row ID?", kSelId};
  const char* colq = " What variable is the column ID?";
  switch (level) {
    case kL1File: return {row, {colq, -2}};
    case kRowFile: return {row};
    default: return {{colq, kSelId}};
  }
}

}  // namespace

const CrossBuildForm& buildform() {
  static const CrossBuildForm form = [] {
    CrossBuildForm f;
    f.id = ProgramId::zuk2;
    f.program = veq::programspec(veq::ProgramId::zuk2).name;
    f.header = veq::programspec(veq::ProgramId::zuk2).templateheader;
    f.stsname = kStsName;
    f.nfiles = 3;
    // The raw files: the level-1 file, the rows' and the columns'.
    const char* const words[3] = {"level-1", "row", "column"};
    const char* const namewords[3] = {"level-1", "level-2", "level-3"};
    const char* const picks[3] = {"level-1", "row-level", "column-level"};
    // The ID lines that open each block, in the order the file's ID slots take them.
    const std::vector<TplKey> idkeys[3] = {{TplKey::rowid, TplKey::colid}, {TplKey::rowid}, {TplKey::colid}};
    for (int l = 0; l < 3; ++l) {
      f.filewords[l] = words[l];
      f.namewords[l] = namewords[l];
      f.picklabels[l] = picks[l];
      f.idkeys[l] = idkeys[l];
    }
    f.asciinotes[kColFile] = "The first A field must be a character column id\n";
    f.invalidname = " Invalid response. Try again.\n";
    f.beforenames = "\n";
    f.afternames = NamesClose::kNone;
    // The dialogue never asks when to delete: its template says "analysis" (the build itself
    // always removes level-1 records with missing data at once).
    f.deletion = DialogueDeletion::kAnalysis;
    f.noresponse = kExitNoResponse;
    f.askwhole = askwhole;
    f.askyn = askyn;
    f.askvalue = askvalue;
    f.idquestions = idquestions;
    f.names = buildstate.names;
    f.stkeywords = buildstate.stkeywords;
    f.allocnames = allocnames;
    f.resetstate = [] {
      for (auto& l : buildstate.names) l.clear();
      for (auto& k : buildstate.stkeywords) k.clear();
    };
    return f;
  }();
  return form;
}

void readmdmtemplate(const std::string& name) { readcrosstemplate(name, buildform()); }

void writemdmtemplate(const std::string& stkeyword, int samecode) {
  writecrosstemplate(stkeyword, samecode, buildform());
}

}  // namespace zuk2
