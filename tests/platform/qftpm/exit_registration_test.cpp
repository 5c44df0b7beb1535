// The handler at exit that ends the source, as an application's calls
// register it: again after a call that may have made something new, never
// once per event, strip, page or thread; and again when a thread that
// called the source ends the process.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "fake_manager.h"
#include "test_app.h"
#include "win32/process_end.h"
#include "win32/window.h"

namespace tpmtest {
namespace {

constexpr uint32_t kW = FakeManager::kWidth;
constexpr uint32_t kH = FakeManager::kLines;

// The registrations counted by the protocol manager the source loaded, not
// by the copy of its core linked into this suite.
int Registrations() {
  void* module = dlopen(QF_INSTALL_STAGE "/qftpm.so", RTLD_NOW | RTLD_NOLOAD);
  if (!module) return -1;
  auto count = reinterpret_cast<int (*)()>(dlsym(module, "tpmEndAtExitRegistrations"));
  const int registrations = count ? count() : -1;
  dlclose(module);
  return registrations;
}

class HandlersAtExit : public ::testing::Test {
protected:
  void SetUp() override {
    FakeManager::FilmFrames() = kFrames;
    FakeManager::AbortBefore() = -1;
    FakeManager::AbortOutOfPaper() = 0;
    FakeManager::EmptyPage() = -1;
    ASSERT_EQ(app_.OpenSource(), TWRC_SUCCESS);
  }

  // What an application's loop does with every message it gets.
  void HandEvents(int count) {
    for (int i = 0; i < count; ++i) {
      MSG msg{};
      msg.hwnd = app_.window();
      msg.message = WM_USER + 1;
      TW_EVENT event{&msg, MSG_NULL};
      const TW_UINT16 rc = app_.Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
      ASSERT_TRUE(rc == TWRC_NOTDSEVENT || rc == TWRC_DSEVENT) << rc;
    }
  }

  // One film, every page by native or memory transfer in strips of five
  // rows, with events handed to the source between the calls as a loop does.
  void ScanFilm(TW_UINT16 mech) {
    ASSERT_EQ(app_.SetOne(ICAP_XFERMECH, TWTY_UINT16, mech), TWRC_SUCCESS);
    ASSERT_EQ(app_.SetOne(CAP_XFERCOUNT, TWTY_INT16, static_cast<uint32_t>(-1)), TWRC_SUCCESS);
    ASSERT_EQ(app_.Enable(false), TWRC_SUCCESS);
    ASSERT_EQ(app_.WaitNotice(), MSG_XFERREADY);
    TW_UINT16 left = 1;
    for (int page = 0; left != 0; ++page) {
      ASSERT_LT(page, kFrames);
      TW_IMAGEINFO info{};
      ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
      if (mech == TWSX_NATIVE) {
        TW_HANDLE image = nullptr;
        ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE);
        std::free(image);
      } else {
        const size_t bytes = (kW + 7) / 8 * 5;
        std::vector<uint8_t> buffer(bytes);
        TW_UINT16 rc = TWRC_SUCCESS;
        for (uint32_t strips = 0; rc == TWRC_SUCCESS; ++strips) {
          ASSERT_LE(strips, kH);
          TW_IMAGEMEMXFER strip{};
          strip.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(bytes), buffer.data()};
          rc = app_.Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
          ASSERT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) << rc;
          ASSERT_NO_FATAL_FAILURE(HandEvents(2));
        }
      }
      TW_PENDINGXFERS pending{};
      ASSERT_EQ(app_.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
      left = pending.Count;
      ASSERT_NO_FATAL_FAILURE(HandEvents(5));
    }
    ASSERT_EQ(app_.Disable(), TWRC_SUCCESS);
  }

  static constexpr int kFrames = 12;
  TestApp app_;
};

// An application that hands every message of its loop to MSG_PROCESSEVENT
// and scans film after film: once each kind of call has been made, the
// calls after it register nothing, however many there are.
TEST_F(HandlersAtExit, StayAsManyHoweverManyEventsAndPagesCome) {
  ASSERT_NE(Registrations(), -1) << "the protocol manager's count cannot be read";
  // Every kind of call once, the first of its kind.
  ASSERT_NO_FATAL_FAILURE(ScanFilm(TWSX_NATIVE));
  ASSERT_NO_FATAL_FAILURE(ScanFilm(TWSX_MEMORY));
  ASSERT_NO_FATAL_FAILURE(HandEvents(10));
  const int before = Registrations();
  ASSERT_GT(before, 0);
  // Then the same again: thousands of events, dozens of pages, hundreds of strips.
  ASSERT_NO_FATAL_FAILURE(HandEvents(5000));
  for (int film = 0; film < 3; ++film) {
    ASSERT_NO_FATAL_FAILURE(ScanFilm(TWSX_NATIVE));
    ASSERT_NO_FATAL_FAILURE(ScanFilm(TWSX_MEMORY));
  }
  EXPECT_EQ(Registrations() - before, 0);
}

// A host that opened the source once and runs short threads, each making
// one call: the threads' ends register nothing, only the first call of its
// kind may.
TEST_F(HandlersAtExit, StayAsManyHoweverManyThreadsCallAndEnd) {
  ASSERT_NE(Registrations(), -1) << "the protocol manager's count cannot be read";
  auto statusCall = [this] {
    TW_STATUS status{};
    EXPECT_EQ(app_.Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
  };
  std::thread(statusCall).join();
  const int before = Registrations();
  constexpr int kThreads = 1000;
  for (int i = 0; i < kThreads; ++i) std::thread(statusCall).join();
  // A few at most, for what else the process may do meanwhile; never one a thread.
  EXPECT_LE(Registrations() - before, 3) << "after " << kThreads << " threads";
}

// The application registers a handler of its own after its last call, then
// a thread that called the source ends the process: the source ends before
// that handler runs. Each case runs in a process of its own, which opens the
// source itself.
using HandlersAtExitDeathTest = HandlersAtExit;

// Ends the process with 0 when the source's end has begun before it ran.
void ApplicationsHandler() { std::_Exit(QfProcessEnding() ? 0 : 3); }

void CallThenExit(TestApp& app) {
  TW_STATUS status{};
  app.Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
  std::atexit(&ApplicationsHandler);
  std::exit(1);
}

TEST_F(HandlersAtExitDeathTest, TheSourceEndsBeforeTheApplicationsLaterHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // On the thread that opened the source, other threads having called it and ended.
  EXPECT_EXIT(
      {
        for (int i = 0; i < 3; ++i) std::thread([this] { app_.Condition(); }).join();
        CallThenExit(app_);
      },
      ::testing::ExitedWithCode(0), "");
  // On another thread, while the one that opened the source waits.
  EXPECT_EXIT(
      {
        std::thread([this] { CallThenExit(app_); }).detach();
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tpmtest
