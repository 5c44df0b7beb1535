// The progress window's factory and its headless form.
#include "iop_progress_window.h"

#include <cstdio>

#include "iop_messages.h"

namespace {

std::mutex factoryMutex;
IopProgressWindowFactory& Factory() {
  static IopProgressWindowFactory factory;
  return factory;
}

}  // namespace

void IopSetProgressWindowFactory(IopProgressWindowFactory factory) {
  std::lock_guard<std::mutex> lock(factoryMutex);
  Factory() = std::move(factory);
}

std::unique_ptr<IopProgressWindow> IopCreateProgressWindow(HWND owner, std::function<void()> onCancel) {
  IopProgressWindowFactory factory;
  {
    std::lock_guard<std::mutex> lock(factoryMutex);
    factory = Factory();
  }
  if (factory) return factory(owner, std::move(onCancel));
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
