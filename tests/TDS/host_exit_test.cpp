// A TWAIN application that calls exit(0) with the source still open ends
// with its own status, whatever state the source is in and whichever source
// manager loaded it: no crash, no hang, and no notice to the application
// while it exits. Each case is a host process of its own (exit_host).
#include <sys/wait.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "staged_installation.h"
#include "system_install_once.h"
#include "temp_folder.h"
#include "twain.h"

namespace {

namespace fs = std::filesystem;

// Far beyond what a case needs on a busy machine (three hosts with the
// sanitizers, each starting Qt, took up to 45 s at a load of 60 on 8 cores),
// and below the case's own time-out: a host still running then hangs.
constexpr auto kHangLimit = std::chrono::seconds(90);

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

using qftest::Contents;

// The hosts of both tables: each runs exit_host to its end.
class HostExitFixture : public SystemInstallSuite<> {
protected:
  struct Ending {
    bool hung = false;
    int status = 0;
    std::string out, err;
  };

  // Writes the registry the manager's road reads.
  void Install(Manager manager) {
    ASSERT_TRUE(installed->ok) << "qfinstall --system";
    if (manager == Manager::kOwn)
      qftest::WriteInstallation(QF_INSTALL_STAGE);
    else
      fs::copy_file(installed->registry.file("machine.reg"), registry_.path() + "/machine.reg");
  }

  // With sessionBus the host runs under a session bus of its own
  // (dbus-run-session); the spawned process then leads a process group of
  // its own, which a hang ends whole, bus daemon and all.
  pid_t Spawn(Manager which, const std::string& state, const char* how, const std::string& name,
              bool sessionBus = false) {
    const std::string manager = which == Manager::kOwn ? QF_STAGE_DIR "/twain_32.so" : FOREIGN_DSM_PATH;
    std::string root = which == Manager::kOwn ? "-" : installed->prefix.path();
    std::vector<std::string> args;
    if (sessionBus) args = {"dbus-run-session", "--"};
    for (const std::string& arg : {std::string(EXIT_HOST_PATH), manager, root, state}) args.push_back(arg);
    if (how) args.push_back(how);
    qftest::ChildStart start;
    start.out = output_.file(name + ".out");
    start.err = output_.file(name + ".err");
    start.ownGroup = sessionBus;
    start.searchPath = sessionBus;
    pid_t child = 0;
    const int spawned = qftest::StartChild(args, start, &child);
    EXPECT_EQ(spawned, 0) << args[0] << (sessionBus ? " (scripts/deps installs dbus-bin and dbus-daemon)" : "");
    if (spawned == 0 && sessionBus) groups_.push_back(child);
    return spawned == 0 ? child : -1;
  }

  // Waits for the host to end, or kills it when it outlives the limit.
  Ending Finish(pid_t child, const std::string& name, std::chrono::steady_clock::time_point deadline) {
    Ending ending;
    if (child <= 0) return ending;
    const bool group = std::find(groups_.begin(), groups_.end(), child) != groups_.end();
    ending.hung = qftest::WaitOrKill(child, deadline, group, &ending.status);
    ending.out = Contents(output_.file(name + ".out"));
    ending.err = Contents(output_.file(name + ".err"));
    return ending;
  }

  Ending RunHost(Manager manager, const std::string& state, const char* how) {
    return Finish(Spawn(manager, state, how, "host"), "host", std::chrono::steady_clock::now() + kHangLimit);
  }

  static std::string HowItEnded(const Ending& ending) {
    return WIFSIGNALED(ending.status) ? "signal " + std::to_string(WTERMSIG(ending.status))
                                      : "status " + std::to_string(WEXITSTATUS(ending.status));
  }

  // The message boxes the host's processes asked for once their end had
  // begun, as each said at its very end: none is shown then, so the end
  // itself must raise none. Empty when no process got to say it; nullopt
  // for a process that had not loaded the platform layer, -1 for one whose
  // layer's count could not be read.
  static std::vector<std::optional<int>> BoxesAfterTheEnd(const Ending& ending) {
    static const std::string kSaid = "message boxes after the end began: ";
    std::vector<std::optional<int>> counts;
    for (size_t at = ending.err.find(kSaid); at != std::string::npos; at = ending.err.find(kSaid, at + 1)) {
      const char* said = ending.err.c_str() + at + kSaid.size();
      if (std::strncmp(said, "none", 4) == 0)
        counts.emplace_back();
      else
        counts.emplace_back(std::atoi(said));
    }
    return counts;
  }

  // Every process that loaded the layer read its count, and it is 0. The
  // own manager links the layer; with the foreign one it comes with the
  // source, so only an open through it cut short before the source was
  // loaded may leave it out.
  static void ExpectNoBoxAfterTheEnd(const Ending& ending, bool layerMayBeMissing = false) {
    const std::vector<std::optional<int>> counts = BoxesAfterTheEnd(ending);
    EXPECT_FALSE(counts.empty()) << "the host did not get to its end\n" << ending.err;
    for (const std::optional<int>& boxes : counts) {
      if (!boxes) {
        EXPECT_TRUE(layerMayBeMissing) << "the platform layer is not loaded\n" << ending.err;
        continue;
      }
      EXPECT_NE(*boxes, -1) << "the count of boxes could not be read\n" << ending.err;
      EXPECT_EQ(*boxes, 0) << ending.err;
    }
  }

  std::vector<pid_t> groups_;  // hosts that lead a process group of their own
  qftest::TempFolder output_;
  qftest::TempRegistry registry_;
  qftest::ScopedEnv platform_{"QT_QPA_PLATFORM", "offscreen"};
  qftest::ScopedEnv scanner_{"QF_SCANNER", "emulated:qf90,frames=3"};
};

class HostExit : public HostExitFixture, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(HostExit, EndsWithItsOwnStatusAndNoNoticeWhileItExits) {
  const ExitCase c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Install(c.manager));
  const Ending ending = RunHost(c.manager, c.state, HostArgument(c.host));
  ASSERT_FALSE(ending.hung) << "the host did not end\n" << ending.out << ending.err;
  ASSERT_NE(ending.out.find(std::string("reached ") + c.state), std::string::npos) << ending.out << ending.err;
  EXPECT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0)
      << HowItEnded(ending) << "\n" << ending.out << ending.err;
  EXPECT_EQ(ending.err.find("notice after exit"), std::string::npos) << ending.err;
  EXPECT_EQ(ending.err.find("Timers cannot be stopped from another thread"), std::string::npos) << ending.err;
  EXPECT_EQ(ending.err.find("The scanner driver will be closed"), std::string::npos) << ending.err;
  ExpectNoBoxAfterTheEnd(ending);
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

// Another thread of the application ends the process while the main thread
// is inside a call that waits on a scanner in real time: the scan starting
// in MSG_ENABLEDS, or the first page awaited by DAT_IMAGEINFO or by the
// mechanism's own transfer, with the window shown or not. The call ends
// before anything it uses goes, and the failed application's MSG_DISABLEDS
// and MSG_CLOSEDS that follow touch nothing the process's end took down.
// Several hosts run each case at once: what ends first differs from one to
// the next. With "window-<mechanism>-<ms>" the exit comes that long after
// MSG_ENABLEDS with the window, while the window may still be being made:
// the window thread ends before anything it uses goes, and no message about
// the scanner appears. The window is made alike for every mechanism: the
// delays are spread over the mechanisms rather than crossed with them.
struct CallCase {
  Manager manager;
  const char* state;  // exit_host's "<call>-<mechanism>[-ui]"
};

void PrintTo(const CallCase& c, std::ostream* out) {
  *out << (c.manager == Manager::kOwn ? "own manager, " : "foreign manager, ") << c.state;
}

class HostExitDuringACall : public HostExitFixture, public ::testing::WithParamInterface<CallCase> {
protected:
  qftest::ScopedEnv timing_{"QF_SCANNER_TIMING", "real"};
  qftest::ScopedEnv file_{"EXIT_HOST_FILE", output_.file("page")};
};

constexpr int kHostsAtOnce = 3;

TEST_P(HostExitDuringACall, EndsWithItsOwnStatus) {
  const CallCase c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Install(c.manager));
  pid_t hosts[kHostsAtOnce] = {};
  for (int i = 0; i < kHostsAtOnce; ++i) hosts[i] = Spawn(c.manager, c.state, nullptr, "host" + std::to_string(i));
  const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
  for (int i = 0; i < kHostsAtOnce; ++i) {
    const Ending ending = Finish(hosts[i], "host" + std::to_string(i), deadline);
    SCOPED_TRACE("host " + std::to_string(i));
    EXPECT_FALSE(ending.hung) << "the host did not end\n" << ending.out << ending.err;
    EXPECT_NE(ending.out.find(std::string("reached ") + c.state), std::string::npos) << ending.out << ending.err;
    EXPECT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0)
        << HowItEnded(ending) << "\n" << ending.out << ending.err;
    for (const char* report : {"Sanitizer", "runtime error", "notice after exit", "Timers cannot be stopped",
                               "The scanner driver will be closed"})
      EXPECT_EQ(ending.err.find(report), std::string::npos) << ending.err;
    ExpectNoBoxAfterTheEnd(ending);
  }
}

std::string CallCaseName(const ::testing::TestParamInfo<CallCase>& info) {
  std::string name = info.param.manager == Manager::kOwn ? "OwnManager_" : "ForeignManager_";
  for (const char* at = info.param.state; *at; ++at) name += *at == '-' ? '_' : *at;
  return name;
}

const CallCase kCallCases[] = {
    {Manager::kOwn, "enable-native"},           {Manager::kForeign, "enable-native"},
    {Manager::kOwn, "enable-memory"},           {Manager::kOwn, "enable-file"},
    {Manager::kOwn, "imageinfo-native"},        {Manager::kForeign, "imageinfo-native"},
    {Manager::kOwn, "imageinfo-memory"},        {Manager::kOwn, "imageinfo-file"},
    {Manager::kOwn, "imageinfo-native-ui"},     {Manager::kForeign, "imageinfo-native-ui"},
    {Manager::kOwn, "imageinfo-memory-ui"},     {Manager::kOwn, "imageinfo-file-ui"},
    {Manager::kOwn, "transfer-native"},         {Manager::kForeign, "transfer-memory"},
    {Manager::kOwn, "transfer-memory"},         {Manager::kOwn, "transfer-file"},
    {Manager::kOwn, "transfer-native-ui"},      {Manager::kForeign, "transfer-file-ui"},
    {Manager::kOwn, "transfer-memory-ui"},      {Manager::kOwn, "transfer-file-ui"},
    {Manager::kOwn, "window-native-0"},         {Manager::kForeign, "window-native-0"},
    {Manager::kOwn, "window-native-200"},       {Manager::kForeign, "window-native-200"},
    {Manager::kOwn, "window-native-500"},       {Manager::kForeign, "window-native-500"},
    {Manager::kOwn, "window-native-1000"},      {Manager::kForeign, "window-native-1000"},
    {Manager::kOwn, "window-native-1500"},      {Manager::kForeign, "window-native-1500"},
    {Manager::kOwn, "window-memory-200"},       {Manager::kForeign, "window-memory-200"},
    {Manager::kOwn, "window-memory-1000"},      {Manager::kForeign, "window-memory-1000"},
    {Manager::kOwn, "window-file-500"},         {Manager::kForeign, "window-file-500"},
    {Manager::kOwn, "window-file-1500"},        {Manager::kForeign, "window-file-1500"},
};

INSTANTIATE_TEST_SUITE_P(Calls, HostExitDuringACall, ::testing::ValuesIn(kCallCases), CallCaseName);

// Another thread of the application ends the process while the main thread
// opens the source, in a host where the source starts no window thread of
// its own: one with its own Qt application, one with no display to use.
// "opends-<ms>" counts the delay from MSG_OPENDS, which loads the protocol
// manager and the device's modules, reads the settings and probes the
// scanner; "opening-<ms>" from MSG_OPENDSM, whose listing loads the source
// itself (the foreign manager's listing is none of the source's: nothing of
// it is in the process before). An open takes about a second with the
// sanitizers on a busy machine; the delays are spread over it and over the
// managers and hosts rather than crossed with them. The open answers, or
// fails once the end has begun; the objects it uses stay until the process
// is gone, and no module is loaded while the libraries end.
enum class OpenHost { kQt, kNoDisplay };

struct OpenCase {
  Manager manager;
  OpenHost host;
  const char* state;  // exit_host's "opends-<ms>" or "opening-<ms>"
};

void PrintTo(const OpenCase& c, std::ostream* out) {
  *out << (c.manager == Manager::kOwn ? "own manager, " : "foreign manager, ")
       << (c.host == OpenHost::kQt ? "host with Qt, " : "host without a display, ") << c.state;
}

class HostExitDuringTheOpen : public HostExitFixture, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(HostExitDuringTheOpen, EndsWithItsOwnStatus) {
  const OpenCase c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Install(c.manager));
  const bool display = c.host == OpenHost::kQt;
  // No display: X is asked for, and no display is named.
  std::optional<qftest::ScopedEnv> platform, x, wayland;
  if (!display) {
    platform.emplace("QT_QPA_PLATFORM", "xcb");
    x.emplace("DISPLAY", "");
    wayland.emplace("WAYLAND_DISPLAY", "");
  }
  pid_t hosts[kHostsAtOnce] = {};
  for (int i = 0; i < kHostsAtOnce; ++i)
    hosts[i] = Spawn(c.manager, c.state, display ? "qt" : nullptr, "host" + std::to_string(i));
  const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
  for (int i = 0; i < kHostsAtOnce; ++i) {
    const Ending ending = Finish(hosts[i], "host" + std::to_string(i), deadline);
    SCOPED_TRACE("host " + std::to_string(i));
    EXPECT_FALSE(ending.hung) << "the host did not end\n" << ending.out << ending.err;
    EXPECT_NE(ending.out.find(std::string("reached ") + c.state), std::string::npos) << ending.out << ending.err;
    EXPECT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0)
        << HowItEnded(ending) << "\n" << ending.out << ending.err;
    const bool answered = ending.err.find("the open answered 1") != std::string::npos ||
                          ending.err.find("the open answered 0 after exit began") != std::string::npos;
    // A host that ended before its open answered has nothing to say.
    if (ending.err.find("the open answered") != std::string::npos) {
      EXPECT_TRUE(answered) << ending.err;
    }
    for (const char* report : {"Sanitizer", "runtime error", "Assertion", "notice after exit", "Timers cannot be stopped",
                               "The scanner driver will be closed", "cannot be opened"})
      EXPECT_EQ(ending.err.find(report), std::string::npos) << ending.err;
    ExpectNoBoxAfterTheEnd(ending, c.manager == Manager::kForeign);
  }
}

std::string OpenCaseName(const ::testing::TestParamInfo<OpenCase>& info) {
  std::string name = info.param.manager == Manager::kOwn ? "OwnManager_" : "ForeignManager_";
  name += info.param.host == OpenHost::kQt ? "HostQt_" : "NoDisplay_";
  for (const char* at = info.param.state; *at; ++at) name += *at == '-' ? '_' : *at;
  return name;
}

const OpenCase kOpenCases[] = {
    {Manager::kOwn, OpenHost::kQt, "opening-0"},           {Manager::kOwn, OpenHost::kNoDisplay, "opening-50"},
    {Manager::kOwn, OpenHost::kQt, "opening-150"},         {Manager::kOwn, OpenHost::kQt, "opends-0"},
    {Manager::kForeign, OpenHost::kQt, "opends-0"},        {Manager::kOwn, OpenHost::kNoDisplay, "opends-50"},
    {Manager::kForeign, OpenHost::kNoDisplay, "opends-50"}, {Manager::kOwn, OpenHost::kQt, "opends-150"},
    {Manager::kForeign, OpenHost::kQt, "opends-150"},      {Manager::kOwn, OpenHost::kNoDisplay, "opends-300"},
    {Manager::kForeign, OpenHost::kNoDisplay, "opends-300"}, {Manager::kOwn, OpenHost::kQt, "opends-400"},
    {Manager::kForeign, OpenHost::kQt, "opends-400"},      {Manager::kOwn, OpenHost::kNoDisplay, "opends-600"},
    {Manager::kForeign, OpenHost::kNoDisplay, "opends-600"}, {Manager::kOwn, OpenHost::kQt, "opends-800"},
    {Manager::kForeign, OpenHost::kQt, "opends-800"},      {Manager::kOwn, OpenHost::kNoDisplay, "opends-1000"},
    {Manager::kForeign, OpenHost::kNoDisplay, "opends-1000"}, {Manager::kOwn, OpenHost::kQt, "opends-1300"},
    {Manager::kForeign, OpenHost::kQt, "opends-1300"},
};

INSTANTIATE_TEST_SUITE_P(Opens, HostExitDuringTheOpen, ::testing::ValuesIn(kOpenCases), OpenCaseName);

// The application's callback does not return from the notice that a page is
// ready, on the application's thread inside its call (MSG_ENABLEDS without
// the window) or on the source's window thread (the window's Scan button),
// and another thread ends the process. The end waits for the call inside,
// and for the window thread, no longer than its one limit (10 seconds, and
// half a second for a window thread that does not answer): the process
// ends, with its own status, and its last handler at exit runs within that
// bound of exit() and some room. What runs after the bound takes under a
// second at a load of 64 on 8 cores; the room is several times that, and
// still short of a second limit waited out. What comes after the last
// handler (the sanitizer's leak check over the whole heap) takes what the
// machine gives it, and is not measured.
struct HeldCase {
  Manager manager;
  const char* state;  // exit_host's "held" or "held-ui"
};

void PrintTo(const HeldCase& c, std::ostream* out) {
  *out << (c.manager == Manager::kOwn ? "own manager, " : "foreign manager, ") << c.state;
}

class HostExitWithACallbackHeld : public HostExitFixture, public ::testing::WithParamInterface<HeldCase> {};

constexpr auto kEndBound = std::chrono::milliseconds(10500);
constexpr auto kEndLimitWithRoom = kEndBound + std::chrono::milliseconds(5500);

TEST_P(HostExitWithACallbackHeld, EndsWithinTheLimit) {
  const HeldCase c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Install(c.manager));
  const Ending ending = RunHost(c.manager, c.state, nullptr);
  ASSERT_FALSE(ending.hung) << "the host did not end\n" << ending.out << ending.err;
  const size_t exitAt = ending.out.find("exit at "), lastAt = ending.out.find("last handler at ");
  ASSERT_NE(exitAt, std::string::npos) << ending.out << ending.err;
  ASSERT_NE(lastAt, std::string::npos) << ending.out << ending.err;
  const auto exited = std::atoll(ending.out.c_str() + exitAt + 8);
  const auto last = std::atoll(ending.out.c_str() + lastAt + 16);
  const auto took = std::chrono::nanoseconds(last - exited);
  EXPECT_LT(took, kEndLimitWithRoom) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                     << " ms\n" << ending.out << ending.err;
  EXPECT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0)
      << HowItEnded(ending) << "\n" << ending.out << ending.err;
  for (const char* report : {"Sanitizer", "runtime error", "notice after exit"})
    EXPECT_EQ(ending.err.find(report), std::string::npos) << ending.err;
  ExpectNoBoxAfterTheEnd(ending);
}

std::string HeldCaseName(const ::testing::TestParamInfo<HeldCase>& info) {
  std::string name = info.param.manager == Manager::kOwn ? "OwnManager_" : "ForeignManager_";
  for (const char* at = info.param.state; *at; ++at) name += *at == '-' ? '_' : *at;
  return name;
}

const HeldCase kHeldCases[] = {
    {Manager::kOwn, "held"},
    {Manager::kForeign, "held"},
    {Manager::kOwn, "held-ui"},
    {Manager::kForeign, "held-ui"},
};

INSTANTIATE_TEST_SUITE_P(Held, HostExitWithACallbackHeld, ::testing::ValuesIn(kHeldCases), HeldCaseName);

// The application forks with the source open and the child calls exit(7):
// the child owns nothing of its parent's session. Its call to the source
// fails at once, its exit ends none of the source (no command reaches the
// scanner from it) and ends with its own status, and the parent then scans
// the rest of the film. In state 4, with the window (5ui), with a page ready
// (6) and in the middle of a memory transfer (7mem); with the source's own
// window thread and without a display. The window thread runs Qt on its
// offscreen screen here, and in ForksOnScreen on an X server with Qt's
// defaults, with no session bus and under a session bus of its own as on a
// desktop: Qt then starts its D-Bus connection's thread, which the child does
// not have. There the child also forks after the source and the manager were
// closed ("closed"), and also ends by returning from main.
enum class Screen {
  kNone,         // X asked for, and no display named: no window thread
  kOffscreen,    // the window thread on Qt's offscreen screen
  kX,            // an X server (the test's DISPLAY), no session bus
  kXSessionBus,  // an X server and a session bus (dbus-run-session)
};

struct ForkCase {
  Manager manager;
  const char* state;  // the state exit_host forks in
  Screen screen;
  int pages;  // what the parent scans after: the film's 3, or the window's one frame
  bool childReturns = false;  // the child returns from main rather than calling exit
};

const char* ScreenName(Screen screen) {
  switch (screen) {
    case Screen::kNone: return "NoDisplay";
    case Screen::kOffscreen: return "WindowThread";
    case Screen::kX: return "X";
    case Screen::kXSessionBus: return "XSessionBus";
  }
  return "";
}

void PrintTo(const ForkCase& c, std::ostream* out) {
  *out << (c.manager == Manager::kOwn ? "own manager, state " : "foreign manager, state ") << c.state << ", "
       << ScreenName(c.screen) << (c.childReturns ? ", the child returns from main" : "");
}

// Takes a variable out of the environment while in scope.
class UnsetEnv {
public:
  explicit UnsetEnv(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) old_ = value;
    unsetenv(name);
  }
  ~UnsetEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
  }
  UnsetEnv(const UnsetEnv&) = delete;
  UnsetEnv& operator=(const UnsetEnv&) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

class HostFork : public HostExitFixture, public ::testing::WithParamInterface<ForkCase> {
protected:
  std::string trace_ = output_.file("trace");
  qftest::ScopedEnv traced_{"QF_SCANNER_TRACE", trace_};
};

TEST_P(HostFork, TheChildEndsAloneAndTheParentScans) {
  const ForkCase c = GetParam();
  const bool onX = c.screen == Screen::kX || c.screen == Screen::kXSessionBus;
  const char* display = std::getenv("DISPLAY");
  if (onX && (!display || !*display)) GTEST_SKIP() << "no X server: ctest's HostForkOnScreen runs this under Xvfb";
  ASSERT_NO_FATAL_FAILURE(Install(c.manager));
  std::optional<qftest::ScopedEnv> platform, x, wayland;
  if (c.screen == Screen::kNone) {
    platform.emplace("QT_QPA_PLATFORM", "xcb");
    x.emplace("DISPLAY", "");
    wayland.emplace("WAYLAND_DISPLAY", "");
  }
  // On X, Qt as a desktop has it: nothing turns D-Bus or accessibility off,
  // and the session bus is the one dbus-run-session starts, or none.
  std::optional<UnsetEnv> bus, accessibility, theme;
  if (onX) {
    platform.emplace("QT_QPA_PLATFORM", "xcb");
    wayland.emplace("WAYLAND_DISPLAY", "");
    bus.emplace("DBUS_SESSION_BUS_ADDRESS");
    accessibility.emplace("QT_ACCESSIBILITY");
    theme.emplace("QT_QPA_PLATFORMTHEME");
  }
  const std::string state = std::string("fork-") + c.state + (c.childReturns ? "-return" : "");
  const pid_t spawned = Spawn(c.manager, state, nullptr, "host", c.screen == Screen::kXSessionBus);
  const Ending ending = Finish(spawned, "host", std::chrono::steady_clock::now() + kHangLimit);
  ASSERT_FALSE(ending.hung) << "the host did not end\n" << ending.out << ending.err;
  ASSERT_NE(ending.out.find("reached " + state), std::string::npos) << ending.out << ending.err;
  EXPECT_NE(ending.out.find("child ended with status 7, "), std::string::npos) << ending.out << ending.err;
  // After the close the manager answers the child, whatever its condition.
  const std::string answered = "child's call answered " + std::to_string(TWRC_FAILURE);
  const bool closed = std::string(c.state) == "closed";
  EXPECT_NE(ending.err.find(closed ? answered : answered + ", condition " + std::to_string(TWCC_OPERATIONERROR)),
            std::string::npos)
      << ending.err;
  EXPECT_NE(ending.out.find("parent scanned " + std::to_string(c.pages) + " pages"), std::string::npos)
      << ending.out << ending.err;
  EXPECT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0)
      << HowItEnded(ending) << "\n" << ending.out << ending.err;
  for (const char* report :
       {"Sanitizer", "runtime error", "The scanner driver will be closed", "Timers cannot be stopped"})
    EXPECT_EQ(ending.err.find(report), std::string::npos) << ending.err;
  ExpectNoBoxAfterTheEnd(ending);

  // The scanner heard the parent, and never the child.
  const size_t at = ending.out.find("forked child ");
  ASSERT_NE(at, std::string::npos) << ending.out;
  int child = 0, host = 0;
  ASSERT_EQ(std::sscanf(ending.out.c_str() + at, "forked child %d of %d", &child, &host), 2) << ending.out;
  const std::string fromChildPrefix = std::to_string(child) + " ", fromParentPrefix = std::to_string(host) + " ";
  std::istringstream lines(Contents(trace_));
  int fromParent = 0, fromChild = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(fromParentPrefix, 0) == 0) ++fromParent;
    if (line.rfind(fromChildPrefix, 0) == 0) ++fromChild;
  }
  EXPECT_GT(fromParent, 0) << "no command traced";
  EXPECT_EQ(fromChild, 0) << "commands from the forked child";
}

std::string ForkCaseName(const ::testing::TestParamInfo<ForkCase>& info) {
  std::string name = info.param.manager == Manager::kOwn ? "OwnManager_" : "ForeignManager_";
  name += std::string("State") + info.param.state + "_" + ScreenName(info.param.screen);
  if (info.param.childReturns) name += "_ChildReturns";
  return name;
}

const ForkCase kForkCases[] = {
    {Manager::kOwn, "4", Screen::kOffscreen, 3},   {Manager::kOwn, "4", Screen::kNone, 3},
    {Manager::kForeign, "4", Screen::kOffscreen, 3}, {Manager::kOwn, "5ui", Screen::kOffscreen, 1},
    {Manager::kForeign, "5ui", Screen::kOffscreen, 1}, {Manager::kOwn, "6", Screen::kOffscreen, 3},
    {Manager::kOwn, "6", Screen::kNone, 3},        {Manager::kForeign, "6", Screen::kNone, 3},
    {Manager::kOwn, "7mem", Screen::kOffscreen, 3}, {Manager::kOwn, "7mem", Screen::kNone, 3},
    {Manager::kForeign, "7mem", Screen::kOffscreen, 3},
};

INSTANTIATE_TEST_SUITE_P(Forks, HostFork, ::testing::ValuesIn(kForkCases), ForkCaseName);

// On a real X server: every state with either bus, the managers and the
// child's two ways to end spread over them.
const ForkCase kForkOnScreenCases[] = {
    {Manager::kOwn, "4", Screen::kX, 3},
    {Manager::kForeign, "4", Screen::kXSessionBus, 3, true},
    {Manager::kOwn, "5ui", Screen::kXSessionBus, 1},
    {Manager::kForeign, "5ui", Screen::kX, 1, true},
    {Manager::kOwn, "6", Screen::kX, 3, true},
    {Manager::kForeign, "6", Screen::kXSessionBus, 3},
    {Manager::kOwn, "7mem", Screen::kXSessionBus, 3, true},
    {Manager::kForeign, "7mem", Screen::kX, 3},
    {Manager::kOwn, "closed", Screen::kX, 3},
    {Manager::kOwn, "closed", Screen::kXSessionBus, 3, true},
    {Manager::kForeign, "closed", Screen::kXSessionBus, 3},
};

INSTANTIATE_TEST_SUITE_P(ForksOnScreen, HostFork, ::testing::ValuesIn(kForkOnScreenCases), ForkCaseName);

// A box or a dialog of the source's window is open on its window thread
// when the application ends: the window's Scan met a failing command (its
// error box), or found no film carrier (its question, OK or Cancel), the
// Details... dialog is open, or the page thread's error box waits while the
// application's transfer waits for the page. The application disables the
// source (and closes it), or a thread of it, another one or the one that
// calls the source, calls exit(0). The box goes as its Cancel or default
// button would, the window goes after the box's loop has returned, and the
// host ends with its own status, within the end's limit, without a signal.
// On an X server with Qt's defaults (ctest's HostBoxesOnScreen runs it under
// Xvfb), half of the rows under a session bus of their own, as a desktop
// has one: each kind of box and each end meets both.
struct BoxCase {
  Manager manager;
  const char* kind;  // exit_host's box-<kind>-<end>
  const char* end;
  bool sessionBus;
};

void PrintTo(const BoxCase& c, std::ostream* out) {
  *out << (c.manager == Manager::kOwn ? "own manager, " : "foreign manager, ") << c.kind << " box, " << c.end
       << (c.sessionBus ? ", session bus" : "");
}

class HostEndWithABox : public HostExitFixture, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(HostEndWithABox, ClosesTheBoxAndEndsWithinTheLimit) {
  const BoxCase c = GetParam();
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X server: ctest's HostBoxesOnScreen runs this under Xvfb";
  ASSERT_NO_FATAL_FAILURE(Install(c.manager));
  const std::string kind = c.kind;
  std::optional<qftest::ScopedEnv> scanner, faults;
  if (kind == "question") scanner.emplace("QF_SCANNER", "emulated:qf90,frames=3,nocarrier");
  // The SCAN command's failure shows in the window's Scan; a READ's in the page thread.
  if (kind == "error") faults.emplace("QF_SCANNER_FAULTS", "sense=1b:4/44/00");
  if (kind == "readerror") faults.emplace("QF_SCANNER_FAULTS", "sense=28:3/11/00");
  qftest::ScopedEnv platform("QT_QPA_PLATFORM", "xcb"), wayland("WAYLAND_DISPLAY", "");
  UnsetEnv accessibility("QT_ACCESSIBILITY"), theme("QT_QPA_PLATFORMTHEME");
  const std::string state = "box-" + kind + "-" + c.end;
  const Ending ending =
      Finish(Spawn(c.manager, state, nullptr, "host", c.sessionBus), "host", std::chrono::steady_clock::now() + kHangLimit);
  ASSERT_FALSE(ending.hung) << "the host did not end\n" << ending.out << ending.err;
  ASSERT_NE(ending.out.find("reached " + state), std::string::npos) << ending.out << ending.err;
  ASSERT_NE(ending.out.find("box up: "), std::string::npos) << ending.out << ending.err;
  EXPECT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0)
      << HowItEnded(ending) << "\n" << ending.out << ending.err;
  const size_t endAt = ending.out.find("end at "), lastAt = ending.out.find("last handler at ");
  ASSERT_NE(endAt, std::string::npos) << ending.out << ending.err;
  ASSERT_NE(lastAt, std::string::npos) << ending.out << ending.err;
  const auto took = std::chrono::nanoseconds(std::atoll(ending.out.c_str() + lastAt + 16) -
                                             std::atoll(ending.out.c_str() + endAt + 7));
  EXPECT_LT(took, kEndLimitWithRoom) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                     << " ms\n" << ending.out << ending.err;
  if (std::string(c.end) == "disable") {
    EXPECT_NE(ending.out.find("disabled answered " + std::to_string(TWRC_SUCCESS)), std::string::npos)
        << ending.out << ending.err;
  }
  for (const char* report : {"Sanitizer", "runtime error", "notice after exit", "did not end in time"})
    EXPECT_EQ(ending.err.find(report), std::string::npos) << ending.err;
}

std::string BoxCaseName(const ::testing::TestParamInfo<BoxCase>& info) {
  std::string name = info.param.manager == Manager::kOwn ? "OwnManager_" : "ForeignManager_";
  std::string kind = info.param.kind, end = info.param.end;
  kind[0] = char(std::toupper(kind[0]));
  end[0] = char(std::toupper(end[0]));
  return name + kind + "_" + end + (info.param.sessionBus ? "_SessionBus" : "");
}

std::vector<BoxCase> BoxCases() {
  std::vector<BoxCase> cases;
  for (Manager manager : {Manager::kOwn, Manager::kForeign}) {
    // The other manager takes the other bus for the same box and end.
    bool bus = manager == Manager::kForeign;
    for (const char* kind : {"error", "question", "details"}) {
      for (const char* end : {"disable", "thread", "main"}) {
        cases.push_back({manager, kind, end, bus});
        bus = !bus;
      }
    }
    cases.push_back({manager, "readerror", "thread", bus});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(BoxesOnScreen, HostEndWithABox, ::testing::ValuesIn(BoxCases()), BoxCaseName);

}  // namespace
