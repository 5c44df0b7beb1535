// Paper sizes, the paper.ini sections and the paper model.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "iop_test_support.h"
#include "paper_ini.h"

using ioptest::ModelTest;

// Follows paper sizes from the built-in table through the ini file to the list a device offers.
// The first test covers the size record itself, the PaperIni tests the mapping of ids to sections
// and the fallbacks for bad or absent values. The model tests set the physical limits on the test
// driver first and then call Build, which works out the papers and driver sizes that fit.
TEST(IopPaperSize, BuiltInTable) {
  IopPaperSize exec(10);
  EXPECT_EQ(exec.id, 10u);
  EXPECT_DOUBLE_EQ(exec.width, 184.2);
  EXPECT_DOUBLE_EQ(exec.height, 266.7);
  EXPECT_STREQ(exec.name, "EXEC");
  IopPaperSize paper(3);
  EXPECT_EQ(paper.SetPaperSize(8), -1);
  EXPECT_STREQ(paper.name, "LETTER");  // unchanged
  // An id that is not in the table falls back to id 0 with no measures.
  IopPaperSize unknown(99);
  EXPECT_EQ(unknown.id, 0u);
  EXPECT_EQ(unknown.width, 0.0);
  IopPaperSize custom(0);
  EXPECT_STREQ(custom.name, "custom");
  IopPaperSize copy = exec;
  copy.flag = 4;
  IopPaperSize assigned;
  assigned = copy;
  EXPECT_EQ(assigned.flag, 4);
  EXPECT_STREQ(assigned.name, "EXEC");
}

TEST(PaperIni, SectionsByNumber) {
  struct Case {
    uint32_t id;
    const char* section;
  } cases[] = {{1, "Paper1"}, {7, "Paper7"}, {10, "Paper10"}, {16, "Custom1"}, {17, "Paper17"},
               {0, nullptr},  {8, nullptr},  {14, nullptr},  {15, nullptr}};
  for (const Case& c : cases) {
    // The seeded text shows that a refused id leaves the caller's buffer alone.
    char section[32] = "untouched";
    EXPECT_EQ(GetPaperSection(c.id, section), c.section ? 0 : -1) << c.id;
    EXPECT_STREQ(section, c.section ? c.section : "untouched") << c.id;
  }
}

TEST(PaperIni, SizesAndEdgesFromTheFile) {
  qftest::TempRegistry registry;
  qftest::TempFolder install;
  // File sizes are inches: 8.5 x 25.4 = 215.9 mm, and a decimal comma reads like a point. A width
  // or height that is absent, zero or infinite falls back to 209.804 x 296.926 mm, each side on
  // its own. Edges 7 and -2 are out of range and give -1.
  ioptest::InstallPaperIni(install,
                           "[Paper3]\nPaperWidth=8.5\nPaperEdge=2\n"
                           "[Paper4]\nPaperWidth=8,5\nPaperHeight=14\nPaperEdge=7\n"
                           "[Custom1]\nPaperWidth=0\nPaperHeight=inf\nPaperEdge=1\n"
                           "[Paper17]\nPaperEdge=-2\n");
  EXPECT_EQ(PaperIniPath(ioptest::kDriverName), install.path() + "/paper.ini");
  // Id 1 has no section in this file, yet is found with the fallback size. Ids 14 and 16 answer
  // edge 0 without regard to the file, although Custom1 says 1.
  struct Case {
    uint32_t id;
    bool found;
    double width, height;
    int edge;
  } cases[] = {
      {3, true, 215.9, 296.926, 2},   {4, true, 215.9, 355.6, -1},
      {16, true, 209.804, 296.926, 0}, {17, true, 209.804, 296.926, -1},
      {1, true, 209.804, 296.926, -1}, {14, false, 0, 0, 0},
      {15, false, 0, 0, -1},
  };
  for (const Case& c : cases) {
    double w = 0, h = 0;
    EXPECT_EQ(ReadPaperSizeMm(ioptest::kDriverName, c.id, &w, &h), c.found) << c.id;
    if (c.found) {
      EXPECT_NEAR(w, c.width, 1e-9) << c.id;
      EXPECT_NEAR(h, c.height, 1e-9) << c.id;
    }
    EXPECT_EQ(ReadPaperEdge(ioptest::kDriverName, c.id), c.edge) << c.id;
  }
}

TEST(PaperIni, WithoutTheInstallationKeyTheBareNameIsUsed) {
  qftest::TempRegistry registry;
  EXPECT_EQ(PaperIniPath(ioptest::kDriverName), "paper.ini");
}

TEST(PaperIni, TheShippedFileCoversTheBuiltInSizes) {
  qftest::TempRegistry registry;
  ioptest::SetDeviceString(true, "Lumivue QF", "InstallDirectory", QF_SOURCE_DIR "/src/IOP");
  for (uint32_t id : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 10u}) {
    IopPaperSize builtIn(id);
    double w = 0, h = 0;
    ASSERT_TRUE(ReadPaperSizeMm(ioptest::kDriverName, id, &w, &h)) << id;
    // The built-in sizes are millimetres and the file's are inches; rounding an inch value to two
    // decimals alone shifts it by up to 0.127 mm.
    EXPECT_NEAR(w, builtIn.width, 0.2) << id;
    EXPECT_NEAR(h, builtIn.height, 0.2) << id;
    EXPECT_EQ(ReadPaperEdge(ioptest::kDriverName, id), 0) << id;
  }
  double w = 0, h = 0;
  EXPECT_TRUE(ReadPaperSizeMm(ioptest::kDriverName, 17, &w, &h));
  EXPECT_TRUE(ReadPaperSizeMm(ioptest::kDriverName, 16, &w, &h));
}

class PaperModelTest : public ModelTest {
protected:
  std::vector<IopPaperSize> FinalPapers() {
    std::vector<IopPaperSize> papers(12);
    // Goes in as the room in the array and comes back as the number of papers filled in.
    int32_t count = 12;
    EXPECT_EQ(model_->GetFinalCapabilityRange(IOP_CAP_PAPER, papers.data(), &count), IOP_OK);
    papers.resize(static_cast<size_t>(count));
    return papers;
  }
  std::vector<uint32_t> FinalPaperIds() {
    std::vector<uint32_t> ids;
    for (const IopPaperSize& p : FinalPapers()) ids.push_back(p.id);
    return ids;
  }
};

TEST_F(PaperModelTest, PapersThatFitTheDevice) {
  // 216.4 mm x 300 mm.
  driver_.At(IOP_ICAP_PHYSICALWIDTH).one = {3408, 3408};
  driver_.At(IOP_ICAP_PHYSICALHEIGHT).one = {4725, 4725};
  Build();
  // Legal, id 4, is 355.6 mm long and drops out at 300 mm. Id 0 stands for the platen and closes
  // the list.
  EXPECT_EQ(FinalPaperIds(), (std::vector<uint32_t>{10, 7, 5, 3, 2, 1, 0}));
  IopPaperSize current;
  ASSERT_EQ(model_->GetCurrentCapabilitySetting(IOP_CAP_PAPER, &current), IOP_OK);
  EXPECT_STREQ(current.name, "platen");
  EXPECT_NEAR(current.width, 3408 * 25.4 / 400, 1e-9);
  EXPECT_EQ(FinalItems(IOP_ICAP_SUPPORTEDSIZES), (std::vector<uint32_t>{1, 3, 2}));
}

TEST_F(PaperModelTest, NarrowDeviceKeepsOnlyB5) {
  // 200 mm x 300 mm.
  driver_.At(IOP_ICAP_PHYSICALWIDTH).one = {3150, 3150};
  driver_.At(IOP_ICAP_PHYSICALHEIGHT).one = {4725, 4725};
  Build();
  // Letter is 215.9 mm wide and no longer fits 200 mm, so the driver's sizes shrink to those whose
  // paper was kept, in contrast to the next test.
  EXPECT_EQ(FinalItems(IOP_ICAP_SUPPORTEDSIZES), (std::vector<uint32_t>{2}));
  EXPECT_EQ(FinalPaperIds(), (std::vector<uint32_t>{10, 7, 5, 2, 0}));
}

TEST_F(PaperModelTest, NoPaperFitsLeavesTheDriversSizes) {
  // 100 mm x 100 mm: only the platen fits, and no driver size is a kept paper.
  driver_.At(IOP_ICAP_PHYSICALWIDTH).one = {1575, 1575};
  driver_.At(IOP_ICAP_PHYSICALHEIGHT).one = {1575, 1575};
  Build();
  EXPECT_EQ(FinalPaperIds(), (std::vector<uint32_t>{0}));
  // Filtering would leave nothing, so the driver's list is kept whole instead of becoming empty.
  EXPECT_EQ(FinalItems(IOP_ICAP_SUPPORTEDSIZES), (std::vector<uint32_t>{1, 3, 2}));
}

TEST_F(PaperModelTest, CurrentPaperOutsideTheListIsCustom) {
  Build();
  IopPaperSize legal(4);
  // The model accepts a paper that is not in its list, keeps the measures and changes only the
  // name it reports.
  ASSERT_EQ(model_->SetCurrentCapability(IOP_CAP_PAPER, &legal), IOP_OK);
  IopPaperSize current;
  ASSERT_EQ(model_->GetCurrentCapabilitySetting(IOP_CAP_PAPER, &current), IOP_OK);
  EXPECT_STREQ(current.name, "Custom");
  EXPECT_DOUBLE_EQ(current.height, 355.6);
}
