#include "display_answer_watch.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace qfui {
namespace {

constexpr auto kLookEvery = std::chrono::milliseconds(100);

std::set<ino_t> OpenSockets() {
  std::set<ino_t> sockets;
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return sockets;
  while (const dirent* entry = readdir(folder)) {
    struct stat about {};
    if (entry->d_name[0] != '.' && fstat(std::atoi(entry->d_name), &about) == 0 && S_ISSOCK(about.st_mode))
      sockets.insert(about.st_ino);
  }
  closedir(folder);
  return sockets;
}

// What the watched thread waits in: the system call and its arguments, how
// often it has gone to sleep so far, and the socket it waits on.
struct Waiting {
  std::string call;
  std::string sleeps;
  int fd = -1;
  ino_t socket = 0;
};

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string Sleeps(pid_t thread) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return line;
  return {};
}

// The one descriptor a wait of libxcb's is on: poll on one socket, or a read of it.
int WaitedOn(long call, const uint64_t* args) {
  bool poll = call == SYS_ppoll;
#ifdef SYS_poll
  poll = poll || call == SYS_poll;
#endif
  if (poll) {
    if (args[1] != 1) return -1;
    pollfd watched{};
    // The thread's own record, read without touching it: it may have woken since.
    iovec local{&watched, sizeof watched};
    iovec remote{reinterpret_cast<void*>(args[0]), sizeof watched};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != sizeof watched) return -1;
    return watched.fd;
  }
  if (call == SYS_read || call == SYS_recvfrom || call == SYS_recvmsg || call == SYS_connect)
    return static_cast<int>(args[0]);
  return -1;
}

std::optional<Waiting> Look(pid_t thread, const std::set<ino_t>& before) {
  Waiting waiting;
  waiting.call = FirstLine("/proc/self/task/" + std::to_string(thread) + "/syscall");
  std::istringstream fields(waiting.call);
  std::string number;
  if (!(fields >> number) || number == "running") return std::nullopt;
  const long call = std::strtol(number.c_str(), nullptr, 10);
  if (call < 0) return std::nullopt;
  uint64_t args[6] = {};
  for (uint64_t& arg : args) {
    std::string text;
    if (!(fields >> text)) return std::nullopt;
    arg = std::strtoull(text.c_str(), nullptr, 16);
  }
  waiting.fd = WaitedOn(call, args);
  struct stat about {};
  if (waiting.fd < 0 || fstat(waiting.fd, &about) != 0 || !S_ISSOCK(about.st_mode) || before.count(about.st_ino))
    return std::nullopt;
  waiting.socket = about.st_ino;
  waiting.sleeps = Sleeps(thread);
  if (waiting.sleeps.empty()) return std::nullopt;
  return waiting;
}

}  // namespace

DisplayAnswerWatch::DisplayAnswerWatch(std::chrono::steady_clock::duration limit)
    : limit_(limit), thread_(gettid()), before_(OpenSockets()) {
  try {
    watcher_ = std::thread([this] { Watch(); });
  } catch (const std::system_error&) {
    // No thread to spare: Qt's start goes without the limit, as it would anyway.
  }
}

DisplayAnswerWatch::~DisplayAnswerWatch() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  stop_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

bool DisplayAnswerWatch::GaveUp() {
  std::lock_guard guard(lock_);
  return gaveUp_;
}

// A wait counts as one while the thread stays in the same call on the same
// socket and never wakes: a display that answers wakes it at each reply.
void DisplayAnswerWatch::Watch() {
  std::optional<Waiting> since;
  auto from = std::chrono::steady_clock::now();
  std::unique_lock guard(lock_);
  while (!stop_.wait_for(guard, kLookEvery, [this] { return stopping_; })) {
    guard.unlock();
    std::optional<Waiting> now = Look(thread_, before_);
    const auto at = std::chrono::steady_clock::now();
    bool giveUp = false;
    if (!now) {
      since.reset();
    } else if (!since || since->call != now->call || since->sleeps != now->sleeps || since->socket != now->socket) {
      since = now;
      from = at;
    } else {
      giveUp = at - from >= limit_;
    }
    guard.lock();
    struct stat still {};
    if (giveUp && !stopping_ && fstat(now->fd, &still) == 0 && still.st_ino == now->socket) {
      // Qt's read then ends as on a connection the display closed.
      shutdown(now->fd, SHUT_RDWR);
      gaveUp_ = true;
      return;
    }
  }
}

}  // namespace qfui
