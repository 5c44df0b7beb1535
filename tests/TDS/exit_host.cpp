// A TWAIN application that links nothing of the suite and calls exit(0) with
// the source still open, in the state it is told to reach:
//
//   exit_host <source manager .so> <foreign root or -> <state> [qt | thread]
//
// state: "4" (opened), "5ui" (enabled with the window), "6" (enabled without
// the window, a page ready), "7mem" (one strip of a memory transfer taken),
// "endxfer" (one native page taken and ended). "qt" makes a Qt application of
// the host's own first, so the window lives on the host's thread; without it
// the source runs its own. "thread" ends the process from a thread that never
// called the source, while the one that did waits. A second argument other
// than "-" names the root of the installed sources for the foreign manager.
//
// In the middle of a call: state "<call>-<mechanism>[-ui]", where call is
// "enable" (MSG_ENABLEDS without the window, which starts the scan),
// "imageinfo" (waiting for the first page) or "transfer" (the mechanism's
// own transfer waiting for the first page), mechanism "native", "memory" or
// "file" (written to $EXIT_HOST_FILE-<pid>.bmp), and "-ui" scans from the window's
// Scan button. Another thread calls exit(0) 300 ms after this one entered
// the call; this one then goes on as an application whose call failed
// (MSG_DISABLEDS, MSG_CLOSEDS, MSG_CLOSEDSM) and waits.
//
// While the window is being made: state "window-<mechanism>-<ms>", where
// this thread calls MSG_ENABLEDS with the window and another one calls
// exit(0) <ms> milliseconds later, while the source may still be making the
// window; this one waits whatever the call answered. "opening-<ms>" does
// the same from the start of opening the source (MSG_OPENDSM, MSG_OPENDS),
// "opends-<ms>" from MSG_OPENDS, once the manager has listed (and so
// loaded) the source. Without "qt", and with a display, the source starts
// its window thread during the open: a measure of the interval no handler at
// exit can cover, not a case of the tables.
//
// With a callback held: state "held" (MSG_ENABLEDS without the window) or
// "held-ui" (the window's Scan button), where the application's callback
// does not return from the notice that a page is ready; another thread then
// prints "exit at <ns>" (the steady clock) and calls exit(0).
//
// Forked: state "fork-<state>[-return]" with state 4, 5ui, 6 or 7mem reaches
// that state, or with "closed" shows the source's window (5ui) and then
// closes the window, the source and the manager; it prints "forked child <pid> of <pid>", and the child
// calls the source (and prints what it answered) and then calls exit(7), or
// with "-return" returns 7 from main. The parent prints how the child ended
// ("child ended with status <n>, <ms> ms after its exit", or "child did not
// end" when it outlives its limit and is killed), then scans the rest of the film (after
// "closed", the whole film with the source opened anew) and prints "parent
// scanned <n> pages".
//
// With a box or dialog of the window open: state "box-<kind>-<end>", with
// kind "error" (the window's Scan meets a failing command: its error box),
// "question" (the window's Scan asks for the film carrier, OK or Cancel),
// "details" (the Details... dialog) or "readerror" (the page thread's error
// box while this thread's native transfer waits for the page); the faults
// come from the caller (QF_SCANNER_FAULTS). Once the box is up it prints
// "box up: <class>" and "end at <ns>" (the steady clock), then ends by
// "disable" (MSG_DISABLEDS, printing "disabled answered <rc>", then
// MSG_CLOSEDS, MSG_CLOSEDSM and exit(0)), "thread" (another thread calls
// exit(0) while this one waits) or "main" (this thread calls exit(0)
// between its calls). "readerror" ends only from another thread.
//
// Prints "reached <state>" just before exit(0); any notice the source sends
// after that is printed as "notice after exit <message>". At its very end
// (after every handler at exit of the suite's and Qt's) it prints "message
// boxes after the end began: <n>", the platform layer's count of the boxes
// asked for once the process's end had begun (-1 when the layer is loaded
// but its count cannot be read; "none, the layer is not loaded" instead of
// a count when it is not), and "last handler at <ns>" on its output. Ends with 3 when the
// state cannot be reached.
#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "twain_host.h"

namespace {

using namespace twainhost;

std::atomic<bool> exiting{false};
// Set just before the call that another thread's exit is to meet.
std::atomic<bool> calling{false};
// The callback does not return from the notice of a page ready; held says it is in it.
std::atomic<bool> holdCallback{false};
std::atomic<bool> held{false};
// In the child of a fork.
std::atomic<bool> forkedChild{false};
// When the child of a fork called exit or returned from main, on the steady
// clock in nanoseconds (0 before): shared with the parent.
std::atomic<long long>* childExitAt = nullptr;

long long NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TW_UINT16 Callback(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF) {
  if (exiting) {
    std::fprintf(stderr, "notice after exit %u\n", unsigned(msg));
    std::fflush(stderr);
  }
  if (dg == DG_CONTROL && dat == DAT_NULL && msg == MSG_XFERREADY) {
    ready = true;
    if (holdCallback) {
      held = true;
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  return TWRC_SUCCESS;
}

// The last handler at exit to run: the platform layer's count of the boxes
// asked for once the end had begun.
void SayBoxesAfterTheEnd() {
  if (void* layer = dlopen("qfwin32.so", RTLD_LAZY | RTLD_NOLOAD)) {
    int boxes = -1;
    if (auto count = reinterpret_cast<int (*)()>(dlsym(layer, "QfMessageBoxesAfterEnd"))) boxes = count();
    dlclose(layer);
    std::fprintf(stderr, "message boxes after the end began: %d\n", boxes);
  } else {
    std::fprintf(stderr, "message boxes after the end began: none, the layer is not loaded\n");
  }
  std::fflush(stderr);
  const long long now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  std::printf("last handler at %lld\n", now);
  std::fflush(stdout);
}

[[noreturn]] void Fail(const char* what) {
  TW_STATUS status{};
  Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
  std::printf("failed: %s, condition %u\n", what, unsigned(status.ConditionCode));
  std::fflush(stdout);
  std::_Exit(3);
}

void Open() {
  TW_UINT16 condition = 0;
  if (!OpenSource(&condition, &Callback)) Fail("the source did not open");
}

// Pages of the lowest resolution by default; those of the highest keep a
// scanner in real time busy with the first page for over a second.
void Negotiate(TW_UINT16 mech, bool bigPages = false) {
  TW_FIX32 dpi{TW_INT16(bigPages ? 400 : 200), 0};
  TW_UINT32 item = 0;
  std::memcpy(&item, &dpi, 4);
  if (SetOne(ICAP_XFERMECH, TWTY_UINT16, mech) != TWRC_SUCCESS) Fail("ICAP_XFERMECH");
  if (SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW) != TWRC_SUCCESS) Fail("ICAP_PIXELTYPE");
  if (SetOne(ICAP_XRESOLUTION, TWTY_FIX32, item) != TWRC_SUCCESS ||
      SetOne(ICAP_YRESOLUTION, TWTY_FIX32, item) != TWRC_SUCCESS)
    Fail("the resolutions");
  if (SetOne(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF) != TWRC_SUCCESS) Fail("CAP_XFERCOUNT");
}

// Lets the window's thread (the host's own, or the source's) run a while.
void Linger(bool qt) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) {
    if (qt) QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void EnableWithoutWindow(bool qt) {
  TW_USERINTERFACE ui{0, 0, nullptr};
  if (Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) Fail("MSG_ENABLEDS");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    if (qt) QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!ready) Fail("no MSG_XFERREADY");
}

// Presses the window's Scan button on the window's thread.
void ScanFromTheWindow() {
  QCoreApplication* gui = QCoreApplication::instance();
  if (!gui) Fail("no window thread");
  bool pressed = false;
  QMetaObject::invokeMethod(
      gui,
      [&] {
        for (QWidget* widget : QApplication::allWidgets())
          if (auto* button = qobject_cast<QPushButton*>(widget))
            if (button->property("controlId").toInt() == 1091 && button->isVisible()) {
              button->click();
              pressed = true;
              return;
            }
      },
      Qt::BlockingQueuedConnection);
  if (!pressed) Fail("no Scan button");
}

void WaitUntilReady() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!ready) Fail("no MSG_XFERREADY");
}

struct InCall {
  std::string call, mechanism;
  bool ui = false;
  int exitAfterMs = 300;  // from the call's start to exit()
};

bool ParseInCall(const std::string& state, InCall* in) {
  const size_t dash = state.find('-');
  if (dash == std::string::npos) return false;
  in->call = state.substr(0, dash);
  std::string rest = state.substr(dash + 1);
  if (in->call == "opening" || in->call == "opends") {
    if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos) return false;
    in->exitAfterMs = std::atoi(rest.c_str());
    return true;
  }
  if (in->call == "window") {
    const size_t last = rest.rfind('-');
    if (last == std::string::npos || last + 1 == rest.size() ||
        rest.find_first_not_of("0123456789", last + 1) != std::string::npos)
      return false;
    in->exitAfterMs = std::atoi(rest.c_str() + last + 1);
    in->mechanism = rest.substr(0, last);
    return in->mechanism == "native" || in->mechanism == "memory" || in->mechanism == "file";
  }
  if (rest.size() > 3 && rest.compare(rest.size() - 3, 3, "-ui") == 0) {
    in->ui = true;
    rest.resize(rest.size() - 3);
  }
  in->mechanism = rest;
  const bool known = in->call == "enable" || in->call == "imageinfo" || in->call == "transfer";
  return known && (rest == "native" || rest == "memory" || rest == "file") && !(in->ui && in->call == "enable");
}

// Opens and negotiates, then makes the call that waits on the scanner,
// with calling set just before it. What the call answered goes to stderr.
void CallThatWaits(const std::string& state, const InCall& in) {
  if (in.call == "opening" || in.call == "opends") {
    std::printf("reached %s\n", state.c_str());
    std::fflush(stdout);
    const bool fromOpenDs = in.call == "opends";
    if (!fromOpenDs) calling = true;
    TW_UINT16 condition = 0;
    const bool opened = OpenSource(&condition, &Callback, fromOpenDs ? +[] { calling = true; } : nullptr);
    std::fprintf(stderr, "the open answered %d%s\n", opened ? 1 : 0, exiting ? " after exit began" : "");
    std::fflush(stderr);
    calling = true;  // the exit comes also when the open failed before MSG_OPENDS
    return;
  }
  Open();
  const TW_UINT16 mech = in.mechanism == "native" ? TWSX_NATIVE : in.mechanism == "memory" ? TWSX_MEMORY : TWSX_FILE;
  Negotiate(mech, true);
  if (mech == TWSX_FILE) {
    const char* file = std::getenv("EXIT_HOST_FILE");
    TW_SETUPFILEXFER setup{};
    // One file per host: several may run at once.
    std::snprintf(setup.FileName, sizeof setup.FileName, "%s-%d.bmp", file ? file : "exit_host", int(getpid()));
    setup.Format = TWFF_BMP;
    if (Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup) != TWRC_SUCCESS) Fail("DAT_SETUPFILEXFER");
  }
  TW_USERINTERFACE ui{TW_BOOL(in.ui ? 1 : 0), 0, nullptr};
  TW_UINT16 rc = TWRC_SUCCESS;
  if (in.call == "enable" || in.call == "window") {
    if (in.call == "window") ui.ShowUI = 1;
    std::printf("reached %s\n", state.c_str());
    std::fflush(stdout);
    calling = true;
    rc = Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
  } else {
    if (Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) Fail("MSG_ENABLEDS");
    if (in.ui) ScanFromTheWindow();
    WaitUntilReady();
    std::printf("reached %s\n", state.c_str());
    std::fflush(stdout);
    calling = true;
    if (in.call == "imageinfo") {
      TW_IMAGEINFO info{};
      rc = Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info);
    } else if (mech == TWSX_NATIVE) {
      TW_HANDLE image = nullptr;
      rc = Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image);
      std::free(image);
    } else if (mech == TWSX_MEMORY) {
      std::vector<unsigned char> buffer(1 << 20);
      TW_IMAGEMEMXFER strip{};
      strip.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, TW_UINT32(buffer.size()), buffer.data()};
      rc = Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
    } else {
      rc = Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
    }
  }
  std::fprintf(stderr, "the call answered %u%s\n", unsigned(rc), exiting ? " after exit began" : "");
  std::fflush(stderr);
}

// What an application whose call failed does next; every answer may be a failure.
void WindDown() {
  TW_USERINTERFACE ui{0, 0, nullptr};
  TW_PENDINGXFERS pending{};
  Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
  Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
  dsm(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr);
}

void Reach(const std::string& state, bool qt) {
  Open();
  if (state == "4") return;
  if (state == "5ui") {
    Negotiate(TWSX_NATIVE);
    TW_USERINTERFACE ui{1, 0, nullptr};
    if (Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) Fail("MSG_ENABLEDS with the window");
    Linger(qt);
    return;
  }
  if (state == "6") {
    Negotiate(TWSX_NATIVE);
    EnableWithoutWindow(qt);
    return;
  }
  if (state == "7mem") {
    Negotiate(TWSX_MEMORY);
    EnableWithoutWindow(qt);
    TW_SETUPMEMXFER setup{};
    if (Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != TWRC_SUCCESS) Fail("DAT_SETUPMEMXFER");
    std::vector<unsigned char> buffer(setup.MinBufSize);
    TW_IMAGEMEMXFER strip{};
    strip.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, setup.MinBufSize, buffer.data()};
    if (Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip) != TWRC_SUCCESS) Fail("the first strip");
    return;
  }
  if (state == "endxfer") {
    Negotiate(TWSX_NATIVE);
    EnableWithoutWindow(qt);
    TW_HANDLE image = nullptr;
    if (Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image) != TWRC_XFERDONE) Fail("the native transfer");
    std::free(image);
    TW_PENDINGXFERS pending{};
    if (Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS) Fail("MSG_ENDXFER");
    return;
  }
  Fail("unknown state");
}

// Clicks a button of the window on the window's thread without waiting for
// what the click starts (a box, a dialog).
void ClickOnTheWindow(int controlId) {
  QCoreApplication* gui = QCoreApplication::instance();
  if (!gui) Fail("no window thread");
  QMetaObject::invokeMethod(
      gui,
      [controlId] {
        for (QWidget* widget : QApplication::allWidgets())
          if (auto* button = qobject_cast<QAbstractButton*>(widget))
            if (button->property("controlId").toInt() == controlId && button->isVisible() && button->isEnabled()) {
              button->click();
              return;
            }
        std::printf("no button %d\n", controlId);
        std::fflush(stdout);
      },
      Qt::QueuedConnection);
}

// Waits until the window's thread shows a modal box or dialog; its class.
std::string WaitForTheBox() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string shown;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&shown] {
          if (QWidget* modal = QApplication::activeModalWidget())
            if (modal->isVisible()) shown = modal->metaObject()->className();
        },
        Qt::BlockingQueuedConnection);
    if (!shown.empty()) return shown;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Fail("no box");
}

void SayTheEnd(const std::string& box) {
  std::printf("box up: %s\nend at %lld\n", box.c_str(), NowNs());
  std::fflush(stdout);
}

bool EndWithABox(const std::string& state) {
  const size_t first = state.find('-', 4);
  if (state.rfind("box-", 0) != 0 || first == std::string::npos) return false;
  const std::string kind = state.substr(4, first - 4), end = state.substr(first + 1);
  const bool known = kind == "error" || kind == "question" || kind == "details" || kind == "readerror";
  if (!known || !(end == "disable" || end == "thread" || end == "main") || (kind == "readerror" && end != "thread"))
    return false;
  Open();
  Negotiate(TWSX_NATIVE);
  TW_USERINTERFACE ui{1, 0, nullptr};
  if (Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) Fail("MSG_ENABLEDS with the window");
  std::printf("reached %s\n", state.c_str());
  std::fflush(stdout);
  if (kind == "readerror") {
    ScanFromTheWindow();
    WaitUntilReady();
    std::thread([] {
      SayTheEnd(WaitForTheBox());
      exiting = true;
      std::exit(0);
    }).detach();
    TW_HANDLE image = nullptr;
    const TW_UINT16 rc = Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image);
    std::free(image);
    std::fprintf(stderr, "the call answered %u%s\n", unsigned(rc), exiting ? " after exit began" : "");
    std::fflush(stderr);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  ClickOnTheWindow(kind == "details" ? 1182 : 1091);
  SayTheEnd(WaitForTheBox());
  if (end == "thread") {
    exiting = true;
    std::thread([] { std::exit(0); }).detach();
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (end == "disable") {
    ui = TW_USERINTERFACE{0, 0, nullptr};
    const TW_UINT16 rc = Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    std::printf("disabled answered %u\n", unsigned(rc));
    std::fflush(stdout);
    if (dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source) != TWRC_SUCCESS) Fail("MSG_CLOSEDS");
    if (dsm(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr) != TWRC_SUCCESS) Fail("MSG_CLOSEDSM");
  }
  exiting = true;
  std::exit(0);
}

// Ends the process from another thread once the callback is held.
void ExitOnceHeld() {
  std::thread([] {
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    exiting = true;
    const long long now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    std::printf("exit at %lld\n", now);
    std::fflush(stdout);
    std::exit(0);
  }).detach();
}

void HoldTheCallback(const std::string& state) {
  Open();
  Negotiate(TWSX_NATIVE);
  holdCallback = true;
  ExitOnceHeld();
  std::printf("reached %s\n", state.c_str());
  std::fflush(stdout);
  TW_USERINTERFACE ui{TW_BOOL(state == "held-ui" ? 1 : 0), 0, nullptr};
  if (Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) Fail("MSG_ENABLEDS");
  if (state == "held-ui") ScanFromTheWindow();
}

// Transfers the pages that are ready, and those after them, by the
// mechanism negotiated; the number of pages finished.
int TransferTheRest(TW_UINT16 mech) {
  int pages = 0;
  for (TW_UINT16 left = 1; left != 0 && pages < 100;) {
    TW_UINT16 rc = TWRC_FAILURE;
    if (mech == TWSX_NATIVE) {
      TW_HANDLE image = nullptr;
      rc = Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image);
      std::free(image);
    } else {
      // Larger than any strip: the size cannot be asked for in the middle of a page.
      std::vector<unsigned char> buffer(1 << 20);
      do {
        TW_IMAGEMEMXFER strip{};
        strip.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, TW_UINT32(buffer.size()), buffer.data()};
        rc = Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
      } while (rc == TWRC_SUCCESS);
    }
    if (rc != TWRC_XFERDONE) Fail("a transfer after the child ended");
    ++pages;
    TW_PENDINGXFERS pending{};
    if (Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS) Fail("MSG_ENDXFER");
    left = pending.Count;
  }
  return pages;
}

// The child of a fork made in the given state calls the source, then exit(7).
// The child of a fork calls the source: 7 is the status it ends with, by
// exit(7) here or, with returnFromMain, by main's return.
int ChildOfTheFork(bool returnFromMain) {
  forkedChild = true;
  TW_PENDINGXFERS pending{};
  const TW_UINT16 rc = Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
  std::fprintf(stderr, "child's call answered %u, condition %u\n", unsigned(rc), unsigned(Condition()));
  std::fflush(stderr);
  childExitAt->store(NowNs());
  if (!returnFromMain) std::exit(7);
  return 7;
}

// The source's window shown (with a display) and closed, then the source and
// the manager closed.
void OpenAndClose() {
  Reach("5ui", false);
  TW_USERINTERFACE ui{0, 0, nullptr};
  if (Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui) != TWRC_SUCCESS) Fail("MSG_DISABLEDS");
  if (dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source) != TWRC_SUCCESS) Fail("MSG_CLOSEDS");
  if (dsm(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr) != TWRC_SUCCESS) Fail("MSG_CLOSEDSM");
}

// What the child's end is given, from its exit to its status: it is asked to
// end within a second. Beside 16 busy loops and other work (a load of about
// 50 on 8 cores, sanitizers on) the slowest of 33 ends took 1.4 s, most
// under 0.5 s; the limit leaves room above that and stays well below the
// end's own limit (10 s) that a wait on the parent's calls would run into.
constexpr auto kChildEndLimit = std::chrono::seconds(3);
// What the child's call before it is given: it fails at once; the limit only
// tells a hang from a slow fork of a large process on a busy machine.
constexpr auto kChildCallLimit = std::chrono::seconds(30);

// Forks in the state given; the child's status when this is the child.
std::optional<int> Fork(const std::string& state, bool qt) {
  std::string inParent = state.substr(std::strlen("fork-"));
  const bool returnFromMain = inParent.size() > 7 && inParent.compare(inParent.size() - 7, 7, "-return") == 0;
  if (returnFromMain) inParent.resize(inParent.size() - 7);
  if (inParent == "closed")
    OpenAndClose();
  else
    Reach(inParent, qt);
  std::printf("reached %s\n", state.c_str());
  std::fflush(stdout);
  void* shared = mmap(nullptr, sizeof(std::atomic<long long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) Fail("mmap");
  childExitAt = new (shared) std::atomic<long long>(0);
  const auto forked = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) Fail("fork");
  if (child == 0) return ChildOfTheFork(returnFromMain);
  std::printf("forked child %d of %d\n", int(child), int(getpid()));
  std::fflush(stdout);
  // The child's own end is quick; one that waits on its parent's session never ends.
  int status = 0;
  pid_t done = 0;
  long long exitAt = 0;
  while ((done = waitpid(child, &status, WNOHANG)) == 0) {
    const auto now = std::chrono::steady_clock::now();
    exitAt = childExitAt->load();
    if (exitAt != 0 ? NowNs() - exitAt > std::chrono::nanoseconds(kChildEndLimit).count()
                    : now - forked > kChildCallLimit)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const long long endedAt = NowNs();
  exitAt = childExitAt->load();
  if (done == child) {
    if (WIFEXITED(status))
      std::printf("child ended with status %d, %lld ms after its exit\n", WEXITSTATUS(status),
                  (endedAt - exitAt) / 1000000);
    else
      std::printf("child ended with signal %d\n", WTERMSIG(status));
  } else {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    std::printf("child did not end\n");
  }
  std::fflush(stdout);
  int pages = 0;
  if (inParent == "closed") {
    Open();
    pages = ScanWithoutWindow(true);
  } else if (inParent == "4") {
    pages = ScanWithoutWindow(true);
  } else if (inParent == "5ui") {
    ScanFromTheWindow();
    WaitUntilReady();
    pages = TransferTheRest(TWSX_NATIVE);
  } else {
    pages = TransferTheRest(inParent == "7mem" ? TWSX_MEMORY : TWSX_NATIVE);
  }
  std::printf("parent scanned %d pages\n", pages);
  std::fflush(stdout);
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  std::atexit(&SayBoxesAfterTheEnd);
  const bool qt = argc > 4 && std::strcmp(argv[4], "qt") == 0;
  const bool fromThread = argc > 4 && std::strcmp(argv[4], "thread") == 0;
  if (!LoadManager(argv[1], argv[2], "Exiting host")) return 3;

  static int qtArgc = 1;
  static char name[] = "exit_host";
  static char* qtArgv[] = {name, nullptr};
  // Never destroyed: an application that calls exit() leaves its own on the stack of main.
  if (qt) new QApplication(qtArgc, qtArgv);

  const std::string state = argv[3];
  if (state == "held" || state == "held-ui") {
    HoldTheCallback(state);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (state.rfind("fork-", 0) == 0) return Fork(state, qt).value_or(0);
  if (state.rfind("box-", 0) == 0 && !EndWithABox(state)) Fail("unknown state");

  if (InCall in; ParseInCall(argv[3], &in)) {
    // Another thread ends the process while this one is inside the call.
    std::thread([after = in.exitAfterMs] {
      while (!calling) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(after));
      exiting = true;
      std::exit(0);
    }).detach();
    CallThatWaits(argv[3], in);
    // With the window the application goes on with it until the exit comes.
    if (in.call != "window" && in.call != "opening" && in.call != "opends") WindDown();
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }

  Reach(argv[3], qt);
  std::printf("reached %s\n", argv[3]);
  std::fflush(stdout);
  exiting = true;
  if (fromThread) {
    // Another thread of the application ends the process; this one waits.
    std::thread([] { std::exit(0); }).detach();
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::exit(0);
}

// A forked child has its parent's memory without the parent's other threads,
// whose stacks held what they use: the leak check would call that lost.
extern "C" __attribute__((visibility("default"), used)) int __lsan_is_turned_off() { return forkedChild ? 1 : 0; }
