// The utility against an X display that takes the connection and never
// answers (a hung server, a forwarded display whose far end is gone): its
// check gives the display the check's limit, then says in one line that the
// display did not answer, naming it, and the program ends with status 1, as
// for a display nobody serves; scripts/run then scans without the window.
// The limit is real time, so each way in runs once.
//
// A display that answers the check and then refuses Qt's own connection is
// told in the same way, never a reason for Qt to end the program; one that
// resets when its last client leaves (a plain X server) gets the window, as
// the check's connection is still there when Qt connects. One that answers
// the check and leaves Qt's connection unanswered, or whose Qt plugin does
// not load, is one Qt cannot use: the check scripts/run asks for says so too.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "qfui/display.h"
#include "silent_x_server.h"
#include "temp_folder.h"
#include "x_display_relay.h"
#include "xvfb_server.h"

namespace {

using std::chrono::steady_clock;

// The check's own work is a thread and a connection; the rest is room for a
// busy machine to start the program.
constexpr auto kMargin = std::chrono::seconds(40);

struct Ending {
    bool hung = false;
    int status = 0;
    steady_clock::duration took{};
    std::string err;
};

// Runs the utility with this process's environment, but for the display:
// only DISPLAY, naming `display`.
// ended: asked now and then whether the program may be told to end
// (SIGTERM); it is not asked when null.
// more: further variables of the environment.
Ending RunUtility(const std::vector<std::string>& options, const std::string& display,
                  const qftest::TempFolder& output, const std::function<bool()>& ended = nullptr,
                  const std::vector<std::string>& more = {}) {
    std::vector<std::string> added{"DISPLAY=" + display};
    added.insert(added.end(), more.begin(), more.end());
    const std::vector<std::string> env =
        qftest::EnvironmentWithout({"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM",
                                    "XDG_SESSION_TYPE"},
                                   added);
    std::vector<std::string> args{BATCHSCAN_PATH};
    args.insert(args.end(), options.begin(), options.end());

    Ending ending;
    qftest::ChildStart how;
    how.err = output.file("stderr");
    how.environment = &env;
    pid_t child = 0;
    const steady_clock::time_point start = steady_clock::now();
    const int spawned = qftest::StartChild(args, how, &child);
    EXPECT_EQ(spawned, 0) << std::strerror(spawned);
    if (spawned != 0) return ending;
    const steady_clock::time_point deadline = start + qfui::kDisplayAnswerLimit + kMargin;
    bool told = false;
    while (waitpid(child, &ending.status, WNOHANG) != child) {
        if (ended && !told && ended()) {
            told = true;
            kill(child, SIGTERM);
        }
        if (steady_clock::now() > deadline) {
            ending.hung = true;
            qftest::KillAndReap(child, false, &ending.status);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ending.took = steady_clock::now() - start;
    ending.err = qftest::Contents(how.err);
    return ending;
}

TEST(UnansweredDisplay, TheUtilityGivesUpAfterTheLimitInOneLine) {
    qftest::SilentXServer server;
    ASSERT_TRUE(server.ok());
    qftest::TempFolder output;
    const struct {
        const char* what;
        std::vector<std::string> options;
    } rows[] = {
        {"the check scripts/run asks for", {"--check-display"}},
        {"a plain start", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Ending ending = RunUtility(row.options, server.display(), output);
        ASSERT_FALSE(ending.hung) << "still waiting after the limit and the margin\n" << ending.err;
        ASSERT_TRUE(WIFEXITED(ending.status)) << "signal " << WTERMSIG(ending.status) << "\n" << ending.err;
        EXPECT_EQ(WEXITSTATUS(ending.status), 1) << ending.err;
        EXPECT_GE(ending.took, qfui::kDisplayAnswerLimit) << "the display was given its time";
        std::istringstream lines(ending.err);
        std::vector<std::string> told;
        for (std::string line; std::getline(lines, line);) told.push_back(line);
        ASSERT_EQ(told.size(), 1u) << "one line:\n" << ending.err;
        for (const std::string& words : {std::string("batchscan: the window cannot be shown: "),
                                         "\"" + server.display() + "\"", std::string("did not answer within 5 s")})
            EXPECT_NE(told[0].find(words), std::string::npos) << words << " in: " << told[0];
        EXPECT_EQ(server.TakeConnections(), 1);
    }
}

std::vector<std::string> Lines(const std::string& text) {
    std::istringstream lines(text);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    return all;
}

TEST(UnansweredDisplay, ADisplayThatRefusesQtAfterTheCheckIsOneThatCannotBeReached) {
    qftest::XvfbServer xvfb;
    if (!xvfb.ok()) GTEST_SKIP() << xvfb.why();
    qftest::XDisplayRelay relay(xvfb.socket(), qftest::XDisplayRelay::Manner::kFirstOnly);
    ASSERT_TRUE(relay.ok());
    qftest::TempFolder output;
    const Ending ending = RunUtility({}, relay.display(), output);
    ASSERT_FALSE(ending.hung) << ending.err;
    ASSERT_TRUE(WIFEXITED(ending.status)) << "signal " << WTERMSIG(ending.status) << "\n" << ending.err;
    EXPECT_EQ(WEXITSTATUS(ending.status), 1) << ending.err;
    const std::vector<std::string> told = Lines(ending.err);
    ASSERT_EQ(told.size(), 1u) << "one line:\n" << ending.err;
    for (const std::string& words : {std::string("batchscan: the window cannot be shown: "),
                                     "\"" + relay.display() + "\"", std::string("cannot be reached")})
        EXPECT_NE(told[0].find(words), std::string::npos) << words << " in: " << told[0];
    EXPECT_EQ(relay.Forwarded(), 1) << "the check reached the display";
    EXPECT_GE(relay.Refused(), 1) << "Qt was refused";
}

TEST(UnansweredDisplay, ADisplayThatResetsWhenItsLastClientLeavesGetsTheWindow) {
    qftest::XvfbServer xvfb;
    if (!xvfb.ok()) GTEST_SKIP() << xvfb.why();
    qftest::XDisplayRelay relay(xvfb.socket(), qftest::XDisplayRelay::Manner::kResetWhenEmpty);
    ASSERT_TRUE(relay.ok());
    qftest::TempFolder output;
    // Told to end once Qt's connection went through beside the check's.
    const Ending ending = RunUtility({}, relay.display(), output, [&relay] { return relay.Forwarded() >= 2; });
    ASSERT_FALSE(ending.hung) << ending.err;
    EXPECT_EQ(relay.Refused(), 0) << ending.err;
    EXPECT_GE(relay.Forwarded(), 2) << ending.err;
    EXPECT_TRUE(!WIFSIGNALED(ending.status) || WTERMSIG(ending.status) == SIGTERM)
        << "signal " << WTERMSIG(ending.status) << "\n" << ending.err;
    EXPECT_EQ(ending.err.find("cannot be shown"), std::string::npos) << ending.err;
}

TEST(UnansweredDisplay, ADisplayQtCannotUseAfterTheCheckIsToldInOneLine) {
    qftest::XvfbServer xvfb;
    if (!xvfb.ok()) GTEST_SKIP() << xvfb.why();
    qftest::TempFolder damaged;
    std::ofstream(damaged.file("libxcb-icccm.so.4"));
    qftest::TempFolder output;
    const struct {
        const char* what;
        bool silentAfterTheCheck;  // through a relay that answers only its first connection
        std::vector<std::string> more;
        std::string words;
    } displays[] = {
        {"a display silent after the check", true, {}, "then did not answer Qt's connection within 5 s"},
        {"a library of Qt's X plugin damaged", false, {"LD_LIBRARY_PATH=" + damaged.path()}, "libxcb-icccm.so.4"},
    };
    for (const auto& row : displays) {
        for (const std::vector<std::string>& options : {std::vector<std::string>{"--check-display"},
                                                        std::vector<std::string>{}}) {
            SCOPED_TRACE(std::string(row.what) + (options.empty() ? ", a plain start" : ", --check-display"));
            std::optional<qftest::XDisplayRelay> relay;
            if (row.silentAfterTheCheck) {
                relay.emplace(xvfb.socket(), qftest::XDisplayRelay::Manner::kSilentAfterFirst);
                ASSERT_TRUE(relay->ok());
            }
            const std::string display = relay ? relay->display() : xvfb.display();
            const Ending ending = RunUtility(options, display, output, nullptr, row.more);
            ASSERT_FALSE(ending.hung) << "still waiting after the limit and the margin\n" << ending.err;
            ASSERT_TRUE(WIFEXITED(ending.status)) << "signal " << WTERMSIG(ending.status) << "\n" << ending.err;
            EXPECT_EQ(WEXITSTATUS(ending.status), 1) << ending.err;
            const std::vector<std::string> told = Lines(ending.err);
            ASSERT_EQ(told.size(), 1u) << "one line:\n" << ending.err;
            for (const std::string& words :
                 {std::string("batchscan: the window cannot be shown: "), "\"" + display + "\"", row.words})
                EXPECT_NE(told[0].find(words), std::string::npos) << words << " in: " << told[0];
        }
    }
}

}  // namespace
