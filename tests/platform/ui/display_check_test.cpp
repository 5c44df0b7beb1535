// The display check that comes before any Qt application: which platform
// Qt is to start, or one line that names the display and why it cannot be
// used. Displays nobody serves are tried for real: an X display number
// without a server, Wayland sockets that are missing or that nobody listens
// on, an X server that takes the connection and never answers.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QLibraryInfo>

#include <gtest/gtest.h>

#include "qfui/display.h"
#include "silent_x_server.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// An X display number no server has taken.
std::string FreeXDisplay() {
    for (int n = 399;; ++n)
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) return ":" + std::to_string(n);
}

// A Unix socket at path; listening, or bound and closed again (a socket file nobody serves).
void MakeSocket(const std::string& path, bool listening, int* keep) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    if (listening) {
        ASSERT_EQ(listen(fd, 4), 0);
        *keep = fd;
    } else {
        close(fd);
    }
}

TEST(DisplayCheck, FindsThePlatformQtCanStartOrSaysWhichDisplayFailsAndWhy) {
    qftest::TempFolder runtime;
    int listening = -1;
    MakeSocket(runtime.file("compositor"), true, &listening);
    MakeSocket(runtime.file("gone"), false, nullptr);
    // A Wayland platform plugin for the rows that need one, whatever this Qt has.
    qftest::TempFolder plugins;
    fs::create_directories(plugins.file("platforms"));
    plugins.write("platforms/libqwayland-generic.so", "");
    const std::string noX = FreeXDisplay();
    const std::string absent = runtime.file("nobody");

    struct Row {
        const char* what;
        std::string platform, display, wayland, session;
        bool waylandPlugin;
        bool usable;
        std::string started;                // the platform Qt is to start
        std::vector<std::string> problem;  // words the one line holds
        bool needsQtWithoutWayland = false;
    } rows[] = {
        {"nothing set", "", "", "", "", false, false, "", {"this session has no display"}},
        {"an X display nobody serves", "", noX, "", "", false, false, "",
         {"X display \"" + noX + "\"", "cannot be reached", "no X server answers"}},
        {"an X display name that is none", "", "nonsense", "", "", false, false, "",
         {"\"nonsense\"", "not a display name"}},
        {"named offscreen needs no display", "offscreen", noX, "", "", false, true, "offscreen", {}},
        {"named X first, then offscreen", "xcb;offscreen", noX, "", "", false, true, "offscreen", {}},
        {"named X alone", "xcb", noX, "", "", false, false, "", {"\"" + noX + "\"", "cannot be reached"}},
        {"a Wayland socket that does not exist", "", "", "nobody", "", true, false, "",
         {"DISPLAY is not set", "Wayland display \"nobody\"", "No such file or directory"}},
        {"a Wayland socket nobody listens on", "", "", "gone", "", true, false, "",
         {"\"gone\"", "Connection refused"}},
        {"a Wayland compositor", "", "", "compositor", "", true, true, "wayland", {}},
        {"a Wayland compositor by its path", "", "", runtime.file("compositor"), "", true, true, "wayland", {}},
        {"an absent path", "", "", absent, "", true, false, "", {"\"" + absent + "\""}},
        {"a Wayland session whose compositor went away", "", noX, "nobody", "wayland", true, false, "",
         {"\"nobody\"", "\"" + noX + "\""}},
        {"a Wayland session beside an X server nobody serves", "", noX, "compositor", "wayland", true, true,
         "wayland", {}},
        {"a compositor, but Qt without Wayland", "", "", "compositor", "", false, false, "",
         {"\"compositor\"", "no Wayland platform plugin"}, true},
        {"named Wayland, compositor gone", "wayland", "", "gone", "", true, false, "", {"\"gone\""}},
    };
    const std::string noPlugins = runtime.file("no-plugins");
    // The installed Qt's own plugins are always looked at.
    bool qtHasWayland = false;
    const fs::path installed = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(installed, error))
        qtHasWayland = qtHasWayland || entry.path().filename().string().rfind("libqwayland", 0) == 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        qftest::ScopedEnv platform("QT_QPA_PLATFORM", row.platform);
        qftest::ScopedEnv display("DISPLAY", row.display);
        qftest::ScopedEnv wayland("WAYLAND_DISPLAY", row.wayland);
        qftest::ScopedEnv socketFd("WAYLAND_SOCKET", "");
        qftest::ScopedEnv session("XDG_SESSION_TYPE", row.session);
        qftest::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path());
        qftest::ScopedEnv pluginPath("QT_PLUGIN_PATH", row.waylandPlugin ? plugins.path() : noPlugins);
        if (row.needsQtWithoutWayland && qtHasWayland) continue;
        const qfui::DisplayCheck check = qfui::CheckDisplay();
        EXPECT_EQ(check.usable, row.usable) << check.problem;
        EXPECT_EQ(check.platform, row.started);
        EXPECT_EQ(check.problem.find('\n'), std::string::npos) << "one line";
        for (const std::string& words : row.problem)
            EXPECT_NE(check.problem.find(words), std::string::npos) << words << " in: " << check.problem;
        if (row.usable) {
            EXPECT_EQ(check.problem, "");
        }
    }
    close(listening);
}

TEST(DisplayCheck, AProgramsOwnPlatformArgumentComesBeforeTheEnvironment) {
    qftest::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    qftest::ScopedEnv display("DISPLAY", FreeXDisplay());
    EXPECT_FALSE(qfui::CheckDisplay().usable);
    const qfui::DisplayCheck named = qfui::CheckDisplay("minimal");
    EXPECT_TRUE(named.usable);
    EXPECT_EQ(named.platform, "minimal");
}

// A server that takes the connection and says nothing (hung, or the far end
// of a forwarded display gone) costs the check its limit, then counts as one
// that cannot be reached. A second check while that connection still waits
// answers at once and makes no second one. The limit is real time: one case.
TEST(DisplayCheck, AnXServerThatNeverAnswersCostsTheLimitThenCannotBeReached) {
    using std::chrono::steady_clock;
    qftest::SilentXServer server;
    ASSERT_TRUE(server.ok());
    qftest::ScopedEnv platform("QT_QPA_PLATFORM", "");
    qftest::ScopedEnv display("DISPLAY", server.display());
    qftest::ScopedEnv wayland("WAYLAND_DISPLAY", "");
    qftest::ScopedEnv socketFd("WAYLAND_SOCKET", "");
    qftest::ScopedEnv session("XDG_SESSION_TYPE", "");
    const steady_clock::time_point start = steady_clock::now();
    const qfui::DisplayCheck first = qfui::CheckDisplay();
    const steady_clock::duration waited = steady_clock::now() - start;
    EXPECT_FALSE(first.usable);
    EXPECT_GE(waited, qfui::kDisplayAnswerLimit);
    // The check's own work is a thread and a connection; the rest is room for a busy machine.
    EXPECT_LT(waited, qfui::kDisplayAnswerLimit + std::chrono::seconds(30));
    EXPECT_EQ(first.problem.find('\n'), std::string::npos) << "one line";
    for (const std::string& words :
         {"X display \"" + server.display() + "\"", std::string("cannot be reached"), std::string("did not answer within 5 s")})
        EXPECT_NE(first.problem.find(words), std::string::npos) << words << " in: " << first.problem;
    const qfui::DisplayCheck again = qfui::CheckDisplay();
    EXPECT_FALSE(again.usable);
    EXPECT_EQ(again.problem, first.problem);
    EXPECT_EQ(server.TakeConnections(), 1) << "the second check waits on the first one's connection";
}

}  // namespace
