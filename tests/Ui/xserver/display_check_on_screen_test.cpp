// The display check before any Qt application finds the screen Xvfb serves,
// whether Qt's platform is named or left to the check, so the source and the
// utility still open their windows there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "qfui/display.h"
#include "temp_folder.h"

namespace {

TEST(WindowOnScreen, TheDisplayCheckReachesThisScreen) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "needs an X server: run under xvfb-run";
  for (const char* named : {"xcb", ""}) {
    SCOPED_TRACE(std::string("QT_QPA_PLATFORM \"") + named + "\"");
    qftest::ScopedEnv platform("QT_QPA_PLATFORM", named);
    qftest::ScopedEnv wayland("WAYLAND_DISPLAY", "");
    qftest::ScopedEnv session("XDG_SESSION_TYPE", "");
    const qfui::DisplayCheck check = qfui::CheckDisplay();
    EXPECT_TRUE(check.usable) << check.problem;
    EXPECT_EQ(check.platform, "xcb");
  }
}

}  // namespace
