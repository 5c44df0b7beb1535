// A display that cannot be reached is no display: an application that asks
// for the source's window is told so on the error output in one line that
// names the display and the reason, the call fails as it does without a
// display, and the application goes on and scans without the window. The
// utility, a program of its own, ends with one line and a failure status.
// No Qt platform is named, as on a desktop: the source and the utility
// choose one themselves. Each case is a process of its own.
//
// A display that answers the check and then refuses Qt's own connection (a
// forwarding that serves only its first connection) is one that cannot be
// reached too, never one that ends the process. A plain X server resets
// when its last client leaves and refuses connections while it does: the
// check's connection is still there when Qt connects, and the window opens
// on a real Xvfb. (A relay that makes the reset sure passes no descriptors,
// so Qt's shared-memory pictures cannot cross it: the utility's suite meets
// it, where Qt only starts.) One that answers the check and then leaves
// Qt's connection unanswered costs the display's limit, as one that never
// answers the check does; an X server whose Qt plugin does not load (a
// library it needs is damaged) is named with the loader's reason.
#include <sys/wait.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "staged_installation.h"
#include "x_display_relay.h"
#include "xvfb_server.h"
#include "system_install_once.h"
#include "temp_folder.h"
#include "twain.h"

namespace {

namespace fs = std::filesystem;

constexpr auto kHangLimit = std::chrono::seconds(60);

enum class Program { kOwnManager, kForeignManager, kUtility };

enum class Display {
  kNone,
  kXNobodyServes,
  kWaylandSocketMissing,
  kXFirstConnectionOnly,  // reachable for the check, refuses Qt
  kXResetting,            // a relay that resets when its last client leaves
  kXvfb,                  // a plain Xvfb, no other client
  kXSilentAfterCheck,     // answers the check's connection, never a later one
  kXvfbPluginDamaged,     // a plain Xvfb, and a library Qt's X plugin needs is an empty file
};

const char* DisplayName(Display display) {
  switch (display) {
    case Display::kNone: return "no display";
    case Display::kXNobodyServes: return "X display nobody serves";
    case Display::kWaylandSocketMissing: return "Wayland socket missing";
    case Display::kXFirstConnectionOnly: return "X display that forwards only its first connection";
    case Display::kXResetting: return "X display that resets when its last client leaves";
    case Display::kXvfb: return "plain Xvfb";
    case Display::kXSilentAfterCheck: return "X display that answers only its first connection";
    case Display::kXvfbPluginDamaged: return "plain Xvfb, Qt's X plugin damaged";
  }
  return "";
}

// Whether the case's display is one the window can open on.
bool Reachable(Display display) { return display == Display::kXResetting || display == Display::kXvfb; }

struct DisplayCase {
  Program program;
  Display display;
};

void PrintTo(const DisplayCase& c, std::ostream* out) {
  *out << (c.program == Program::kOwnManager       ? "own manager"
           : c.program == Program::kForeignManager ? "foreign manager"
                                                   : "utility")
       << ", " << DisplayName(c.display);
}

// An X display number no server has taken.
std::string FreeXDisplay() {
  for (int n = 399;; ++n)
    if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) return ":" + std::to_string(n);
}

class UnreachableDisplay : public SystemInstallSuite<::testing::TestWithParam<DisplayCase>> {
protected:
  struct Ending {
    bool hung = false;
    int status = 0;
    std::string out, err;
  };

  // The environment of the case: this one's, without any display or Qt
  // platform, plus the display of the case.
  std::vector<std::string> Environment(Display display, std::string* named) {
    std::vector<std::string> env = qftest::EnvironmentWithout(
        {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR"},
        {"XDG_RUNTIME_DIR=" + runtime_.path()});
    if (display == Display::kXNobodyServes) {
      *named = FreeXDisplay();
      env.push_back("DISPLAY=" + *named);
    } else if (display == Display::kWaylandSocketMissing) {
      *named = "qf-no-compositor";
      env.push_back("WAYLAND_DISPLAY=" + *named);
    } else if (display != Display::kNone) {
      xvfb_ = std::make_unique<qftest::XvfbServer>();
      if (!xvfb_->ok()) return {};
      *named = xvfb_->display();
      if (display == Display::kXvfbPluginDamaged) {
        std::ofstream(damagedLibrary_.file("libxcb-icccm.so.4"));
        env.push_back("LD_LIBRARY_PATH=" + damagedLibrary_.path());
      } else if (display != Display::kXvfb) {
        relay_ = std::make_unique<qftest::XDisplayRelay>(
            xvfb_->socket(), display == Display::kXResetting         ? qftest::XDisplayRelay::Manner::kResetWhenEmpty
                             : display == Display::kXSilentAfterCheck ? qftest::XDisplayRelay::Manner::kSilentAfterFirst
                                                                     : qftest::XDisplayRelay::Manner::kFirstOnly);
        if (!relay_->ok()) return {};
        *named = relay_->display();
      }
      env.push_back("DISPLAY=" + *named);
    }
    return env;
  }

  // The display host's command under the case's manager, with its installation written.
  std::vector<std::string> HostCommand(Program program) {
    std::string manager = QF_STAGE_DIR "/twain_32.so", root = "-";
    if (program == Program::kOwnManager) {
      qftest::WriteInstallation(QF_INSTALL_STAGE);
    } else {
      fs::copy_file(installed->registry.file("machine.reg"), registry_.path() + "/machine.reg");
      manager = FOREIGN_DSM_PATH;
      root = installed->prefix.path();
    }
    return {DISPLAY_HOST_PATH, manager, root};
  }

  Ending Run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    Ending ending;
    qftest::ChildStart how;
    how.out = output_.file("stdout");
    how.err = output_.file("stderr");
    how.environment = &env;
    pid_t child = 0;
    const int spawned = qftest::StartChild(args, how, &child);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0) return ending;
    ending.hung = qftest::WaitOrKill(child, std::chrono::steady_clock::now() + kHangLimit, false, &ending.status);
    ending.out = qftest::Contents(how.out);
    ending.err = qftest::Contents(how.err);
    return ending;
  }

  std::unique_ptr<qftest::XvfbServer> xvfb_;
  std::unique_ptr<qftest::XDisplayRelay> relay_;
  qftest::TempFolder damagedLibrary_;
  qftest::TempFolder output_;
  qftest::TempFolder runtime_;
  qftest::TempRegistry registry_;
  qftest::ScopedEnv scanner_{"QF_SCANNER", "emulated:qf90,frames=2"};
};

// The lines of text that hold `words`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& words) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(words) != std::string::npos) lines.push_back(line);
  return lines;
}

std::string Status(int status) {
  return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                             : "status " + std::to_string(WEXITSTATUS(status));
}

TEST_P(UnreachableDisplay, IsToldInOneLineAndTheHostGoesOn) {
  const DisplayCase c = GetParam();
  ASSERT_TRUE(installed->ok) << "qfinstall --system";
  std::string named;
  std::vector<std::string> env = Environment(c.display, &named);
  if (env.empty()) GTEST_SKIP() << (xvfb_ && !xvfb_->ok() ? xvfb_->why() : "no port for the relay");
  // What the one line says, beside the display's name.
  const std::string reason = c.display == Display::kNone                   ? "no display"
                             : c.display == Display::kWaylandSocketMissing ? "No such file or directory"
                             : c.display == Display::kXSilentAfterCheck    ? "did not answer"
                             : c.display == Display::kXvfbPluginDamaged    ? "libxcb-icccm.so.4"
                                                                           : "cannot be reached";
  if (c.program == Program::kUtility) {
#ifndef BATCHSCAN_PATH
    GTEST_SKIP() << "the utility is not built";
#else
    const Ending ending = Run({BATCHSCAN_PATH}, env);
    ASSERT_FALSE(ending.hung) << ending.err;
    EXPECT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) != 0) << Status(ending.status) << "\n"
                                                                              << ending.err;
    EXPECT_EQ(LinesWith(ending.err, "").size(), 1u) << "one line:\n" << ending.err;
    const std::vector<std::string> told = LinesWith(ending.err, "batchscan: the window cannot be shown");
    ASSERT_EQ(told.size(), 1u) << ending.err;
    EXPECT_NE(told[0].find(reason), std::string::npos) << told[0];
    if (!named.empty()) {
      EXPECT_NE(told[0].find("\"" + named + "\""), std::string::npos) << told[0];
    }
    if (relay_) {
      EXPECT_EQ(relay_->Forwarded(), 1) << "the check reached the display";
    }
    if (c.display == Display::kXvfbPluginDamaged) {
      EXPECT_EQ(told[0].find("refused Qt's connection"), std::string::npos) << told[0];
    }
    return;
#endif
  }
  const Ending ending = Run(HostCommand(c.program), env);
  ASSERT_FALSE(ending.hung) << ending.out << ending.err;
  EXPECT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0) << Status(ending.status) << "\n"
                                                                            << ending.out << ending.err;
  if (Reachable(c.display)) {
    EXPECT_NE(ending.out.find("window rc " + std::to_string(TWRC_SUCCESS) + " condition "), std::string::npos)
        << ending.out << ending.err;
    EXPECT_EQ(LinesWith(ending.err, "cannot be shown").size(), 0u) << ending.err;
    // The window left the application's transfer count as it was: the whole film.
    EXPECT_EQ(LinesWith(ending.out, "pages "), std::vector<std::string>{"pages 2"}) << ending.out;
    return;
  }
  EXPECT_NE(ending.out.find("pages 2"), std::string::npos) << "the scan without the window\n" << ending.out;
  EXPECT_NE(ending.out.find("window rc " + std::to_string(TWRC_FAILURE) + " condition " +
                            std::to_string(TWCC_OPERATIONERROR)),
            std::string::npos)
      << ending.out;
  // Qt's own words on the display it could not reach are in the one line.
  EXPECT_EQ(LinesWith(ending.err, "could not connect").size(), 0u) << ending.err;
  const std::vector<std::string> told = LinesWith(ending.err, "The scanner's window cannot be shown");
  ASSERT_EQ(told.size(), 1u) << ending.err;
  EXPECT_NE(told[0].find(reason), std::string::npos) << told[0];
  if (!named.empty()) {
    EXPECT_NE(told[0].find("\"" + named + "\""), std::string::npos) << told[0];
  }
  if (c.display == Display::kXvfbPluginDamaged) {
    EXPECT_EQ(told[0].find("refused Qt's connection"), std::string::npos) << told[0];
  }
}

std::string CaseName(const ::testing::TestParamInfo<DisplayCase>& info) {
  const DisplayCase& c = info.param;
  std::string name = c.program == Program::kOwnManager       ? "OwnManager"
                     : c.program == Program::kForeignManager ? "ForeignManager"
                                                             : "Utility";
  switch (c.display) {
    case Display::kNone: return name + "_NoDisplay";
    case Display::kXNobodyServes: return name + "_XDisplayNobodyServes";
    case Display::kWaylandSocketMissing: return name + "_WaylandSocketMissing";
    case Display::kXFirstConnectionOnly: return name + "_XDisplayRefusesQt";
    case Display::kXResetting: return name + "_XDisplayResetsWhenItsLastClientLeaves";
    case Display::kXvfb: return name + "_PlainXvfb";
    case Display::kXSilentAfterCheck: return name + "_XDisplaySilentAfterTheCheck";
    case Display::kXvfbPluginDamaged: return name + "_QtXPluginDamaged";
  }
  return name;
}

const DisplayCase kCases[] = {
    {Program::kOwnManager, Display::kNone},
    {Program::kOwnManager, Display::kXNobodyServes},
    {Program::kOwnManager, Display::kWaylandSocketMissing},
    {Program::kForeignManager, Display::kNone},
    {Program::kForeignManager, Display::kXNobodyServes},
    {Program::kForeignManager, Display::kWaylandSocketMissing},
    {Program::kUtility, Display::kNone},
    {Program::kUtility, Display::kXNobodyServes},
    {Program::kUtility, Display::kWaylandSocketMissing},
    {Program::kOwnManager, Display::kXFirstConnectionOnly},
    {Program::kOwnManager, Display::kXvfb},
    {Program::kForeignManager, Display::kXFirstConnectionOnly},
    {Program::kForeignManager, Display::kXvfb},
    {Program::kUtility, Display::kXFirstConnectionOnly},
    {Program::kOwnManager, Display::kXSilentAfterCheck},
    {Program::kForeignManager, Display::kXSilentAfterCheck},
    {Program::kUtility, Display::kXSilentAfterCheck},
    {Program::kOwnManager, Display::kXvfbPluginDamaged},
    {Program::kForeignManager, Display::kXvfbPluginDamaged},
    {Program::kUtility, Display::kXvfbPluginDamaged},
};

INSTANTIATE_TEST_SUITE_P(Displays, UnreachableDisplay, ::testing::ValuesIn(kCases), CaseName);

// A display that could not be used once costs the process nothing for
// later: the host closes the source, points DISPLAY at a display that
// works, opens the source again and gets the window.
using DisplayLater = UnreachableDisplay;

TEST_P(DisplayLater, TheNextOpenTriesAgainAndShowsTheWindow) {
  const DisplayCase c = GetParam();
  ASSERT_TRUE(installed->ok) << "qfinstall --system";
  std::string named;
  const std::vector<std::string> env = Environment(c.display, &named);
  if (env.empty()) GTEST_SKIP() << (xvfb_ && !xvfb_->ok() ? xvfb_->why() : "no port for the relay");
  std::vector<std::string> args = HostCommand(c.program);
  args.push_back(xvfb_->display());
  const Ending ending = Run(args, env);
  ASSERT_FALSE(ending.hung) << ending.out << ending.err;
  EXPECT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0) << Status(ending.status) << "\n"
                                                                            << ending.out << ending.err;
  EXPECT_NE(ending.out.find("window rc " + std::to_string(TWRC_FAILURE) + " condition " +
                            std::to_string(TWCC_OPERATIONERROR)),
            std::string::npos)
      << ending.out << ending.err;
  EXPECT_EQ(LinesWith(ending.err, "The scanner's window cannot be shown").size(), 1u) << ending.err;
  EXPECT_NE(ending.out.find("second window rc " + std::to_string(TWRC_SUCCESS) + " condition "), std::string::npos)
      << ending.out << ending.err;
}

const DisplayCase kLaterCases[] = {
    {Program::kOwnManager, Display::kXFirstConnectionOnly},
    {Program::kForeignManager, Display::kXFirstConnectionOnly},
    {Program::kOwnManager, Display::kXSilentAfterCheck},
};

INSTANTIATE_TEST_SUITE_P(Displays, DisplayLater, ::testing::ValuesIn(kLaterCases), CaseName);

}  // namespace
