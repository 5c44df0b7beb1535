// Library-wide objects of the user interface: the dispatch object with the
// manager pointer, the option store and the geometry functions shared by
// every page and dialog.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "iop_capabilities.h"
#include "iop_manager.h"

class CMainFrame;
class CPreviewWnd;
class CuiSheet;

// A rectangle of ints, left-top-right-bottom.
struct UiRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  void Normalize();
  bool operator==(const UiRect&) const = default;
};

// Preview pointer modes.
enum PointerMode : int {
  kModeCrop = 0,
  kModeMove = 1,
  kModeZoom = 2,
  kModeWhitePick = 3,
  kModeMidPick = 4,
  kModeBlackPick = 5,
  kModeNoCrop = 6,
};

class CDsuiDispatch {
public:
  Iop_Manager* GetIopManager() const { return manager_; }
  // 0 when the pointer is not readable for an Iop_Manager, else stores it.
  int SetIopManager(void* manager);
  // Forgets a manager that is going away.
  void ForgetIopManager(const Iop_Manager* manager) {
    if (manager_ == manager) manager_ = nullptr;
  }

  int pointerMode = kModeNoCrop;
  int areaWidth = 850;
  int areaHeight = 1150;
  double areaWidthExact = 0;
  double areaHeightExact = 0;

private:
  Iop_Manager* manager_ = nullptr;
};

CDsuiDispatch& Dispatch();

// A library-wide window pointer: the window thread sets it, the manager's
// page thread reads it (preview hand-over, busy state, notifications).
template <class T>
class SharedWindow {
public:
  SharedWindow& operator=(T* window) {
    pointer_.store(window);
    return *this;
  }
  T* get() const { return pointer_.load(); }
  operator T*() const { return pointer_.load(); }
  T* operator->() const { return pointer_.load(); }

private:
  std::atomic<T*> pointer_{nullptr};
};

// Library-wide state of the entry protocol.
extern int g_settingsOnly;
extern SharedWindow<CMainFrame> g_mainFrame;
extern SharedWindow<CPreviewWnd> g_previewWnd;
extern SharedWindow<CuiSheet> g_sheet;

// Capability reads and writes through the manager; a read sets the value
// again right after, as the interface does everywhere.
uint32_t CapGetU32(uint32_t id, bool setAgain = true);
void CapSetU32(uint32_t id, uint32_t value);
S_IopRect<double> CapGetFrame(uint32_t id);
void CapSetFrame(uint32_t id, const S_IopRect<double>& frame);
double CapGetDouble(uint32_t id);

// Option store under the device's key.
std::string OptionKeyPath();
void ReadOption(const char* name, unsigned long* out, unsigned long defaultValue, int perUser);
void WriteOption(const char* name, unsigned long value);
void ReadDeviceOption(const char* name, unsigned char* out, const unsigned char* defaultValue,
                      const char* subKey);

// Geometry of paper, scan area and crop area in millimetres.
void GetPaperSizeMM(double* width, double* height);
void GetScanAreaLimits(double* across, double* down);
void GetCropAreaMM(S_IopRect<double>* out);

// The font of the window's dialog templates: 8 points of a sans-serif face
// with the widths the templates' dialog units were laid out for.
class QFont;
QFont DialogFont();

// A picture of the interface by bitmap id, drawn with the current system
// colours, on the control with that id among the window's children; bitmap
// id 0 takes the picture away. The control's previous picture goes.
class QWidget;
void SetStaticBitmap(QWidget* window, int controlId, int bitmapId);
void SetButtonBitmap(QWidget* window, int controlId, int bitmapId);

// Opens the bridge's help file at a help command; when no program can show
// it, a message names the file.
void ShowSourceHelp(unsigned command, uintptr_t data);

// The string table of the interface, keyed by resource id; "" when missing.
const char* UiString(int id);
// A control's tool-tip request: the tip is the part of the control's string
// after the first newline, the status text the part before it, shown in the
// main window's status line. False for a control without an id.
bool GetToolTipText(int controlId, std::string* tip, std::string* status);
// Makes the control answer its tool-tip requests through GetToolTipText when
// the pointer rests on it.
void AddToolTipRequests(QWidget* control);
