// The page thread's progress window: over the given owner or, without one,
// over the application's window, and on top when the client asks for it.
#include <gtest/gtest.h>

#include "../../src/platform/ui/include/qfui/progress_window.h"
#include "iop_progress_window.h"
#include "iop_scan_fake.h"

namespace ioptest {
namespace {

QfProgressWindowRequest lastRequest{};
int windowsMade = 0;

QfProgressWindow* MakeWindow(const QfProgressWindowRequest* request, QfProgressWindowCalls* calls) {
  // Keeps a copy of the request, so the test can look at it after the scan call has returned.
  lastRequest = *request;
  ++windowsMade;
  *calls = QfProgressWindowCalls{[](QfProgressWindow*, const char*) {}, [](QfProgressWindow*, const char*) {},
                                 [](QfProgressWindow*, int) {}, [](QfProgressWindow*) {}};
  // Any non-null address will do as the window: the calls handed out above ignore it.
  return reinterpret_cast<QfProgressWindow*>(&lastRequest);
}

class ProgressOwnerTest : public FakeScanTest {
protected:
  void SetUp() override {
    FakeScanTest::SetUp();
    // Answers every name with MakeWindow. It has to be in place before a scan creates its window,
    // and TearDown takes it out again so that later tests do not get it.
    IopSetProgressWindowLookup([](const char*) -> void* { return reinterpret_cast<void*>(&MakeWindow); });
    Set(IOP_CAP_INDICATORS, 1);
  }
  void TearDown() override {
    IopSetProgressWindowLookup(nullptr);
    FakeScanTest::TearDown();
  }
};

TEST_F(ProgressOwnerTest, WindowSitsOverItsOwnerOrTheApplicationAndOnTopWhenAsked) {
  // Made-up handles, used here only for comparison.
  const HWND application = reinterpret_cast<HWND>(0x2222);
  const HWND given = reinterpret_cast<HWND>(0x3333);
  ASSERT_EQ(iop_->EnableIop(application, 0), 0);
  struct Case {
    HWND owner;
    int32_t topmost;
    HWND expected;
  };
  // A given owner wins over the application's window, and the topmost flag does not affect which
  // one is chosen.
  for (const Case c : {Case{nullptr, 0, application}, Case{given, 1, given}, Case{nullptr, 1, application}}) {
    windowsMade = 0;
    iop_->m_topmostProgress = c.topmost;
    ASSERT_EQ(iop_->FinalScan(c.owner), 0);
    EXPECT_EQ(windowsMade, 1);
    EXPECT_EQ(lastRequest.owner, c.expected);
    EXPECT_EQ(lastRequest.topmost, c.topmost);
    // Ends the job, so the next round's FinalScan starts afresh and makes its own window.
    EXPECT_EQ(iop_->StopFinalScanThread(), 0);
  }
}

}  // namespace
}  // namespace ioptest
