// MDM files made from the front end's templates by the real console programs: for every family
// the data blocks equal those of the file built from the hand-written template of the same data.
#include <gtest/gtest.h>

#include <strings.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../mdmfamilies.h"
#include "examples.h"
#include "common/mdm/mdmtemplate.h"
#include "wveq/cmdfile/runprogram.h"
#include "wveq/mdmbuild/mdmforms.h"
#include "wveq/mdmbuild/templatefile.h"
#include "wveq/model/document.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/modeltype.h"
#include "wveq/model/paths.h"
#include "wveq/model/showmsg.h"

using namespace wveq;

namespace {

std::string datablocks(const std::string& path) {
  EXPECT_EQ(readmdmheader(path), 0) << path;
  const int64_t start = mdm.datastart;
  std::ifstream f(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return start > 0 && static_cast<size_t>(start) <= all.size() ? all.substr(static_cast<size_t>(start)) : std::string();
}

class MdmBuildE2e : public testing::TestWithParam<size_t> {};

TEST_P(MdmBuildE2e, FrontEndTemplateBuildsTheSameDataAsAHandWrittenOne) {
  std::vector<std::string> msgs;
  setmsgsink([&](const std::string& m) { msgs.push_back(m); });
  {
    const auto& fam = wveqtest::asciifamilies()[GetParam()];
    const wveqtest::Example* ex = nullptr;
    for (const auto& e : wveqtest::examples())
      if (std::string(e.name) == fam.example) ex = &e;
    ASSERT_NE(ex, nullptr);
    wveqtest::buildexample(*ex);
    const std::string handmade = std::string(fam.example) + ".mdm";
    ASSERT_TRUE(std::filesystem::exists(handmade)) << handmade;
    resetall();
    MdmForm form;
    const std::string mine = std::string("fe_") + fam.example + ".mdm";
    wveqtest::fillascii(fam, form, mine);
    paths.templatepath = std::string("fe_") + fam.example + ".mdmt";
    ASSERT_EQ(writemdmtemplate(form), 1) << fam.example << (msgs.empty() ? "" : msgs.back());
    // The command line of the front end's build (-w -r and the template), without the pause.
    const std::string bin = VEQ_BIN_DIR;
    wveqtest::run(bin + "/" + ex->program + " -w -nowait -r " + paths.templatepath);
    ASSERT_TRUE(std::filesystem::exists(mine)) << fam.example;
    // Every line of the front end's template is one the program reads.
    {
      std::ifstream log("run.log");
      const std::string out((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      EXPECT_EQ(out.find("holds no template keyword"), std::string::npos) << fam.example << ":\n" << out;
    }
    const std::string a = datablocks(handmade);
    const std::string b = datablocks(mine);
    EXPECT_FALSE(a.empty()) << fam.example;
    EXPECT_TRUE(a == b) << fam.example << ": data blocks differ (" << a.size() << " and " << b.size() << " bytes)";
    // The template the console program wrote of its build reads back into the same fields.
    ASSERT_TRUE(std::filesystem::exists(veq::kTemplateOut));
    const MdmForm written = form;
    resetall();
    setmodeltype(fam.type);
    settypedefaults();
    buildspec.rawtype = kKindAscii;
    paths.templatepath = veq::kTemplateOut;
    MdmForm back;
    ASSERT_EQ(loadmdmtemplate(back), 1) << fam.example << (msgs.empty() ? "" : msgs.back());
    EXPECT_EQ(back.files, written.files) << fam.example;
    EXPECT_EQ(back.nvars, written.nvars) << fam.example;
    EXPECT_EQ(back.formats, written.formats) << fam.example;
    EXPECT_EQ(back.mdmname, written.mdmname) << fam.example;
    for (size_t s = 0; s < fam.files.size(); ++s)
      for (size_t i = 0; i < fam.files[s].names.size(); ++i)
        EXPECT_EQ(strcasecmp(buildspec.dict[s].name(static_cast<int>(i)).c_str(), fam.files[s].names[i]), 0) << fam.example;
  }
  setmsgsink(nullptr);
  resetall();
}

// The value of a template's MDMNAME line.
std::string mdmnameline(const std::string& tmpl) {
  std::ifstream in(tmpl, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (strncasecmp(line.c_str(), "mdmname:", 8) == 0) return line.substr(8);
  }
  return "(none)";
}

// A template saved in a folder of its own with a relative MDM name: "Make MDM" runs the family's
// program there, so the MDM and statistics files land beside the template, not in the folder the
// front end runs in, and "Done" opens that file. Made again from the template read back, the
// file is made there again and the template keeps its relative name.
TEST_P(MdmBuildE2e, AFreshTemplateInAnotherFolderBuildsBesideIt) {
  namespace fs = std::filesystem;
  std::vector<std::string> msgs;
  setmsgsink([&](const std::string& m) { msgs.push_back(m); });
  const auto& fam = wveqtest::asciifamilies()[GetParam()];
  const wveqtest::Example* ex = nullptr;
  for (const auto& e : wveqtest::examples())
    if (std::string(e.name) == fam.example) ex = &e;
  ASSERT_NE(ex, nullptr);
  wveqtest::buildexample(*ex);
  resetall();
  const std::string folder = std::string("away ") + fam.example;
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string name = std::string("away_") + fam.example + ".mdm";
  fs::remove(name);
  MdmForm form;
  wveqtest::fillascii(fam, form, name);
  for (size_t s = 0; s < fam.files.size(); ++s) form.files[s] = fs::absolute(fam.files[s].file).string();
  const int type = fam.type;
  auto build = [&](MdmForm& f) {
    paths.exepath[static_cast<size_t>(type)] = std::string(VEQ_BIN_DIR) + "/" + ex->program;
    return makemdm(f, [](const std::string& p, const std::vector<std::string>& a) {
      const RunOutcome o = startprogram(p, a, true);
      return o.started ? o.exitcode : -1;
    });
  };
  const std::string tmpl = folder + "/away.mdmt";
  paths.templatepath = tmpl;
  ASSERT_EQ(build(form), 1) << (msgs.empty() ? "" : msgs.back());
  EXPECT_TRUE(fs::exists(folder + "/" + name));
  EXPECT_FALSE(fs::exists(name)) << "made in the front end's folder";
  EXPECT_EQ(checkstats(), folder + "/" + typespec(type).statsfile);
  EXPECT_TRUE(fs::exists(checkstats()));
  EXPECT_EQ(mdmnameline(tmpl), name);
  EXPECT_EQ(paths.mdmpath, folder + "/" + name);
  // "Make new MDM from old MDM template": the name shown where the file is, the line unchanged.
  fs::remove(folder + "/" + name);
  resetall();
  setmodeltype(type);
  settypedefaults();
  buildspec.rawtype = kKindAscii;
  paths.templatepath = tmpl;
  MdmForm back;
  ASSERT_EQ(loadmdmtemplate(back), 1) << (msgs.empty() ? "" : msgs.back());
  EXPECT_EQ(back.mdmname, folder + "/" + name);
  ASSERT_EQ(build(back), 1) << (msgs.empty() ? "" : msgs.back());
  EXPECT_TRUE(fs::exists(folder + "/" + name));
  EXPECT_FALSE(fs::exists(name));
  EXPECT_EQ(mdmnameline(tmpl), name);
  EXPECT_EQ(paths.mdmpath, folder + "/" + name);
  setmsgsink(nullptr);
  resetall();
  fs::remove_all(folder);
}

// The text of a file.
std::string filetext(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A template named by a relative path in a subfolder, its relative names taken by the dialog in
// the front end's folder: the build, which runs in the template's folder, finds the same files.
// Raw names typed in the dialog; raw names read from the template (taken in its folder); and the
// template saved as one in yet another folder, whose MDM name is the file the dialog shows.
TEST_P(MdmBuildE2e, ARelativeTemplateInASubfolderBuildsFromTheDialog) {
  namespace fs = std::filesystem;
  std::vector<std::string> msgs;
  setmsgsink([&](const std::string& m) { msgs.push_back(m); });
  const auto& fam = wveqtest::asciifamilies()[GetParam()];
  const wveqtest::Example* ex = nullptr;
  for (const auto& e : wveqtest::examples())
    if (std::string(e.name) == fam.example) ex = &e;
  ASSERT_NE(ex, nullptr);
  wveqtest::buildexample(*ex);
  resetall();
  const std::string folder = std::string("sub_") + fam.example, other = folder + "_other";
  for (const std::string& f : {folder, other}) {
    fs::remove_all(f);
    fs::create_directories(f);
  }
  const std::string name = std::string("sub_") + fam.example + ".mdm";
  const int type = fam.type;
  auto build = [&](MdmForm& f) {
    msgs.clear();
    paths.exepath[static_cast<size_t>(type)] = std::string(VEQ_BIN_DIR) + "/" + ex->program;
    return makemdm(f, [](const std::string& p, const std::vector<std::string>& a) {
      const RunOutcome o = startprogram(p, a, true);
      return o.started ? o.exitcode : -1;
    });
  };
  const std::string tmpl = folder + "/rel.mdmt";
  {
    SCOPED_TRACE("raw names typed in the dialog");
    MdmForm form;
    wveqtest::fillascii(fam, form, name);
    paths.templatepath = tmpl;
    ASSERT_EQ(build(form), 1) << (msgs.empty() ? "" : msgs.back());
    EXPECT_TRUE(fs::exists(folder + "/" + name));
    EXPECT_EQ(mdmnameline(tmpl), name);
  }
  {
    SCOPED_TRACE("raw names read from the template");
    // The raw files beside the template, named there without a folder (the build runs there, so
    // the copies in the front end's folder are not the ones it reads).
    std::string text = filetext(tmpl);
    for (const auto& sl : fam.files) {
      fs::copy_file(sl.file, folder + "/" + sl.file, fs::copy_options::overwrite_existing);
      const std::string whole = fs::absolute(sl.file).lexically_normal().string();
      const size_t at = text.find(whole);
      ASSERT_NE(at, std::string::npos) << text;
      text.replace(at, whole.size(), sl.file);
    }
    std::ofstream(tmpl, std::ios::binary) << text;
    fs::remove(folder + "/" + name);
    resetall();
    setmodeltype(type);
    settypedefaults();
    buildspec.rawtype = kKindAscii;
    paths.templatepath = tmpl;
    MdmForm back;
    ASSERT_EQ(loadmdmtemplate(back), 1) << (msgs.empty() ? "" : msgs.back());
    EXPECT_EQ(back.files[0], folder + "/" + fam.files[0].file);
    ASSERT_EQ(build(back), 1) << (msgs.empty() ? "" : msgs.back());
    EXPECT_TRUE(fs::exists(folder + "/" + name));
    EXPECT_EQ(mdmnameline(tmpl), name);
    EXPECT_NE(filetext(tmpl).find(fs::absolute(folder + "/" + fam.files[0].file).lexically_normal().string()),
              std::string::npos);
    {
      SCOPED_TRACE("saved as a template in another folder");
      fs::remove(folder + "/" + name);
      paths.templatepath = other + "/moved.mdmt";
      ASSERT_EQ(build(back), 1) << (msgs.empty() ? "" : msgs.back());
      EXPECT_TRUE(fs::exists(folder + "/" + name));
      EXPECT_FALSE(fs::exists(other + "/" + name));
      EXPECT_TRUE(fs::equivalent(paths.mdmpath, folder + "/" + name)) << paths.mdmpath;
    }
  }
  setmsgsink(nullptr);
  resetall();
  fs::remove_all(folder);
  fs::remove_all(other);
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, MdmBuildE2e, testing::Range<size_t>(0, 8),
                         [](const testing::TestParamInfo<size_t>& i) {
                           return std::string(wveqtest::asciifamilies()[i.param].example);
                         });

}  // namespace
