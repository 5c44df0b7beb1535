// An application that shows the source's window and closes it without the
// user changing anything keeps every value it negotiated: a scan without the
// window after it takes the whole film, by each transfer and under either
// source manager. Each row is a process of its own (display_host) on an X
// server of its own, with the film-transport model.
#include <sys/wait.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "staged_installation.h"
#include "system_install_once.h"
#include "temp_folder.h"
#include "win32/registry.h"
#include "xvfb_server.h"

namespace {

namespace fs = std::filesystem;

struct Row {
  bool foreignManager;
  const char* mech;  // display_host's name of the transfer
  int shownMs;       // how long the window stays up
  int frames;        // the film's length
};

void PrintTo(const Row& r, std::ostream* out) {
  *out << (r.foreignManager ? "foreign manager" : "own manager") << ", " << r.mech << ", window " << r.shownMs
       << " ms, " << r.frames << " frames";
}

// The line of the output that begins with `head`; empty when none.
std::string LineOf(const std::string& text, const std::string& head) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(head, 0) == 0) return line;
  return {};
}

class WindowKeepsSettings : public SystemInstallSuite<::testing::TestWithParam<Row>> {
protected:
  qftest::TempFolder output_;
  qftest::TempFolder runtime_;
  qftest::TempRegistry registry_;
};

TEST_P(WindowKeepsSettings, AScanWithoutTheWindowAfterItTakesTheWholeFilm) {
  const Row row = GetParam();
  ASSERT_TRUE(installed->ok) << "qfinstall --system";
  qftest::XvfbServer xvfb;
  if (!xvfb.ok()) GTEST_SKIP() << xvfb.why();
  qftest::ScopedEnv scanner("QF_SCANNER", "emulated:qf90trn,frames=" + std::to_string(row.frames));
  std::string manager = QF_STAGE_DIR "/twain_32.so", root = "-";
  if (row.foreignManager) {
    ASSERT_TRUE(installed->CopyWithModel(registry_.path(), "QF90TRN"));
    manager = FOREIGN_DSM_PATH;
    root = installed->prefix.path();
  } else {
    qftest::WriteInstallation(QF_INSTALL_STAGE, "QF90TRN");
  }
  const std::vector<std::string> env = qftest::EnvironmentWithout(
      {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR",
       "TMPDIR"},
      {"XDG_RUNTIME_DIR=" + runtime_.path(), "DISPLAY=" + xvfb.display(), "TMPDIR=" + output_.path()});
  qftest::ChildStart how;
  how.out = output_.file("stdout");
  how.err = output_.file("stderr");
  how.environment = &env;
  pid_t child = 0;
  ASSERT_EQ(qftest::StartChild({DISPLAY_HOST_PATH, manager, root, row.mech, std::to_string(row.shownMs)}, how, &child),
            0);
  int status = 0;
  const bool hung = qftest::WaitOrKill(child, std::chrono::steady_clock::now() + std::chrono::seconds(90), false,
                                       &status);
  const std::string out = qftest::Contents(how.out);
  const std::string err = qftest::Contents(how.err);
  ASSERT_FALSE(hung) << out << err;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out << err;
  ASSERT_EQ(LineOf(out, "window rc "), "window rc 0 condition 0") << out << err;
  const std::string before = LineOf(out, "before ");
  ASSERT_EQ(before.rfind("before xfercount -1 frames ", 0), 0u) << out;
  ASSERT_EQ(before.find("none"), std::string::npos) << out;
  EXPECT_EQ(LineOf(out, "after "), "after" + before.substr(6)) << "the negotiated values outlive the window\n" << out;
  EXPECT_EQ(LineOf(out, "pages "), "pages " + std::to_string(row.frames)) << out << err;
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  const Row& r = info.param;
  return std::string(r.foreignManager ? "ForeignManager_" : "OwnManager_") + r.mech + "_Window" +
         std::to_string(r.shownMs) + "ms_" + std::to_string(r.frames) + "Frames";
}

const Row kRows[] = {
    {false, "native", 0, 2},  {false, "memory", 500, 4}, {false, "file", 0, 4},
    {true, "native", 500, 4}, {true, "memory", 0, 2},    {true, "file", 500, 4},
};

INSTANTIATE_TEST_SUITE_P(Rows, WindowKeepsSettings, ::testing::ValuesIn(kRows), RowName);

}  // namespace
