// The manager's progress window is the Qt window layer's when the process
// offers its entry and it answers a window, else the headless recorder.
#include <dlfcn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../src/platform/ui/include/qfui/progress_window.h"
#include "iop_progress_window.h"
#include "temp_folder.h"
#include "unusual_files.h"

namespace {

// A stand-in for the Qt layer's entry: records the request and every call.
struct FakeLayer {
  static FakeLayer* current;
  bool answerWindow = true;
  QfProgressWindowRequest request{};
  std::string title, pageText, cancelText;
  std::vector<std::string> calls;
  int closes = 0;

  static QfProgressWindow* Create(const QfProgressWindowRequest* r, QfProgressWindowCalls* out) {
    FakeLayer& f = *current;
    f.request = *r;
    f.title = r->title;
    f.pageText = r->pageText;
    f.cancelText = r->cancelText;
    if (!f.answerWindow) return nullptr;
    *out = QfProgressWindowCalls{
        [](QfProgressWindow*, const char* text) { current->calls.push_back(std::string("label ") + text); },
        [](QfProgressWindow*, const char* text) { current->calls.push_back(std::string("title ") + text); },
        [](QfProgressWindow*, int position) { current->calls.push_back("position " + std::to_string(position)); },
        [](QfProgressWindow*) { ++current->closes; }};
    return reinterpret_cast<QfProgressWindow*>(&f);
  }
};
FakeLayer* FakeLayer::current = nullptr;

class ProgressWindowLookup : public ::testing::Test {
protected:
  void SetUp() override {
    FakeLayer::current = &layer;
    IopSetProgressWindowLookup([this](const char* name) -> void* {
      asked.push_back(name);
      return offerEntry ? reinterpret_cast<void*>(&FakeLayer::Create) : nullptr;
    });
  }
  void TearDown() override {
    IopSetProgressWindowLookup(nullptr);
    FakeLayer::current = nullptr;
  }

  FakeLayer layer;
  bool offerEntry = true;
  std::vector<std::string> asked;
};

TEST_F(ProgressWindowLookup, TheLayersWindowWhenItsEntryAnswersOne) {
  int cancels = 0;
  const HWND owner = reinterpret_cast<HWND>(0x1234);
  auto window = IopCreateProgressWindow(owner, [&] { ++cancels; }, true);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(dynamic_cast<IopRecordingProgressWindow*>(window.get()), nullptr);
  EXPECT_EQ(asked, std::vector<std::string>{QF_PROGRESS_WINDOW_ENTRY});
  EXPECT_EQ(std::string(QF_PROGRESS_WINDOW_ENTRY), "QfCreateProgressWindow");
  EXPECT_EQ(layer.request.owner, owner);
  EXPECT_EQ(layer.request.topmost, 1);
  EXPECT_EQ(layer.title, "Now Scanning...");
  EXPECT_EQ(layer.pageText, "Page");
  EXPECT_EQ(layer.cancelText, "Cancel");

  window->SetTitle("Waiting...");
  window->SetPageLabel(3);
  window->SetPosition(60);
  EXPECT_EQ(layer.calls, (std::vector<std::string>{"title Waiting...", "label Page : 3 ", "position 60"}));

  // The layer's Cancel reaches the manager's handler.
  layer.request.onCancel(layer.request.context);
  EXPECT_EQ(cancels, 1);

  window->Close();
  window->SetPosition(100);
  window.reset();
  EXPECT_EQ(layer.closes, 1) << "closed once, and nothing reaches a closed window";
  EXPECT_EQ(layer.calls.size(), 3u);
}

// A window dropped without Close is closed, so its Cancel cannot reach a
// handler that is gone.
TEST_F(ProgressWindowLookup, DroppingTheWindowClosesIt) {
  IopCreateProgressWindow(nullptr, [] {}).reset();
  EXPECT_EQ(layer.closes, 1);
  EXPECT_EQ(layer.request.topmost, 0);
}

TEST_F(ProgressWindowLookup, HeadlessWithoutTheEntryOrItsWindow) {
  struct Case {
    bool offerEntry;
    bool answerWindow;
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    offerEntry = c.offerEntry;
    layer.answerWindow = c.answerWindow;
    int cancels = 0;
    auto window = IopCreateProgressWindow(nullptr, [&] { ++cancels; });
    auto* headless = dynamic_cast<IopRecordingProgressWindow*>(window.get());
    ASSERT_NE(headless, nullptr) << c.offerEntry;
    headless->SetPageLabel(1);
    headless->PressCancel();
    EXPECT_EQ(headless->Labels(), std::vector<std::string>{"Page : 1 "});
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(layer.closes, 0);
  }
}

// A factory set by the caller comes before the layer.
TEST_F(ProgressWindowLookup, ASetFactoryComesFirst) {
  IopSetProgressWindowFactory([](HWND, std::function<void()> onCancel) -> std::unique_ptr<IopProgressWindow> {
    return std::make_unique<IopRecordingProgressWindow>(std::move(onCancel));
  });
  auto window = IopCreateProgressWindow(nullptr, [] {});
  IopSetProgressWindowFactory(nullptr);
  EXPECT_NE(dynamic_cast<IopRecordingProgressWindow*>(window.get()), nullptr);
  EXPECT_TRUE(asked.empty());
}

// Outside a Qt process nothing offers the entry.
TEST(ProgressWindowDefault, HeadlessInAProcessWithoutTheLayer) {
  auto window = IopCreateProgressWindow(nullptr, [] {});
  EXPECT_NE(dynamic_cast<IopRecordingProgressWindow*>(window.get()), nullptr);
}

// The user interface of a data source inside a host program loads the layer
// privately; the manager still finds its window there. Without a running
// QApplication the layer answers none, and the window is headless.
TEST(ProgressWindowDefault, FindsTheLayerLoadedPrivately) {
  const char* windows = std::getenv("QF_WINDOWS_DIR");
  const std::string path = std::string(windows ? windows : QF_STAGE_DIR) + "/qfui.so";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "the window layer is not built";
  void* layer = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(layer, nullptr) << dlerror();
  void* entry = dlsym(layer, QF_PROGRESS_WINDOW_ENTRY);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(IopFindInProcess(QF_PROGRESS_WINDOW_ENTRY), entry);
  auto window = IopCreateProgressWindow(nullptr, [] {});
  EXPECT_NE(dynamic_cast<IopRecordingProgressWindow*>(window.get()), nullptr);
  dlclose(layer);
}

// Looking for the layer when it is not loaded opens no file: a FIFO under
// its name where the loader would search (here the program's library path)
// neither stops the window's creation nor is read. The case runs itself
// again as a new program with that library path.
TEST(ProgressWindowDefault, LooksForTheLayerWithoutOpeningAFile) {
  if (std::getenv("QF_IOP_LAYER_FIFO_RUN")) {
    auto window = IopCreateProgressWindow(nullptr, [] {});
    EXPECT_NE(dynamic_cast<IopRecordingProgressWindow*>(window.get()), nullptr);
    return;
  }
  qftest::TempFolder folder;
  ASSERT_TRUE(qftest::MakeUnusualFile(folder.path() + "/qfui.so", qftest::UnusualFile::Fifo, ""));
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "QF_IOP_LAYER_FIFO_RUN=1 LD_LIBRARY_PATH='" + folder.path() +
                              "' timeout -s KILL 30 '" + self +
                              "' --gtest_filter=ProgressWindowDefault.LooksForTheLayerWithoutOpeningAFile"
                              " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "137: killed, still waiting on the FIFO";
}

}  // namespace
