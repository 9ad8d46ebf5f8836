/*
 * Moves the choices of the dialogs that build an MDM file between their form records and the
 * shared build specification, then writes the template and starts the console program on it. The
 * state lives in globals (buildspec with a variable dictionary per slot, mtype, mdm, paths,
 * mdmdialog), so results depend on what ran before. An opening routine resets and loads the
 * template, the label or choice routines fill names, marks and counts, a build routine writes the
 * template and runs the program, and a "Done" routine hands the MDM file to the main window. A
 * routine that returns 0 may already have stored part of its input.
 */
#include "wveq/mdmbuild/mdmforms.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/base/strfmt.h"
#include "common/mdm/templatekeys.h"
#include "common/rawdata/stattransfer.h"
#include "common/rawdata/templatelines.h"
#include "wveq/cmdfile/runprogram.h"
#include "wveq/mdmbuild/rawdict.h"
#include "wveq/mdmbuild/templatefile.h"
#include "wveq/model/commands.h"
#include "wveq/model/document.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/paths.h"
#include "wveq/model/showmsg.h"

namespace wveq {

// Outlives a single dialog: the opening routines do not touch buildfailed or openmdm, so a failed
// build is remembered until a later build succeeds, handovermdm runs or a full reset comes.
MdmDialogState mdmdialog;

namespace {
// The occasion families: their level-1 file holds the indicator variables of the occasions.
bool multitype() { return mtype.ismulti; }
// Slots are 0-based, slot 0 being the level-1 file; the caller must pass one that exists.
RawFileDict& dictof(int slot) { return buildspec.dict[static_cast<size_t>(slot)]; }
// A fresh start forgets the Make-MDM dialogue's state.
[[maybe_unused]] const bool kDialogResetRegistered = (onreset(ResetScope::all, [] { mdmdialog = MdmDialogState{}; }), true);
}  // namespace

// The range test has to come first, because the type is also the index into exepath.
bool mdmtypeenabled(int type) { return type >= 1 && type <= 8 && !paths.exepath[static_cast<size_t>(type)].empty(); }

int mdmtypechecked() {
  const int t = mtype.modeltype >= 1 && mtype.modeltype <= 8 ? mtype.modeltype : kVeq2;
  return mdmtypeenabled(t) ? t : 0;
}

int applymdmtype(int checked) {
  if (checked < 1 || checked > 8) {
    // Choosing no type resets the family but puts the old type number back, so that mdmtypechecked
    // can still preselect it the next time.
    const int keep = mtype.modeltype;
    setmodeltype(kNoType);
    mtype.modeltype = keep;
    return 1;
  }
  setmodeltype(checked);
  settypedefaults();
  return 1;
}

int asciidialogid(int type) {
  // Entry 0 is padding, so that the type indexes the table directly. Types 1 and 3 share one
  // dialog, as do types 2 and 4.
  static constexpr int kIds[9] = {0, 2512, 2511, 2512, 2511, 2544, 2545, 2626, 2635};
  return type >= 1 && type <= 8 ? kIds[type] : 0;
}
std::string asciititle(int type) { return std::string("Make MDM - ") + typespec(type).name; }

void openasciidialog(MdmForm& form) {
  MdmBuildSpec& b = buildspec;
  b.l1missing = 0;
  b.deletenow = 1;
  settypedefaults();
  b.rawtype = kKindAscii;
  mdmdialog.stspending = 0;
  // With the counts at zero, asciilabels sees any positive count as new and allocates fresh name
  // tables, unless loading the template sets the counts first.
  dictof(0).rawnvars = 0;
  dictof(1).rawnvars = 0;
  b.missingcodes.clear();
  b.nmissingcodes = 0;
  if (multitype()) b.indicatormarks.clear();
  form = MdmForm{};
  if (!paths.templatepath.empty()) {
    form.templatename = paths.templatepath;
    loadmdmtemplate(form);
  }
  // Cleared last, so that a template just loaded starts as unchanged.
  mdmdialog.mdmchanged = 0;
}

int asciilabels(MdmForm& form, int slot) {
  const int n = form.nvars[static_cast<size_t>(slot)];
  if (n <= 0) {
    showmsg("You need to specify the number of variables at both levels first");
    return 0;
  }
  // A count typed by mistake must not size the name tables and the labels dialog.
  if (n > kMaxTemplateVars) {
    showmsg("Invalid number of variables: " + std::to_string(n));
    return 0;
  }
  RawFileDict& d = dictof(slot);
  // The tables are allocated again only when the count changed or they do not fit it. Reopening
  // the labels with the same count, say 5 and 5, keeps the names typed before; going from 5 to 6
  // starts new tables.
  if (n != d.rawnvars || d.varnames.empty() || d.marks.size() != static_cast<size_t>(n)) {
    d.rawnvars = n;
    allocrawvars(true, slot);
  }
  mdm.levels[static_cast<size_t>(slot)].nvar = n;
  // The indicator dialog goes before the missing-data one: an occasion family gets 2501 for level
  // 1 even when l1missing is 1.
  if (slot == 0 && multitype()) return 2501;
  if (slot == 0 && buildspec.l1missing == 1) return 2502;
  return 2530;
}

LabelsForm labelsform(int slot) {
  MdmBuildSpec& b = buildspec;
  const RawFileDict& d = dictof(slot);
  const int n = d.rawnvars > 0 ? d.rawnvars : 0;
  LabelsForm f;
  for (int i = 0; i < n; ++i) f.names.push_back(d.name(i));
  f.showmissing = mtype.ishier && slot == 0 && b.l1missing == 1;
  if (f.showmissing) {
    // Too few codes for the variables means the whole list is set to 0.0 again, the codes already
    // there included.
    if (b.nmissingcodes < n) {
      b.missingcodes.assign(static_cast<size_t>(n), 0.0);
      b.nmissingcodes = n;
    }
    f.missing.assign(static_cast<size_t>(n), "");
    f.missingenabled.assign(static_cast<size_t>(n), false);
    // With one common code only the first field is filled and enabled; with different codes all n
    // are. For n = 4 that is 1 field or 4. The second test matters for n = 0, where there is no
    // first field.
    for (int i = 0; i < (b.missingdiffer == 1 ? n : 1) && i < n; ++i) {
      char buf[64];
      // Six decimals are written, so a code of -9 appears as "-9.000000".
      std::snprintf(buf, sizeof buf, "%lf", b.missingcodes[static_cast<size_t>(i)]);
      f.missing[static_cast<size_t>(i)] = buf;
      f.missingenabled[static_cast<size_t>(i)] = true;
    }
  }
  f.showindicators = slot == 0 && multitype();
  if (f.showindicators) {
    // Growing the list keeps the boxes checked earlier and adds unchecked ones for the new
    // variables.
    if (b.indicatormarks.size() < static_cast<size_t>(n)) b.indicatormarks.resize(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) f.indicators.push_back(b.indicatormarks[static_cast<size_t>(i)] == 1);
  }
  return f;
}

// Stores while it checks: when a name is empty or a missing value is refused, what came before it
// is already in the dictionary or the specification, and the dialog stays open for the rest.
int applylabels(int slot, const LabelsForm& f) {
  if (slot < 0 || slot > 3) {
    showmsg("Whoa. level # not right");
    return 0;
  }
  MdmBuildSpec& b = buildspec;
  RawFileDict& d = dictof(slot);
  const int n = d.rawnvars > 0 ? d.rawnvars : 0;
  for (int i = 0; i < n; ++i) {
    std::string s = static_cast<size_t>(i) < f.names.size() ? f.names[static_cast<size_t>(i)] : "";
    if (s.size() > 11) s.resize(11);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Clearing all 13 bytes first removes the tail of a longer old name and leaves the new one, at
    // most 11 characters, terminated by a null.
    std::memset(d.varnames[static_cast<size_t>(i)].c, 0, 13);
    std::memcpy(d.varnames[static_cast<size_t>(i)].c, s.data(), s.size());
    d.marks[static_cast<size_t>(i)] = kMarkMdm;
    if (s.empty()) {
      showmsg("Labels not all filled in");
      return 0;
    }
  }
  if (mtype.ishier && slot == 0 && b.l1missing == 1) {
    if (b.nmissingcodes < n) {
      b.missingcodes.assign(static_cast<size_t>(n), 0.0);
      b.nmissingcodes = n;
    }
    for (int i = 0; i < (b.missingdiffer == 1 ? n : 1); ++i) {
      std::string s = static_cast<size_t>(i) < f.missing.size() ? f.missing[static_cast<size_t>(i)] : "";
      if (s.size() > 19) s.resize(19);
      const double v = std::strtod(s.c_str(), nullptr);
      // strtod gives 0 for text that does not start with a number, so "abc" and "0" are both
      // refused and 0 cannot serve as a missing value. "9x" is taken as 9.
      if (s.empty() || v == 0.0) {
        showmsg("Invalid missing value");
        return 0;
      }
      // A common code is copied to all the variables, so later users can index missingcodes by
      // variable in either case.
      if (b.missingdiffer == 1)
        b.missingcodes[static_cast<size_t>(i)] = v;
      else
        for (double& m : b.missingcodes) m = v;
    }
  }
  if (slot == 0 && multitype()) {
    // Marks and count are rebuilt from the boxes: checked, unchecked, checked gives 1, 0, 1 and
    // ntime 2. The count goes to both buildspec and mdm, which must agree, and is stored even when
    // it is 0 and refused.
    b.indicatormarks.assign(static_cast<size_t>(n), 0);
    b.ntime = 0;
    for (int i = 0; i < n; ++i)
      if (static_cast<size_t>(i) < f.indicators.size() && f.indicators[static_cast<size_t>(i)]) {
        b.indicatormarks[static_cast<size_t>(i)] = 1;
        ++b.ntime;
      }
    mdm.ntime = b.ntime;
    if (b.ntime == 0) {
      showmsg("You selected no indicator variables!");
      return 0;
    }
  }
  mdmdialog.mdmchanged = 1;
  return 1;
}

// The reverse of applymissing. With "No" the other four choices stay unset, so a user who switches
// to "Yes" has to make them.
MissingForm missingform() {
  MissingForm f;
  f.yes = buildspec.l1missing == 1;
  f.no = !f.yes;
  if (f.yes) {
    f.making = buildspec.deletenow != 0;
    f.analysis = !f.making;
    f.same = buildspec.missingdiffer == 0;
    f.different = !f.same;
  }
  return f;
}

int applymissing(const MissingForm& f) {
  MdmBuildSpec& b = buildspec;
  if (f.yes) {
    if (f.making) {
      b.deletenow = 1;
    } else if (f.analysis) {
      b.deletenow = 0;
    } else {
      showmsg("Handling of deletion must be specified");
      return 0;
    }
    if (f.same) {
      b.missingdiffer = 0;
    } else if (f.different) {
      b.missingdiffer = 1;
    } else {
      showmsg("Same or different must be specified");
      return 0;
    }
    // Set only after both questions are answered, so a refused form does not switch missing-data
    // handling on, though deletenow may have changed by then.
    b.l1missing = 1;
  } else if (f.no) {
    // "No" leaves deletenow and missingdiffer as they were; they come back into view if "Yes" is
    // chosen later.
    b.l1missing = 0;
  }
  mdmdialog.mdmchanged = 1;
  return 1;
}

namespace {
// The console build of the template: 1 when it ended with exit code 0. A build that failed or
// could not be started says so: the MDM file of that name is not the one the dialog describes
// (a failed build leaves the previous file as it was).
int runbuild(const ConsoleRun& run) {
  const std::string prog = paths.exepath[static_cast<size_t>(mtype.modeltype)];
  // Without a runner nothing is started and the build counts as done; buildfailed keeps its
  // earlier value.
  if (!run) return 1;
  // Counts as failed until the exit code says otherwise.
  mdmdialog.buildfailed = 1;
  const std::string program = prog.empty() ? std::string(programname(mtype.modeltype)) : prog;
  // In the template's folder the program takes the template's relative names where the dialog
  // took them, and writes the MDM and statistics files there.
  const std::string folder = templatefolder();
  const RunFolder in(folder);
  const std::string tmpl =
      folder.empty() ? paths.templatepath : std::filesystem::absolute(paths.templatepath).lexically_normal().string();
  const int rc = run(program, buildargs(tmpl));
  mdmdialog.buildfailed = rc == 0 ? 0 : 1;
  if (rc == 0) return 1;
  // A positive code means the program ran and reported failure; a negative one means it did not
  // start or ended abnormally.
  showmsg(rc > 0 ? veq::strfmt(kMsgBuildFailed, program.c_str(), rc) : veq::strfmt(kMsgBuildNotRun, program.c_str()));
  return 0;
}
// "Done": the main window opens the MDM file the dialog names, or again the one it had open when
// the last build failed (the file named was not made).
void handovermdm() {
  // The path must be put back before the post below, or the main window would be sent to a file
  // the failed build did not make.
  if (mdmdialog.buildfailed) paths.mdmpath = mdmdialog.openmdm;
  mdmdialog.buildfailed = 0;
  if (!paths.mdmpath.empty()) menustate.post(cmdnewmodel, 1);
}
}  // namespace

// The template is saved before the build, so mdmchanged is cleared even when the build then fails.
// stspending is set only after a build that succeeded, which makes the next asciidone ask for a
// look at the statistics first.
int makemdm(MdmForm& form, const ConsoleRun& run) {
  if (paths.templatepath.empty()) {
    showmsg("You need to save the response file");
    return 0;
  }
  if (!writemdmtemplate(form)) return 0;
  mdmdialog.mdmchanged = 0;
  if (!runbuild(run)) return 0;
  mdmdialog.stspending = 1;
  return 1;
}

std::string checkstats() {
  // Asking for the statistics is enough to let the next asciidone close without its warning.
  mdmdialog.stspending = 0;
  return statspath();
}

std::string statspath() { return intemplatefolder(statsfilename(mtype.modeltype)); }

int asciidone() {
  if (mdmdialog.stspending == 1) {
    showmsg("Please examine the .STS file first! (Clicking \"Done\" again will exit the create mdm screen.)");
    // The warning clears its own flag, so it appears once per build and a second "Done" goes
    // through.
    mdmdialog.stspending = 0;
    return 0;
  }
  mdmdialog.mdmchanged = 0;
  handovermdm();
  return 1;
}

int statdialogid(int type) {
  static constexpr int kIds[9] = {0, 2514, 2513, 2514, 2513, 2546, 2547, 2624, 2633};
  return type >= 1 && type <= 8 ? kIds[type] : 0;
}
std::string stattitle(int type) {
  // VEQ3 alone has a title without the dash.
  if (type == kVeq3) return "Make MDM VEQ3";
  return asciititle(type);
}

const std::vector<std::string>& kindentries() {
  // The DBMSCOPY kind has no reader on this platform and is not offered.
  static const std::vector<std::string> kEntries = {"SPSS/Windows", "SAS 5 transport", "SYSTAT", "Stata",
                                                    "Anything else (Stat/Transfer)"};
  return kEntries;
}

int kindofentry(int entry) {
  // Follows the order of kindentries, and entryofkind is its inverse; a new entry has to be added
  // to all three and to the range test.
  static constexpr int kKinds[5] = {kKindSpss, kKindSas, kKindSystat, kKindStata, kKindOther};
  if (entry < 0 || entry > 4) {
    showmsg("Invalid raw data type");
    return -1;
  }
  return kKinds[entry];
}

int entryofkind(int kind) {
  switch (kind) {
    case kKindSpss: return 0;
    case kKindSas: return 1;
    case kKindSystat: return 2;
    case kKindStata: return 3;
    // A kind that is not listed, ASCII included, shows as "Anything else".
    default: return 4;
  }
}

void openstatdialog(MdmForm& form) {
  MdmBuildSpec& b = buildspec;
  const int pref = gui.datpref;
  // A preference outside the five kinds offered here falls back to SPSS.
  b.rawtype = pref == kKindSystat || pref == kKindSas || pref == kKindSpss || pref == kKindStata || pref == kKindOther
                  ? pref
                  : kKindSpss;
  for (int s = 0; s < 3; ++s) mdm.levels[static_cast<size_t>(s)].nvar = 0;
  form = MdmForm{};
  // Unlike in the ASCII dialog, l1missing and deletenow are not reset; their values from before
  // become the form's first choices. Occasion families do not get this choice.
  if (!multitype()) {
    form.missingyes = b.l1missing == 1;
    form.delmaking = form.missingyes && b.deletenow != 0;
    form.delanalysis = form.missingyes && b.deletenow == 0;
  }
  if (!paths.templatepath.empty()) {
    form.templatename = paths.templatepath;
    loadmdmtemplate(form);
  }
  // A hierarchical family that deletes missing level-1 data only when the MDM file is made.
  if (mtype.ishier && !typespec(mtype.modeltype).analysisdeletion) {
    // Done after the template is loaded, so that it overrides a template that asks for deletion at
    // analysis.
    b.deletenow = 1;
    form.delmaking = form.missingyes;
    form.delanalysis = false;
  }
  if (mtype.ishier) form.structure = b.mdmtype;
  mdmdialog.mdmchanged = 0;
}

int statbrowse(MdmForm& form, int slot, const std::string& path, const std::string& stkeyword) {
  MdmBuildSpec& b = buildspec;
  if (slot == 0) {
    // A new level-1 file drops the missing-data choice made for the old one, even if the new file
    // then cannot be read.
    b.l1missing = 0;
    if (mtype.ishier) form.missingyes = form.delmaking = form.delanalysis = false;
  }
  if (b.rawtype == kKindOther) {
    const int code = veq::sttypecode(stkeyword.c_str());
    b.sttype = stkeyword;
    b.sttypeid = code;
    if (!readstdict(slot, path, code)) return 0;
  } else if (!readkinddict(b.rawtype, slot, path)) {
    showmsg("Unable to read stat file header");
    return 0;
  }
  // The path is recorded only once the dictionary has been read, so a failed read leaves the
  // earlier file name in the form.
  form.files[static_cast<size_t>(slot)] = path;
  paths.rawpaths[static_cast<size_t>(slot)] = path;
  // The indicator marks belong to the variables of the old file, so they start again at 0, one for
  // each variable of the new one.
  if (slot == 0 && multitype()) b.indicatormarks.assign(static_cast<size_t>(dictof(0).rawnvars), 0);
  mdmdialog.mdmchanged = 1;
  return 1;
}

int checkdeletion(const MdmForm& form) {
  MdmBuildSpec& b = buildspec;
  if (multitype()) {
    // Occasion families have no deletion question: deletion takes place when the MDM file is made,
    // whatever the form holds.
    b.deletenow = 1;
    return 1;
  }
  if (form.missingyes) {
    b.l1missing = 1;
    if (mtype.ishier) {
      if (form.delmaking) {
        b.deletenow = 1;
      } else if (form.delanalysis) {
        b.deletenow = 0;
      } else {
        showmsg("Handling of deletion must be specified");
        return 0;
      }
    } else {
      // Families that are not hierarchical are not asked when to delete; it is done when the MDM
      // file is made.
      b.deletenow = 1;
    }
  } else {
    b.l1missing = 0;
  }
  return 1;
}

int checkidtypes() {
  // Gives the type of the first variable with this mark, or 0 when there is none. The comparisons
  // below skip a 0, so a missing ID passes here; counting the IDs is the work of applychoice.
  auto typeofmark = [](int slot, int mark) {
    const RawFileDict& d = dictof(slot);
    for (int i = 0; i < d.rawnvars && static_cast<size_t>(i) < d.marks.size(); ++i)
      if (d.marks[static_cast<size_t>(i)] == mark) return d.vartypes[static_cast<size_t>(i)];
    return 0;
  };
  const int nl = mtype.nlevels;
  const int t1 = typeofmark(0, kMarkId1);
  const int t2 = nl >= 3 ? typeofmark(0, kMarkId2) : 0;
  bool ok = true;
  const RawFileDict& d2 = dictof(1);
  for (int i = 0; i < d2.rawnvars && static_cast<size_t>(i) < d2.marks.size(); ++i) {
    const int m = d2.marks[static_cast<size_t>(i)];
    // Rows and columns above level 2 leave the level-1 file with one ID.
    if (m == kMarkId1 || (m == kMarkId2 && nl >= 3 && rowslot(mtype.modeltype) != 2)) {
      // An ID 1 of the level-2 file must have the type of ID 1 in the level-1 file, and an ID 2
      // that of ID 2. The first such variable settles it and ends the search.
      const int want = m == kMarkId1 ? t1 : t2;
      if (want != 0 && d2.vartypes[static_cast<size_t>(i)] != want) ok = false;
      break;
    }
  }
  if (nl >= 3) {
    const int t3 = typeofmark(2, kMarkId1);
    if (t3 != 0 && t1 != 0 && t3 != t1) ok = false;
  }
  if (!ok) showmsg("IDs data types must match!");
  return ok ? 1 : 0;
}

int statmakemdm(MdmForm& form, const ConsoleRun& run) {
  if (paths.templatepath.empty()) {
    showmsg("You need to save the response file");
    return 0;
  }
  // The chain stops at the first refusal, so no template is written when a check fails.
  if (!checkdeletion(form) || !checkidtypes() || !writemdmtemplate(form)) return 0;
  mdmdialog.mdmchanged = 0;
  return runbuild(run);
}

int savetemplate(MdmForm& form, bool statdialog) {
  // The ASCII dialog skips this check because applymissing has already put its choice into the
  // specification.
  if (statdialog && !checkdeletion(form)) return 0;
  if (!writemdmtemplate(form)) return 0;
  mdmdialog.mdmchanged = 0;
  return 1;
}

int statdone(bool thatsok) {
  // Refuses without a message; the caller asks about unsaved changes and calls again with thatsok
  // set.
  if (mdmdialog.mdmchanged == 1 && !thatsok) return 0;
  // The dictionaries and raw paths are emptied so that the next dialog does not start with the
  // variables of these files.
  for (int s = 0; s < 3; ++s) {
    paths.rawpaths[static_cast<size_t>(s)].clear();
    dictof(s) = RawFileDict{};
  }
  mdmdialog.mdmchanged = 0;
  handovermdm();
  return 1;
}

std::string ChoicePage::pagetext() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Page %d of %d  ", page + 1, pagecount);
  return buf;
}

// Not a pure read: marks a variable cannot carry are cleared in the dictionary while its row is
// built.
ChoicePage choicepage(int slot, int page) {
  RawFileDict& d = dictof(slot);
  const int n = d.rawnvars > 0 ? d.rawnvars : 0;
  ChoicePage p;
  p.slot = slot;
  // Rounds up: 24 variables give 47 / 24 = 1 page, 25 give 48 / 24 = 2. An empty slot still has
  // one page, without rows.
  p.pagecount = n > 0 ? (n + kChoicePage - 1) / kChoicePage : 1;
  p.page = page < 0 ? 0 : page >= p.pagecount ? p.pagecount - 1 : page;
  const bool indic = slot == 0 && multitype();
  if (indic && buildspec.indicatormarks.size() < static_cast<size_t>(n)) buildspec.indicatormarks.resize(static_cast<size_t>(n), 0);
  for (int i = p.page * kChoicePage; i < n && i < (p.page + 1) * kChoicePage; ++i) {
    const size_t k = static_cast<size_t>(i);
    ChoiceRow r;
    r.name = d.name(i);
    r.character = d.vartypes[k] == kVarCharacter;
    // The larger of the recorded length and that of the stored name counts, so a name stored
    // shorter than its recorded length is still refused.
    const int len = std::max(d.namelengths[k], static_cast<int>(r.name.size()));
    const RawIdFlags& ids = rawidflags[static_cast<size_t>(slot)];
    r.id1enabled = ids.id[0] != 0;
    r.id2enabled = ids.id[1] != 0;
    r.id3enabled = ids.id[2] != 0;
    r.mdmenabled = !r.character;
    r.indenabled = indic && !r.character;
    if (len > 8) {
      r.id1enabled = r.id2enabled = r.id3enabled = r.mdmenabled = r.indenabled = false;
      d.marks[k] = 0;
    }
    // A character variable wider than 12 cannot be an ID, so its ID boxes are disabled and a
    // negative mark is cleared.
    if (r.character && d.varwidths[k] > 12) {
      r.id1enabled = r.id2enabled = r.id3enabled = false;
      if (d.marks[k] < 0) d.marks[k] = 0;
    }
    // The boxes are read after the clearing above, so they agree with the dictionary.
    r.mdm = d.marks[k] == kMarkMdm;
    r.id1 = d.marks[k] == kMarkId1;
    r.id2 = d.marks[k] == kMarkId2;
    r.id3 = d.marks[k] == kMarkId3;
    r.indicator = indic && buildspec.indicatormarks[k] == 1;
    p.rows.push_back(r);
  }
  return p;
}

void clickchoice(ChoicePage& p, int row, int column, bool checked) {
  if (row < 0 || static_cast<size_t>(row) >= p.rows.size()) return;
  ChoiceRow& r = p.rows[static_cast<size_t>(row)];
  // In the order of the column numbers, so that the column picks its box directly.
  bool ChoiceRow::*const kCols[5] = {&ChoiceRow::mdm, &ChoiceRow::id1, &ChoiceRow::id2, &ChoiceRow::id3,
                                     &ChoiceRow::indicator};
  if (column < 0 || column > 4) return;
  r.*kCols[column] = checked;
  // Unchecking a box has no effect on the others.
  if (!checked) return;
  if (column >= 1 && column <= 3) {
    for (int c = 0; c < 5; ++c)
      if (c != column) r.*kCols[c] = false;
    // An ID belongs to one variable, so the rest of the column is cleared, but only on this page.
    // A second ID on another page is caught by applychoice, which counts over the whole slot.
    for (size_t j = 0; j < p.rows.size(); ++j)
      if (j != static_cast<size_t>(row)) p.rows[j].*kCols[column] = false;
  } else if (column == 0) {
    r.indicator = r.id1 = r.id2 = r.id3 = false;
  } else {
    // An indicator is itself a variable of the MDM file, so its MDM box is checked with it.
    r.mdm = true;
    r.id1 = r.id2 = false;
  }
}

// Has to run before another page is shown, because choicepage fills its rows from the marks and
// boxes not yet stored would be lost.
void storechoicepage(const ChoicePage& p) {
  RawFileDict& d = dictof(p.slot);
  const bool indic = p.slot == 0 && multitype();
  for (size_t j = 0; j < p.rows.size(); ++j) {
    // Row 3 of page 2, both counted from 0, is variable 2 * 24 + 3 = 51.
    const size_t k = static_cast<size_t>(p.page * kChoicePage) + j;
    if (k >= d.marks.size()) break;
    const ChoiceRow& r = p.rows[j];
    // One mark holds the whole choice, so the first checked box in this order wins, MDM before the
    // IDs.
    d.marks[k] = r.mdm ? kMarkMdm : r.id1 ? kMarkId1 : r.id2 ? kMarkId2 : r.id3 ? kMarkId3 : kMarkNone;
    if (indic && k < buildspec.indicatormarks.size()) buildspec.indicatormarks[k] = r.indicator ? 1 : 0;
  }
}

void chooseallnumeric(int slot) {
  RawFileDict& d = dictof(slot);
  // Replaces the whole choice: a numeric variable marked as an ID goes into the MDM file and a
  // character variable loses its ID mark, so IDs have to be chosen again afterwards.
  for (size_t k = 0; k < d.marks.size(); ++k) d.marks[k] = d.vartypes[k] != kVarCharacter ? kMarkMdm : kMarkNone;
}

int applychoice(const ChoicePage& p) {
  // Stored before the checks, which count the marks of all pages; a refused choice therefore stays
  // in the dictionary.
  storechoicepage(p);
  const RawFileDict& d = dictof(p.slot);
  int c1 = 0, c2 = 0, c3 = 0, chosen = 0;
  for (int m : d.marks) {
    c1 += m == kMarkId1;
    c2 += m == kMarkId2;
    c3 += m == kMarkId3;
    chosen += m == kMarkMdm;
  }
  const int s = p.slot;
  bool ok = true;
  // The IDs needed depend on type and slot. For VEQ3 the files of slots 0 and 1 need one ID 1 and
  // one ID 2: counts 1 and 1 pass, 1 and 0 fail. Slot 2 needs one ID 1. ZUK2 takes ID 2 instead in
  // slot 2, and ZUK3 needs all three IDs in slot 0. Types without a case have no ID rule here.
  switch (mtype.modeltype) {
    case kVeq2:
    case kNokt: ok = c1 == 1; break;
    case kVeq3:
    case kNokt2: ok = s <= 1 ? c1 == 1 && c2 == c1 : c1 == 1; break;
    case kZuk2: ok = s == 0 ? c1 == 1 && c2 == c1 : s == 1 ? c1 == 1 : s == 2 ? c2 == 1 : true; break;
    case kZuk3:
      ok = s == 0 ? c1 == 1 && c2 == 1 && c3 == 1 : s == 1 ? c1 == 1 : s == 2 ? c2 == 1 && c3 == 1 : c3 == 1;
      break;
    default: break;
  }
  if (!ok) {
    showmsg("Please choose (only) 1 ID at each level!");
    return 0;
  }
  if (chosen == 0) {
    showmsg("You must check at least one variable in the mdm column!");
    return 0;
  }
  // Indicators are counted from their own list, since the marks show them merely as MDM variables.
  if (s == 0 && multitype()) {
    int n = 0;
    for (int m : buildspec.indicatormarks) n += m == 1;
    buildspec.ntime = n;
    mdm.ntime = n;
    if (n == 0) {
      showmsg("You selected no indicator variables!");
      return 0;
    }
  }
  mdmdialog.mdmchanged = 1;
  return 1;
}

void cancelchoice(int slot) {
  // The marks from before the dialog was opened are not restored, so the variables must be chosen
  // again. The indicator marks stay as they are.
  for (int& m : dictof(slot).marks) m = 0;
}

}  // namespace wveq

namespace wveq {

int templatekind(const std::string& path, int* rawtype, bool* statdialog) {
  *rawtype = kKindAscii;
  *statdialog = false;
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) return 0;
  std::string line;
  readtextline(line, kTemplateLineMax, fp);
  // No header begins another one: the first that opens the line is the only one.
  int type = 0;
  for (const veq::ProgramSpec& p : veq::programspecs())
    if (type == 0 && veq::haskey(line, p.templateheader)) type = static_cast<int>(p.id);
  if (type == 0) {
    std::fclose(fp);
    return 0;
  }
  // The family is set as soon as the header is recognised, so it stays changed even when no known
  // kind follows and the result is 0.
  setmodeltype(type);
  bool known = false;
  for (;;) {
    // The line is examined before more is tested, so a last line without a newline still counts.
    const bool more = readtextline(line, kTemplateLineMax, fp);
    const veq::TemplateKeyword* e = veq::matchanytemplatekey(line);
    if (e && e->key == veq::TplKey::rawdattype) {
      *statdialog = true;
      // An unknown word gives a negative kind and is passed over. The whole file is read, so the
      // last recognised kind decides.
      const int kind = veq::rawkindofword(veq::templatekeyvalue(line, *e));
      if (kind >= 0) {
        *rawtype = kind;
        known = true;
      }
      if (*rawtype == kKindAscii) *statdialog = false;
    }
    if (!more) break;
  }
  std::fclose(fp);
  if (!known) {
    *rawtype = kKindAscii;
    *statdialog = false;
    return 0;
  }
  return type;
}

}  // namespace wveq
