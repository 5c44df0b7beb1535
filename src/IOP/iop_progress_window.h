// The manager's progress window ("Now Scanning...", page label, bar,
// Cancel). The page thread reaches it only through this interface. In a
// process with the Qt window layer running it is a Qt window; elsewhere the
// headless form records what it was told and lets a caller press Cancel.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win32/types.h"

class IopProgressWindow {
public:
  virtual ~IopProgressWindow() = default;
  // "%s : %d " with "Page" and n.
  virtual void SetPageLabel(int page) = 0;
  virtual void SetTitle(const char* title) = 0;
  virtual void SetPosition(int position) = 0;
  // Message 0x800A: the window closes itself.
  virtual void Close() = 0;
};

// Builds the window over owner; onCancel runs when the user presses Cancel
// (or the window is closed otherwise).
using IopProgressWindowFactory =
    std::function<std::unique_ptr<IopProgressWindow>(HWND owner, std::function<void()> onCancel)>;

// The factory the page thread uses; an empty one restores the default: the
// Qt window when the process offers one, else the headless form.
void IopSetProgressWindowFactory(IopProgressWindowFactory factory);
// topmost reaches the Qt window only.
std::unique_ptr<IopProgressWindow> IopCreateProgressWindow(HWND owner, std::function<void()> onCancel,
                                                           bool topmost = false);

// Finds the Qt window layer's entry by name in the process; an empty lookup
// restores the search of the loaded modules.
using IopSymbolLookup = std::function<void*(const char* name)>;
void IopSetProgressWindowLookup(IopSymbolLookup lookup);
// The default lookup: the process's global symbols, then the window layer
// (qfui.so) when a module has loaded it privately.
void* IopFindInProcess(const char* name);

std::string IopPageLabelText(int page);

// Headless form: records labels, titles and positions.
class IopRecordingProgressWindow : public IopProgressWindow {
public:
  explicit IopRecordingProgressWindow(std::function<void()> onCancel) : onCancel_(std::move(onCancel)) {}
  void SetPageLabel(int page) override;
  void SetTitle(const char* title) override;
  void SetPosition(int position) override;
  void Close() override;
  // The Cancel button.
  void PressCancel();

  std::vector<std::string> Labels() const;
  std::vector<std::string> Titles() const;
  std::vector<int> Positions() const;
  bool Closed() const;

private:
  mutable std::mutex mutex_;
  std::function<void()> onCancel_;
  std::vector<std::string> labels_;
  std::vector<std::string> titles_;
  std::vector<int> positions_;
  bool closed_ = false;
};
