// The progress window's factory, the Qt window reached by name and the
// headless form.
#include "iop_progress_window.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../platform/ui/include/qfui/progress_window.h"
#include "iop_messages.h"
#include "never_destroyed.h"

namespace {

std::mutex factoryMutex;
IopProgressWindowFactory& Factory() {
  static IopProgressWindowFactory& factory = NeverDestroyed<IopProgressWindowFactory>();
  return factory;
}
IopSymbolLookup& Lookup() {
  static IopSymbolLookup& lookup = NeverDestroyed<IopSymbolLookup>();
  return lookup;
}

// The Qt window behind the interface. Close (or destruction) ends its calls
// and any Cancel from it.
class IopQtProgressWindow : public IopProgressWindow {
public:
  explicit IopQtProgressWindow(std::function<void()> onCancel) : onCancel_(std::move(onCancel)) {}
  ~IopQtProgressWindow() override { Close(); }

  bool Open(QfCreateProgressWindowEntry create, HWND owner, bool topmost) {
    QfProgressWindowRequest request{owner,   IopLoadString(2), IopLoadString(4), IopLoadString(1),
                                    topmost, &OnCancel,        this};
    window_ = create(&request, &calls_);
    return window_ && calls_.setPageLabel && calls_.setTitle && calls_.setPosition && calls_.close;
  }

  void SetPageLabel(int page) override {
    const std::string text = IopPageLabelText(page);
    std::lock_guard<std::mutex> lock(mutex_);
    if (window_) calls_.setPageLabel(window_, text.c_str());
  }
  void SetTitle(const char* title) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (window_) calls_.setTitle(window_, title ? title : "");
  }
  void SetPosition(int position) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (window_) calls_.setPosition(window_, position);
  }
  void Close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (window_ && calls_.close) calls_.close(window_);
    window_ = nullptr;
  }

private:
  static void OnCancel(void* context) {
    auto* self = static_cast<IopQtProgressWindow*>(context);
    if (self->onCancel_) self->onCancel_();
  }

  std::mutex mutex_;
  std::function<void()> onCancel_;
  QfProgressWindowCalls calls_{};
  QfProgressWindow* window_ = nullptr;
};

std::unique_ptr<IopProgressWindow> CreateQtWindow(HWND owner, std::function<void()>& onCancel, bool topmost) {
  IopSymbolLookup lookup;
  {
    std::lock_guard<std::mutex> lock(factoryMutex);
    lookup = Lookup();
  }
  void* entry = lookup ? lookup(QF_PROGRESS_WINDOW_ENTRY) : IopFindInProcess(QF_PROGRESS_WINDOW_ENTRY);
  if (!entry) return nullptr;
  auto window = std::make_unique<IopQtProgressWindow>(onCancel);
  if (!window->Open(reinterpret_cast<QfCreateProgressWindowEntry>(entry), owner, topmost)) return nullptr;
  return window;
}

}  // namespace

void IopSetProgressWindowFactory(IopProgressWindowFactory factory) {
  std::lock_guard<std::mutex> lock(factoryMutex);
  Factory() = std::move(factory);
}

namespace {

// The path the loader holds the window layer under, when it is loaded.
int FindLayer(dl_phdr_info* info, size_t, void* data) {
  const char* path = info->dlpi_name;
  if (!path || !*path) return 0;
  const char* slash = std::strrchr(path, '/');
  if (std::strcmp(slash ? slash + 1 : path, "qfui.so") != 0) return 0;
  *static_cast<std::string*>(data) = path;
  return 1;
}

}  // namespace

// The manager does not link Qt: the window layer is found among the modules
// the process has loaded, also when a module loaded it privately (a data
// source's user interface inside a host program). Asked by its bare name,
// the loader would search for a layer that is not loaded and open whatever
// file has its name (a FIFO waits for ever); by the path it holds it under,
// it opens nothing.
void* IopFindInProcess(const char* name) {
  if (void* symbol = dlsym(RTLD_DEFAULT, name)) return symbol;
  std::string path;
  dl_iterate_phdr(&FindLayer, &path);
  // Kept open: the window's calls go into the layer until it closes.
  void* layer = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  return layer ? dlsym(layer, name) : nullptr;
}

void IopSetProgressWindowLookup(IopSymbolLookup lookup) {
  std::lock_guard<std::mutex> lock(factoryMutex);
  Lookup() = std::move(lookup);
}

std::unique_ptr<IopProgressWindow> IopCreateProgressWindow(HWND owner, std::function<void()> onCancel,
                                                           bool topmost) {
  IopProgressWindowFactory factory;
  {
    std::lock_guard<std::mutex> lock(factoryMutex);
    factory = Factory();
  }
  if (factory) return factory(owner, std::move(onCancel));
  if (auto window = CreateQtWindow(owner, onCancel, topmost)) return window;
  return std::make_unique<IopRecordingProgressWindow>(std::move(onCancel));
}

std::string IopPageLabelText(int page) {
  char text[300];
  std::snprintf(text, sizeof text, "%s : %d ", IopLoadString(4), page);
  return text;
}

void IopRecordingProgressWindow::SetPageLabel(int page) {
  std::lock_guard<std::mutex> lock(mutex_);
  labels_.push_back(IopPageLabelText(page));
}

void IopRecordingProgressWindow::SetTitle(const char* title) {
  std::lock_guard<std::mutex> lock(mutex_);
  titles_.emplace_back(title ? title : "");
}

void IopRecordingProgressWindow::SetPosition(int position) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (position >= 0 && position <= 100) positions_.push_back(position);
}

void IopRecordingProgressWindow::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
}

void IopRecordingProgressWindow::PressCancel() {
  if (onCancel_) onCancel_();
}

std::vector<std::string> IopRecordingProgressWindow::Labels() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return labels_;
}
std::vector<std::string> IopRecordingProgressWindow::Titles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return titles_;
}
std::vector<int> IopRecordingProgressWindow::Positions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return positions_;
}
bool IopRecordingProgressWindow::Closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}
