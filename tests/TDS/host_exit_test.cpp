// A TWAIN application that calls exit(0) with the source still open ends
// with its own status, whatever state the source is in and whichever source
// manager loaded it: no crash, no hang, and no notice to the application
// while it exits. Each case is a host process of its own (exit_host).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "staged_installation.h"
#include "temp_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Far beyond what a case needs on a busy machine: a host still running then hangs.
constexpr auto kHangLimit = std::chrono::seconds(45);

enum class Manager { kOwn, kForeign };

enum class Host {
  kPlain,       // no Qt application: the source runs its own
  kQt,          // a Qt application of the host's own holds the window
  kOtherThread, // exit() comes from a thread that never called the source
};

struct ExitCase {
  Manager manager;
  const char* state;
  Host host;
};

// The host's last argument for the way it is to end, if any.
const char* HostArgument(Host host) {
  if (host == Host::kQt) return "qt";
  return host == Host::kOtherThread ? "thread" : nullptr;
}

void PrintTo(const ExitCase& c, std::ostream* out) {
  *out << (c.manager == Manager::kOwn ? "own manager, state " : "foreign manager, state ") << c.state
       << (c.host == Host::kQt ? ", host with Qt" : c.host == Host::kOtherThread ? ", exit from another thread" : "");
}

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The source installed once for the suite as qfinstall --system places it,
// where the foreign manager looks.
struct SystemInstall {
  qftest::TempFolder prefix;
  qftest::TempFolder registry;
  bool ok = false;
};
SystemInstall* installed = nullptr;

class HostExit : public ::testing::TestWithParam<ExitCase> {
protected:
  static void SetUpTestSuite() {
    installed = new SystemInstall;
    const std::string command = "QF_REGISTRY_DIR='" + installed->registry.path() + "' '" QF_STAGE_DIR
                                "/qfinstall' --system --prefix '" + installed->prefix.path() + "' >/dev/null";
    installed->ok = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete installed;
    installed = nullptr;
  }

  struct Ending {
    bool hung = false;
    int status = 0;
    std::string out, err;
  };

  // Runs the host to its exit, or kills it when it outlives the limit.
  Ending RunHost(const ExitCase& c) {
    const std::string manager = c.manager == Manager::kOwn ? QF_STAGE_DIR "/twain_32.so" : FOREIGN_DSM_PATH;
    std::string root = c.manager == Manager::kOwn ? "-" : installed->prefix.path();
    std::string host = EXIT_HOST_PATH, state = c.state, how = HostArgument(c.host) ? HostArgument(c.host) : "";
    std::string managerArg = manager;
    char* argv[] = {host.data(), managerArg.data(), root.data(), state.data(), how.empty() ? nullptr : how.data(),
                    nullptr};
    Ending ending;
    const std::string out = output_.file("stdout"), err = output_.file("stderr");
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, host.c_str(), &files, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0) return ending;
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    for (;;) {
      const pid_t done = waitpid(child, &ending.status, WNOHANG);
      if (done == child) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ending.hung = true;
        kill(child, SIGKILL);
        waitpid(child, &ending.status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ending.out = Contents(out);
    ending.err = Contents(err);
    return ending;
  }

  qftest::TempFolder output_;
  qftest::TempRegistry registry_;
  qftest::ScopedEnv platform_{"QT_QPA_PLATFORM", "offscreen"};
  qftest::ScopedEnv scanner_{"QF_SCANNER", "emulated:qf90,frames=3"};
};

TEST_P(HostExit, EndsWithItsOwnStatusAndNoNoticeWhileItExits) {
  const ExitCase c = GetParam();
  ASSERT_TRUE(installed->ok) << "qfinstall --system";
  if (c.manager == Manager::kOwn)
    qftest::WriteInstallation(QF_INSTALL_STAGE);
  else
    fs::copy_file(installed->registry.file("machine.reg"), registry_.path() + "/machine.reg");
  const Ending ending = RunHost(c);
  ASSERT_FALSE(ending.hung) << "the host did not end\n" << ending.out << ending.err;
  ASSERT_NE(ending.out.find(std::string("reached ") + c.state), std::string::npos) << ending.out << ending.err;
  EXPECT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0)
      << (WIFSIGNALED(ending.status) ? "signal " + std::to_string(WTERMSIG(ending.status))
                                     : "status " + std::to_string(WEXITSTATUS(ending.status)))
      << "\n" << ending.out << ending.err;
  EXPECT_EQ(ending.err.find("notice after exit"), std::string::npos) << ending.err;
  EXPECT_EQ(ending.err.find("Timers cannot be stopped from another thread"), std::string::npos) << ending.err;
}

std::string CaseName(const ::testing::TestParamInfo<ExitCase>& info) {
  std::string name = info.param.manager == Manager::kOwn ? "OwnManager_" : "ForeignManager_";
  name += std::string("State") + info.param.state;
  if (info.param.host == Host::kQt) name += "_HostQt";
  if (info.param.host == Host::kOtherThread) name += "_FromAnotherThread";
  return name;
}

const ExitCase kCases[] = {
    {Manager::kOwn, "4", Host::kPlain},          {Manager::kForeign, "4", Host::kPlain},
    {Manager::kOwn, "5ui", Host::kPlain},        {Manager::kForeign, "5ui", Host::kPlain},
    {Manager::kOwn, "5ui", Host::kQt},           {Manager::kForeign, "5ui", Host::kQt},
    {Manager::kOwn, "5ui", Host::kOtherThread},  {Manager::kForeign, "5ui", Host::kOtherThread},
    {Manager::kOwn, "6", Host::kPlain},          {Manager::kForeign, "6", Host::kPlain},
    {Manager::kOwn, "7mem", Host::kPlain},       {Manager::kForeign, "7mem", Host::kPlain},
    {Manager::kOwn, "7mem", Host::kQt},          {Manager::kForeign, "7mem", Host::kQt},
    {Manager::kOwn, "7mem", Host::kOtherThread}, {Manager::kForeign, "7mem", Host::kOtherThread},
    {Manager::kOwn, "endxfer", Host::kPlain},    {Manager::kForeign, "endxfer", Host::kPlain},
};

INSTANTIATE_TEST_SUITE_P(States, HostExit, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
