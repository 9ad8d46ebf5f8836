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
#include "wveq/mdmbuild/templatefile.h"
#include "wveq/model/document.h"
#include "wveq/model/mdmheader.h"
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

INSTANTIATE_TEST_SUITE_P(EveryFamily, MdmBuildE2e, testing::Range<size_t>(0, 8),
                         [](const testing::TestParamInfo<size_t>& i) {
                           return std::string(wveqtest::asciifamilies()[i.param].example);
                         });

}  // namespace
