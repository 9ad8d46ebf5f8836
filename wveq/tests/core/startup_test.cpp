// Start-up: the command-line file, the window placement, the title, the program look-up.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "fixtures.h"
#include "wveq/model/modeltype.h"
#include "wveq/model/paths.h"

using namespace wveq;
namespace fs = std::filesystem;

namespace {

// Exercises the start-up steps one by one, from cleaning the command-line text and recognising a
// file by its leading bytes to finding the console programs. The title and program tests work
// through the global paths, which settitle and findprograms also write to. Files go into the
// current folder, and writefile replaces earlier content, so successive cases can reuse one name.
void writefile(const std::string& name, const std::string& bytes) {
  std::ofstream f(name, std::ios::binary);
  f << bytes;
}

using Startup = wveqtest::Doc;

TEST_F(Startup, CommandLineIsStrippedOfBlanksTabsAndQuotes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  \"my data.mdm\"", "my data.mdm"},
      {"\t\"a.veq\" extra", "a.veq"},
      {"plain.mdm", "plain.mdm"},
      {"\"\"\"", ""},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    // Text after the closing quote goes too, so the second case leaves just a.veq, and three bare
    // quotes leave an empty string.
    stripquotes(s);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST_F(Startup, FileOnTheCommandLineIsTakenByItsFirstSixBytes) {
  struct Case {
    const char* bytes;
    // 0 means the file is not taken. Case matters, as the two #WVEQ lines show, and the five bytes
    // of SSVEQ are too few.
    int command;
  } cases[] = {
      {"SSVEQ2....", 106}, {"SSVEQ3....", 106}, {"SSVEQ4....", 106}, {"SSZUK2....", 106},
      {"SSZUK3....", 106}, {"SSNOKT....", 106}, {"SSNOK2....", 106},
      // Opened through the menu only.
      {"SSZU3Y....", 0}, {"SSPOW2....", 0}, {"SSPOW3....", 0},
      {"#WVEQ CMD FILE FOR veq2\r\n", 102}, {"#wveq cmd file for veq2\r\n", 0},
      {"SSVEQ", 0}, {"", 0}, {"hello world", 0},
  };
  for (const auto& c : cases) {
    writefile("start.bin", c.bytes);
    EXPECT_EQ(classifystartfile("start.bin"), c.command) << c.bytes;
  }
  EXPECT_EQ(classifystartfile("no such file"), 0);
}

TEST_F(Startup, MainWindowIsPlacedInsideTheWorkArea) {
  struct Case {
    int l, t, r, b;
    WinRect want;
  } cases[] = {
      {0, 0, 1024, 768, {10, 10, 630, 470}},
      {0, 0, 600, 400, {10, 10, 590, 390}},
      {100, 50, 1920, 1080, {110, 60, 530, 420}},
  };
  for (const auto& c : cases) {
    // The cases fit a window that starts 10 inside the area and ends no further than 640 by 480:
    // in the third, x is 110 and the width 640 - 110 = 530.
    const WinRect w = mainwindowrect(c.l, c.t, c.r, c.b);
    EXPECT_EQ(w.x, c.want.x);
    EXPECT_EQ(w.y, c.want.y);
    EXPECT_EQ(w.w, c.want.w);
    EXPECT_EQ(w.h, c.want.h);
  }
}

TEST_F(Startup, TitleNamesTypeMdmFileAndCommandFile) {
  EXPECT_EQ(settitle(), "VEQ for Windows");
  setmodeltype(kZuk3);
  paths.mdmpath = "/home/u/data/cross3.mdm";
  EXPECT_EQ(settitle(), "WVEQ: zuk3 MDM File: cross3.mdm   ");
  paths.cmdpath = "/home/u/models/first.veq";
  EXPECT_EQ(settitle(), "WVEQ: zuk3 MDM File: cross3.mdm   Command File: first.veq");
  // Building the title also sets modelname, the command file's name without folder or extension.
  EXPECT_EQ(paths.modelname, "first");
}

TEST_F(Startup, ConsoleProgramsAreFoundBesideTheFrontEndThenOnPath) {
  fs::create_directories("app");
  fs::create_directories("onpath");
  auto exe = [](const std::string& p) {
    writefile(p, "#!/bin/sh\n");
    ::chmod(p.c_str(), 0755);
  };
  exe("app/wveq");
  exe("app/veq2");
  exe("onpath/veq2");
  exe("onpath/zuk3");
  writefile("onpath/nokt", "not executable");
  const std::string here = fs::current_path().string();
  const char* old = std::getenv("PATH");
  // Copied, because the setenv below may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  // PATH is replaced, not extended, so programs installed on the machine cannot change the result.
  setenv("PATH", (here + "/onpath").c_str(), 1);
  findprograms(here + "/app/wveq", "", "/home/someone");
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(paths.progdir, here + "/app/");
  EXPECT_EQ(paths.exepath[kVeq2], here + "/app/veq2");
  EXPECT_EQ(paths.exepath[kZuk3], here + "/onpath/zuk3");
  EXPECT_EQ(paths.exepath[kNokt], "");
  EXPECT_EQ(paths.curdir, "/home/someone");
  findprograms(here + "/app/wveq", here + "/onpath", "/home/someone");
  EXPECT_EQ(paths.curdir, here + "/onpath");
  EXPECT_EQ(paths.workdir, here + "/onpath");
  // A remembered folder removed since: the run's files go to the home folder, not nowhere.
  findprograms(here + "/app/wveq", here + "/removed", "/home/someone");
  EXPECT_EQ(paths.curdir, "/home/someone");
  // The call before set workdir to onpath, so an empty value shows that it is cleared.
  EXPECT_EQ(paths.workdir, "");
}

}  // namespace
