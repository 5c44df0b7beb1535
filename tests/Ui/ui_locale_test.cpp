// Numbers in paper.ini, the registry and the fields read the same under any
// process locale, and opening the window leaves the host's locale alone.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "decimal.h"
#include "dsuiview.h"
#include "iop_capabilities.h"
#include "mainframe.h"
#include "pagemain.h"
#include "temp_folder.h"
#include "ui_entry.h"
#include "ui_test_support.h"
#include "uiglobals.h"

// Checks that decimal text is read and written the same way whatever the process locale says. The
// tests that need a comma locale first put a CommaLocale guard on the stack, so their setup, calls
// and checks run under it, and the earlier locale returns when the guard is destroyed. The last
// test goes through UI_Entry, which opens, enables and closes the window around a FakeManager.
extern "C" int UI_Entry(int code, int param, void* arg);

namespace {

// The process runs under a comma-decimal locale while the object lives.
class CommaLocale {
public:
  CommaLocale() : saved_(std::setlocale(LC_ALL, nullptr)) {
    // The spelling of a locale name differs between systems, so the first one that setlocale
    // accepts wins. If none is accepted, the locale is unchanged and active_ stays false.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
      if (std::setlocale(LC_ALL, name)) {
        active_ = true;
        break;
      }
  }
  ~CommaLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  bool Active() const { return active_; }

private:
  // A copy of the text, because a later setlocale call may overwrite the string its pointer refers
  // to.
  std::string saved_;
  bool active_ = false;
};

// A macro and not a function, because GTEST_SKIP returns only from the function it stands in,
// which must be the test body.
#define REQUIRE_COMMA_LOCALE(guard)                                                                   \
  if (!(guard).Active()) GTEST_SKIP() << "no de_DE locale installed (scripts/deps installs locales-all)"

TEST(Decimal, ReadsEitherSeparatorLikeAtof) {
  // Reading stops at the first character that cannot continue the number: "1,2,3" gives 1.2, and
  // "3e" gives 3 because no exponent digits follow. Text without a leading number gives 0.
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"8.26", 8.26},   {"8,26", 8.26},   {"  11.69", 11.69}, {"-1,5", -1.5}, {"+2.5", 2.5},
      {"1.27abc", 1.27}, {"7", 7},        {"", 0},            {"abc", 0},     {"1.2.3", 1.2},
      {"1,2,3", 1.2},   {"2.5e2", 250},   {"3e", 3},          {".5", 0.5},    {",5", 0.5},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ReadDecimal(c.text), c.value) << c.text;
}

TEST(Decimal, ReadsAndWritesTheSameUnderACommaLocale) {
  CommaLocale comma;
  REQUIRE_COMMA_LOCALE(comma);
  EXPECT_DOUBLE_EQ(ReadDecimal("8.26"), 8.26);
  EXPECT_DOUBLE_EQ(ReadDecimal("8,26"), 8.26);
  // 8.2649 rounds down and 2.1653 rounds up, and the separator written is a dot even here.
  EXPECT_EQ(WriteDecimal(8.2649, 2), "8.26");
  EXPECT_EQ(WriteDecimal(2.1653, 2), "2.17");
}

TEST(Decimal, PaperSizeUnderACommaLocale) {
  CommaLocale comma;
  REQUIRE_COMMA_LOCALE(comma);
  qftest::TempRegistry registry;
  TestApp();
  FakeManager manager;
  Dispatch().SetIopManager(&manager);
  manager.u32[IOP_CAP_PAPERINDEX] = 1;  // the A4 defaults "8.26" x "11.69"
  double w = 0, h = 0;
  GetPaperSizeMM(&w, &h);
  EXPECT_NEAR(w, 8.26 * 25.4, 1e-6);
  EXPECT_NEAR(h, 11.69 * 25.4, 1e-6);
  Dispatch().ForgetIopManager(&manager);
}

TEST(Decimal, OpeningTheWindowKeepsTheHostLocaleAndTrimming) {
  CommaLocale comma;
  REQUIRE_COMMA_LOCALE(comma);
  TestApp();
  qftest::TempRegistry registry;
  FakeManager manager;
  manager.doubles[IOP_ICAP_PHYSICALWIDTH] = 215.9;
  manager.doubles[IOP_ICAP_PHYSICALHEIGHT] = 355.6;
  // Taken after the guard, so it is the comma locale that has to survive opening and enabling.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  ASSERT_EQ(UI_Entry(UI_ENTRY_OPEN, 0, &manager), 0);
  ASSERT_EQ(UI_Entry(UI_ENTRY_ENABLE, 0, nullptr), 0);
  EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
  // Product revision "1.27" (the default) supports trimming.
  ASSERT_NE(MainPage(), nullptr);
  EXPECT_EQ(MainPage()->IsTrimmingSupported(), 1);
  UI_Entry(UI_ENTRY_CLOSE, 0, nullptr);
}

}  // namespace
