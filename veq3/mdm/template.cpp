/*
 * Describes the three-level build to the shared template and dialogue code. One form, made on
 * first use, holds the texts, ID keys and callbacks; the template reader, the template writer and
 * the raw-data dialogue all work from it, so a change to it affects all three. The callbacks write
 * into the global mdm and runfiles.
 */
#include "veq3/mdm/template.h"

#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/mdm/crossbuild.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawreaders.h"
#include "veq3/mdm/build.h"
#include "veq3/model/exitcodes.h"
#include "veq3/model/runstate.h"

namespace veq3 {

using namespace veq;

namespace {

// The level's name list: n + 1 slots, the intercept name in slot 0.
void allocnames(int level, int n) {
  static const char* const icpt[3] = {"INTRCPT1", "INTRCPT2", "INTRCPT3"};
  // assign replaces the whole list, so names from an earlier file do not survive.
  mdm.names[level].assign(static_cast<size_t>(n) + 1, blankname);
  mdm.names[level][0] = makename(icpt[level], 8);
}

// The ID questions of a level's file: the level-3 ID, and below level 3 the level-2 ID.
std::vector<IdFieldSpec> idquestions(int level, bool systat) {
  std::vector<IdFieldSpec> ids = {
      {systat ? "\n What variable is the level-3 ID?" : " What variable is the level-3 ID?", kSelId},
      {" What variable is the level-2 ID?", -2}};
  // Levels count from 0 here, so 2 is the level-3 file, whose records carry just the one ID.
  if (level == 2) ids.resize(1);
  return ids;
}

}  // namespace

const CrossBuildForm& buildform() {
  static const CrossBuildForm form = [] {
    CrossBuildForm f;
    f.id = ProgramId::veq3;
    f.program = veq::programspec(veq::ProgramId::veq3).name;
    f.header = veq::programspec(veq::ProgramId::veq3).templateheader;
    f.stsname = kStsName;
    // One raw file a level.
    namefilesbylevel(f, 3);
    const char* const both = "The first A field must be a character level-3 id, the second, the level-2 id\n";
    const char* const notes[3] = {both, both, "The first A field must be a character level-3 id\n"};
    const std::vector<TplKey> ids = {TplKey::level3id, TplKey::level2id};
    // The level-3 key comes first, matching the ID pair order by which the build sorts and merges.
    const std::vector<TplKey> idkeys[3] = {ids, ids, {TplKey::level3id}};
    for (int l = 0; l < 3; ++l) {
      f.asciinotes[l] = notes[l];
      f.idkeys[l] = idkeys[l];
    }
    f.cutlines = true;
    f.l1decides = true;
    f.idwidths = false;
    f.invalidname = " Invalid response. Try again.\n\n";
    f.beforenames = "\n";
    f.afternames = NamesClose::kNone;
    f.emptyformatchecked = true;
    f.deletion = DialogueDeletion::kAsked;
    f.noresponse = kExitNoResponse;
    f.idquestions = idquestions;
    // The MDM readers take the file name from runfiles, so the name chosen in the settings is
    // copied there.
    f.settled = [] { runfiles.mdmname = createsettings.mdmname; };
    // Refers to the global lists themselves, which resetstate empties and allocnames sizes again.
    f.names = mdm.names;
    f.allocnames = allocnames;
    f.resetstate = [] {
      for (auto& l : mdm.names) l.clear();
    };
    return f;
  }();
  return form;
}

void readmdmtemplate(const std::string& name) { readcrosstemplate(name, buildform()); }

void writemdmtemplate(const std::string& stkeyword, int samemissing) {
  writecrosstemplate(stkeyword, samemissing, buildform());
}

}  // namespace veq3
