#include "veq4/mdm/template.h"

#include <string>
#include <vector>

#include "common/mdm/crossbuild.h"
#include "common/rawdata/pickers.h"
#include "common/run/prompt.h"
#include "veq4/mdm/build.h"
#include "veq4/model/exitcodes.h"

namespace veq4 {

using namespace veq;

namespace {

// One answer where a file name, a format or a name is asked: the end of the input ends the run,
// since no later answer can come.
std::string answerornoresponse() {
  std::string a;
  if (!readconsoleline(a)) fatalexit(kExitNoResponse);
  return a;
}

// The ID questions of a level's file, highest level first (selection codes -1, -2, -3 put the
// IDs into the records' ID slots 0, 1, 2).
std::vector<IdFieldSpec> idquestions(int level, bool systat) {
  std::vector<IdFieldSpec> ids = {
      {systat ? "\n What variable is the level-4 ID?" : " What variable is the level-4 ID?", -1},
      {systat ? "\n What variable is the level-3 ID?" : " What variable is the level-3 ID?", -2},
      {" What variable is the level-2 ID?", -3}};
  ids.resize(level <= kL2File ? 3 : (level == kL3File ? 2 : 1));
  return ids;
}

}  // namespace

const CrossBuildForm& buildform() {
  static const CrossBuildForm form = [] {
    CrossBuildForm f;
    f.id = ProgramId::veq4;
    f.program = veq::programspec(veq::ProgramId::veq4).name;
    f.header = veq::programspec(veq::ProgramId::veq4).templateheader;
    f.stsname = kStsName;
    namefilesbylevel(f, kBuildFiles);
    // The A fields an ASCII format must open with.
    const char* const notes[kBuildFiles] = {
        "The first A field must be a character level-4 id, the second,\nthe level-3 id, the third, the level-2 id\n",
        "The first A field must be a character level-4 id, the second,\nthe level-3 id, the third, the level-2 id\n",
        "The first A field must be a character level-4 id, the second,\nthe level-3 id",
        "The first A field must be a character level-4 id\n"};
    // The ID lines that open a variable block, highest level first: the level-1 and level-2
    // blocks carry all three, the level-3 block the level-4 and level-3 IDs, the level-4 block
    // its own. ID k goes to the records' ID slot k.
    const std::vector<TplKey> ids = {TplKey::level4id, TplKey::level3id, TplKey::level2id};
    const std::vector<TplKey> idkeys[kBuildFiles] = {ids, ids, {ids[0], ids[1]}, {ids[0]}};
    for (int l = 0; l < kBuildFiles; ++l) {
      f.asciinotes[l] = notes[l];
      f.idkeys[l] = idkeys[l];
    }
    f.formatmax = 0;
    f.l1decides = true;
    f.idkeyrefused = true;
    f.idwidths = false;
    f.invalidname = " Invalid response. Try again.\n";
    f.beforeallnames = "\n";
    f.afternames = NamesClose::kNewline;
    f.emptyformatchecked = true;
    f.missingbound = 1.0e30;
    f.noresponse = kExitNoResponse;
    f.answer = answerornoresponse;
    f.idquestions = idquestions;
    f.names = buildstate.names;
    f.allocnames = initnames;
    f.resetstate = resetbuildstate;
    return f;
  }();
  return form;
}

void readmdmtemplate(const std::string& name) { readcrosstemplate(name, buildform()); }

void writemdmtemplate(const std::string& stkeyword, int samemissing) {
  writecrosstemplate(stkeyword, samemissing, buildform());
}

}  // namespace veq4
