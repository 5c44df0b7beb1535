// The manager's message table and its message boxes. Most identifiers are
// folded onto a few general texts before display; the two device errors show
// the driver's own last-error text, and 0xC000FFD5 the system's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "win32/types.h"

class IopDevice;

// Room a caller's buffer for FormatErrorString should have.
constexpr size_t kIopMessageTextSize = 512;

// String table of the library (1 "Cancel" ... 5 "Waiting..."); empty for other ids.
const char* IopLoadString(int id);

class IopMessages {
public:
  void SetDevice(IopDevice* device) { device_ = device; }
  void SetUiWindow(HWND window, bool active) {
    uiWindow_ = window;
    uiActive_ = active;
  }
  void SetParentWindow(HWND parent) { parentWindow_ = parent; }
  void SetProgressWindow(HWND progress) { progressWindow_ = progress; }

  // Shows the message for id; returns the identifier shown.
  uint32_t ErrorMessage(uint32_t id);
  // Writes the message for id (no box); an empty string when there is none.
  void FormatErrorString(uint32_t id, char* text, size_t size = kIopMessageTextSize);
  // OK/Cancel question: 1 OK, 2 Cancel, 0 when nothing was shown.
  int AlertMessage(uint32_t id);

  // What ErrorMessage returns for id, without showing anything.
  static uint32_t DisplayedId(uint32_t id);
  // The identifier whose text ErrorMessage shows for id.
  static uint32_t FoldForBox(uint32_t id);
  // The identifier whose text FormatErrorString writes for id.
  static uint32_t FoldForText(uint32_t id);
  // The raw table text (with its backslash-n markers), or null.
  static const char* TableText(uint32_t id);
  // The text as shown: backslash-n markers turned into a blank and a line
  // break, line ends inside the text kept, the closing line end dropped, and
  // every line broken at white space before 160 characters.
  static std::string FormatText(const char* source);

private:
  std::string DriverErrorText();
  static std::string SystemText(DWORD error);

  IopDevice* device_ = nullptr;
  HWND uiWindow_ = nullptr;
  bool uiActive_ = false;
  HWND parentWindow_ = nullptr;
  HWND progressWindow_ = nullptr;
};
