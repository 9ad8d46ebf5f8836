// The header reader on a file the build made from the ASCII fixture: what it keeps, the older
// magic and the version bound, and truncated or foreign files refused with their codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "n2build.h"
#include "nokt2/model/mdmheader.h"
#include "nokt2/model/runstate.h"

namespace {

using namespace nokt2test;

const char* const kTemplate =
    "#NOKT2 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nl3fname:l3.dat\n"
    "numl1var:7\nnuml2var:2\nnuml3var:2\nl1format:(A3,A4,7F10.3)\nl2format:(A3,A4,2F10.3)\nl3format:(A3,2F10.3)\n"
    "mdmname:out.mdm\n*begin l1vars\nscore\ntime\nxv\no1\no2\no3\no4\n*end l1vars\n"
    "*begin l2vars\nw1\nw2\n*end l2vars\n*begin l3vars\nz1\nz2\n*end l3vars\n"
    "*begin indicvars\no1\no2\no3\no4\n*end indicvars\n";

std::string builtfile(const TempCwd& w) {
  w.copy({"l1.dat", "l2.dat", "l3.dat"});
  writefile("t.mdmt", kTemplate);
  EXPECT_EQ(buildfrom("t.mdmt"), -1);
  return readfile("out.mdm");
}

// Reads bytes as an MDM file: -1 when the header was read, else the exit code; text the message.
int readheader(const std::string& bytes, std::string* text = nullptr) {
  writefile("h.mdm", bytes);
  FILE* fp = std::fopen("h.mdm", "rb");
  int code = -1;
  try {
    nokt2::readmdmheader(fp, "h.mdm");
  } catch (const veq::FatalExit& e) {
    code = e.code;
    if (text) *text = e.text;
  }
  std::fclose(fp);
  return code;
}

TEST(Nokt2MdmHeader, KeepsCountsNamesOccasionsAndGroups) {
  TempCwd w;
  const std::string bytes = builtfile(w);
  ASSERT_EQ(readheader(bytes), -1);
  const nokt2::MdmHeader& m = nokt2::mdm;
  EXPECT_EQ(m.n1, 7);
  EXPECT_EQ(m.n2, 2);
  EXPECT_EQ(m.n3, 2);
  EXPECT_EQ(m.N1, 58);
  EXPECT_EQ(m.N2, 19);
  EXPECT_EQ(m.N3, 5);
  EXPECT_EQ(m.rawdatatype, 2);
  EXPECT_EQ(m.numericids, 0);
  EXPECT_EQ(m.ntime, 4);
  EXPECT_EQ(m.occflags.size(), 8u);
  EXPECT_EQ(std::string(m.l3names[1].c, 12), "      Z1    ");
  EXPECT_EQ(std::string(m.occasionnames[3].c, 12), "      O4    ");
  EXPECT_EQ(m.rawfilenames[2], "l3.dat");
  ASSERT_EQ(m.l3charids.size(), 5u);
  EXPECT_EQ(std::string(m.l3charids[4].c, 12), "         G07");
  EXPECT_EQ(m.level3data.size(), 10u);
  EXPECT_EQ(m.grandmeans3.size(), 2u);
  // The first person block follows the groups' data.
  const size_t header = 50 + 2 * 8 + 8 * 4 * 8 + 13 * 18 + 4 + 3 * 260 + 8 * 11;
  EXPECT_EQ(m.datastart, static_cast<long>(header + 5 * (13 + 16)));
}

TEST(Nokt2MdmHeader, OlderMagicAndVersionBound) {
  TempCwd w;
  const std::string bytes = builtfile(w);
  auto withversion = [&](const char* magic, float v) {
    std::string b = bytes;
    b.replace(0, 6, magic, 6);
    std::memcpy(b.data() + 6, &v, 4);
    return b;
  };
  std::string text;
  const struct {
    const char* magic;
    float version;
    int want;
    const char* message;
  } cases[] = {
      {"SSPOW3", 7.01f, -1, ""},
      // The float nearest 1.319 lies above it: still read.
      {"SSNOK2", 1.319f, -1, ""},
      {"SSNOK2", 1.318f, 100, "Sorry, you will have to remake this mdm file\n"},
      {"SSNOK2", 1.0f, 100, "Sorry, you will have to remake this mdm file\n"},
      {"SSNOKT", 7.01f, 100, "Not a valid mdm file: h.mdm\n "},
      {"SSVEQ3", 7.01f, 100, "Not a valid mdm file: h.mdm\n "},
  };
  for (const auto& c : cases) {
    text.clear();
    EXPECT_EQ(readheader(withversion(c.magic, c.version), &text), c.want) << c.magic << " " << c.version;
    EXPECT_EQ(text, c.message) << c.magic << " " << c.version;
  }
}

TEST(Nokt2MdmHeader, TruncatedOrDamagedFilesEndWithCodeFour) {
  TempCwd w;
  const std::string bytes = builtfile(w);
  // Cut anywhere past the magic: in the header, the groups' data or a person block.
  for (size_t cut : {8ul, 30ul, 60ul, 400ul, 1200ul, bytes.size() - 700, bytes.size() - 1}) {
    EXPECT_EQ(readheader(bytes.substr(0, cut)), 4) << cut;
  }
  // A trailing byte, a negative count, a count larger than the file holds.
  EXPECT_EQ(readheader(bytes + "x"), 4);
  std::string b = bytes;
  const int32_t neg = -3, huge = 2000000000;
  std::memcpy(b.data() + 14, &neg, 4);
  EXPECT_EQ(readheader(b), 4);
  b = bytes;
  std::memcpy(b.data() + 30, &huge, 4);
  EXPECT_EQ(readheader(b), 4);
}

}  // namespace
