// Trying the displays before Qt is asked to use one.
#include "qfui/display.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QLibraryInfo>
#include <QString>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "never_destroyed.h"

namespace qfui {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

struct Reach {
  bool ok = false;
  std::string problem;
  // The connection that reached the display, when the display needs one held.
  std::shared_ptr<void> held;
};

Reach Reached(std::shared_ptr<void> held = {}) {
  Reach reach;
  reach.ok = true;
  reach.held = std::move(held);
  return reach;
}

Reach Failed(std::string problem) {
  Reach reach;
  reach.problem = std::move(problem);
  return reach;
}

DisplayCheck Usable(std::string platform, std::shared_ptr<void> held) {
  DisplayCheck check;
  check.usable = true;
  check.platform = std::move(platform);
  check.held = std::move(held);
  return check;
}

DisplayCheck Unusable(std::string problem) {
  DisplayCheck check;
  check.problem = std::move(problem);
  return check;
}

std::string XcbReason(int error) {
  switch (error) {
    case XCB_CONN_ERROR: return "no X server answers there, or it refused the connection";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "the server lacks an extension the connection needs";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "not enough memory for the connection";
    case XCB_CONN_CLOSED_PARSE_ERR: return "the name is not a display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "the server has no such screen";
    default: return "the connection failed (xcb error " + std::to_string(error) + ")";
  }
}

// One connection attempt to an X server, made on a thread of its own: libxcb
// waits for the server's first answer without a limit, and a server that
// takes the connection and never answers (hung, or the far end of a
// forwarded display gone) would hold the check for good. A check that gives
// up leaves the thread, which ends when the server answers or goes (the
// suite's modules stay mapped, so its code stays too). Guarded by lock.
struct XAttempt {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  // Set by a check that gave up: the thread closes what it gets.
  bool abandoned = false;
  int error = 0;
  xcb_connection_t* connection = nullptr;
};

// The attempt left waiting by a check that gave up, and its display: a later
// check of the same display while it still waits answers at once, so a host
// that asks again does not gather threads. Guarded by its lock.
struct XAttemptLeft {
  std::mutex lock;
  std::string display;
  std::shared_ptr<XAttempt> attempt;
};

// Never destroyed: a host's thread may still check while the process exits.
XAttemptLeft& AttemptLeft() {
  static XAttemptLeft& left = NeverDestroyed<XAttemptLeft>();
  return left;
}

// A connection to the X server, or null with the error of the attempt.
xcb_connection_t* ConnectX(const std::string& name, int* error) {
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(name.c_str(), &screen);
  *error = xcb_connection_has_error(connection);
  if (*error == 0) return connection;
  xcb_disconnect(connection);
  return nullptr;
}

// Holds a connection that reached the server until the last copy goes: an X
// server resets when its last client leaves, and refuses the connections
// that come while it does, so the check's connection stays until Qt has its
// own.
std::shared_ptr<void> Held(xcb_connection_t* connection) {
  return std::shared_ptr<void>(connection, [](void* held) { xcb_disconnect(static_cast<xcb_connection_t*>(held)); });
}

Reach ReachX() {
  const std::string name = Env("DISPLAY");
  if (name.empty()) return Failed("DISPLAY is not set");
  const std::string what = "the X display \"" + name + "\" cannot be reached: ";
  const std::string silent = what + "it did not answer within " +
                             std::to_string(kDisplayAnswerLimit.count()) + " s";
  XAttemptLeft& left = AttemptLeft();
  std::shared_ptr<XAttempt> attempt;
  {
    std::lock_guard guard(left.lock);
    if (left.attempt && left.display == name) {
      std::lock_guard waiting(left.attempt->lock);
      if (!left.attempt->finished) return Failed(silent);
    }
    left.attempt.reset();
  }
  int error = 0;
  xcb_connection_t* connection = nullptr;
  try {
    attempt = std::make_shared<XAttempt>();
    std::thread([attempt, name] {
      int result = 0;
      xcb_connection_t* made = ConnectX(name, &result);
      {
        std::lock_guard guard(attempt->lock);
        attempt->error = result;
        attempt->finished = true;
        if (!attempt->abandoned) {
          attempt->connection = std::exchange(made, nullptr);
        }
      }
      attempt->done.notify_all();
      if (made) xcb_disconnect(made);
    }).detach();
    std::unique_lock guard(attempt->lock);
    if (!attempt->done.wait_for(guard, kDisplayAnswerLimit, [&attempt] { return attempt->finished; })) {
      attempt->abandoned = true;
      guard.unlock();
      std::lock_guard leaving(left.lock);
      left.display = name;
      left.attempt = attempt;
      return Failed(silent);
    }
    error = attempt->error;
    connection = std::exchange(attempt->connection, nullptr);
  } catch (const std::system_error&) {
    // No thread to spare: the connection is tried here, without the limit.
    connection = ConnectX(name, &error);
  }
  if (connection) return Reached(Held(connection));
  return Failed(what + XcbReason(error));
}

// A plain connection to the compositor's socket, as its client library makes
// one: WAYLAND_DISPLAY (default "wayland-0") inside XDG_RUNTIME_DIR, or the
// absolute path it names.
Reach ReachWayland() {
  // A connection handed down by the parent is used up by trying it; Qt takes it.
  if (!Env("WAYLAND_SOCKET").empty()) return Reached();
  std::string name = Env("WAYLAND_DISPLAY");
  if (name.empty()) name = "wayland-0";
  const std::string what = "the Wayland display \"" + name + "\" cannot be reached: ";
  std::string path = name;
  if (name[0] != '/') {
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    if (runtime.empty()) return Failed(what + "XDG_RUNTIME_DIR is not set");
    path = runtime + "/" + name;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return Failed(what + "the path of its socket is too long");
  path.copy(address.sun_path, path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Failed(what + std::error_code(errno, std::generic_category()).message());
  const int connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  close(fd);
  // A compositor too busy to take the connection at once is still there.
  if (connected == 0 || error == EAGAIN || error == EINPROGRESS) return Reached();
  return Failed(what + std::error_code(error, std::generic_category()).message());
}

// Whether this Qt can speak Wayland at all: its platform plugin is not part
// of every installation.
bool QtHasWaylandPlugin() {
  std::vector<QString> folders{QLibraryInfo::path(QLibraryInfo::PluginsPath)};
  for (const QString& folder : QString::fromLocal8Bit(Env("QT_PLUGIN_PATH")).split(':', Qt::SkipEmptyParts))
    folders.push_back(folder);
  for (const QString& folder : folders)
    if (!QDir(folder + "/platforms").entryList({"libqwayland*"}, QDir::Files).isEmpty()) return true;
  return false;
}

Reach ReachWaylandForQt() {
  Reach reach = ReachWayland();
  if (reach.ok && !QtHasWaylandPlugin()) {
    std::string name = Env("WAYLAND_DISPLAY");
    return Failed("the Wayland display \"" + (name.empty() ? std::string("wayland-0") : name) +
                       "\" answers, but this Qt has no Wayland platform plugin");
  }
  return reach;
}

std::string Joined(const std::vector<std::string>& problems) {
  std::string line;
  for (const std::string& problem : problems) line += (line.empty() ? "" : "; ") + problem;
  return line;
}

}  // namespace

DisplayCheck CheckDisplay(const std::string& named) {
  const std::string platforms = named.empty() ? Env("QT_QPA_PLATFORM") : named;
  std::vector<std::string> problems;
  if (!platforms.empty()) {
    // Qt takes the first of the list it can start.
    size_t from = 0;
    while (from <= platforms.size()) {
      size_t end = platforms.find(';', from);
      if (end == std::string::npos) end = platforms.size();
      const std::string candidate = platforms.substr(from, end - from);
      from = end + 1;
      if (candidate.empty()) continue;
      const std::string base = candidate.substr(0, candidate.find(':'));
      Reach reach;
      if (base == "xcb")
        reach = ReachX();
      else if (base.rfind("wayland", 0) == 0)
        reach = ReachWaylandForQt();
      else
        reach.ok = true;  // offscreen, minimal, a frame buffer: nothing here to try
      if (reach.ok) return Usable(candidate, reach.held);
      problems.push_back(reach.problem);
    }
    return Unusable(Joined(problems));
  }
  const bool waylandSession = Env("XDG_SESSION_TYPE") == "wayland";
  const bool wayland = waylandSession || !Env("WAYLAND_DISPLAY").empty() || !Env("WAYLAND_SOCKET").empty();
  if (Env("DISPLAY").empty() && !wayland) return Unusable("this session has no display");
  struct Candidate {
    const char* platform;
    Reach (*reach)();
  };
  std::vector<Candidate> order{{"xcb", &ReachX}};
  if (wayland) order.insert(waylandSession ? order.begin() : order.end(), Candidate{"wayland", &ReachWaylandForQt});
  for (const Candidate& candidate : order) {
    const Reach reach = candidate.reach();
    if (reach.ok) return Usable(candidate.platform, reach.held);
    problems.push_back(reach.problem);
  }
  return Unusable(Joined(problems));
}

}  // namespace qfui
