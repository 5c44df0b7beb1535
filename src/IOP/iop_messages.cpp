/*
 * Turns message identifiers into text, then shows it in a box or copies it to a caller's buffer.
 * An identifier is usually folded onto a general one, looked up in a fixed table and laid out by
 * FormatText; device errors ask the driver instead, and the system error asks Windows. When that
 * yields nothing, ErrorMessage and FormatErrorString fall back to the text of the thread's last
 * error, which they save on entry before other calls can change it. AlertMessage neither folds nor
 * falls back. The device and the windows must have been set beforehand, as they decide the driver
 * text and the owner of a box.
 */
#include "iop_messages.h"

#include <cstring>

#include "iop_device.h"
#include "iop_errors.h"
#include "win32/files.h"
#include "win32/msgbox.h"

namespace {

// Rows are found by a linear search on id, so their order carries no meaning, but of two rows with
// one id only the first would be found.
struct MessageRow {
  uint32_t id;
  const char* text;
};

// Texts end with a line end, as stored; "\\n" marks a line break.
constexpr MessageRow kMessageTable[] = {
    {0x70, "There is not enough space on the disk.\r\n"},
    {0xFFFD, "Not enough memory.\r\n"},
    {0x80000001, "The operation was not completed.\r\n"},
    {0x80000002, "Scan is canceled.\r\n"},
    {0x8004FFFE, "The operation is not supported.\r\n"},
    {0xC000FFCE,
     "The paper size chosen is too small to scan: paper.ini gives it less than one pixel of "
     "width or height.\\nCorrect PaperWidth and PaperHeight in paper.ini, or choose another paper "
     "size.\r\n"},
    {0xC000FFCF,
     "The wrong controller is selected for installation.\\n Re-install the scanner driver and "
     "select the correct controller.\r\n"},
    {0xC000FFD0,
     "The wrong scanner is selected for installation.\\n Re-install the scanner driver and "
     "select the correct scanner.\r\n"},
    {0xC000FFD1,
     "The necessary file may be missing or damaged,\\nor the settings may be incorrect. "
     "Reinstall the scanner driver.\\nThe scanner driver will be closed.\r\n"},
    {0xC000FFD2,
     "Cannot communicate with the scanner.Check the status.\\nThe scanner driver will be "
     "closed.\r\n"},
    {0xC000FFD3,
     "An unrecoverable error in the scanner has occurred.\\nTurn off the scanner and follow the "
     "instructions in the manual.\\nThe scanner driver will be closed.\r\n"},
    {0xC000FFD4, "Invalid Crop Area.\r\n"},
    {0xC000FFD5, "A System Error has occurred.\r\n"},
    {0xC000FFD6,
     "Check the film carrier. There may be no film in the carrier, \\nor the film carrier may "
     "not be set correctly.\r\n"},
    {0xC000FFD7, "Memory release error.\r\n"},
    {0xC000FFD8, "Memory allocation error.\r\n"},
    {0xC000FFD9, "Memory lock error.\r\n"},
    {0xC000FFDA, "Memory unlock error.\r\n"},
    {0xC000FFDB, "Tintwell profiles initialization error.\r\n"},
    {0xC000FFDC, "Tintwell error.\r\n"},
    {0xC000FFDD, "Load Clarivo error.\r\n"},
    {0xC000FFDE, "Clarivo error.\r\n"},
    {0xC000FFDF, "Image processing error.\r\n"},
    {0xC000FFE0, "Image rotation error.\r\n"},
    {0xC000FFE1, "Image conversion error.\r\n"},
    {0xC000FFE2, "Invalid image data.\r\n"},
    {0xC000FFE3, "The buffer is too small.\r\n"},
    {0xC000FFE4, "Thread error.\r\n"},
    {0xC000FFE5, "Create thread failed.\r\n"},
    {0xC000FFE6, "The memory of image data is corrupted.\r\n"},
    {0xC000FFE7, "Device write error.\r\n"},
    {0xC000FFE8, "Device open error.\r\n"},
    {0xC000FFE9, "Device read error.\r\n"},
    {0xC000FFEA, "Device close error.\r\n"},
    {0xC000FFEB, "Device set window error.\r\n"},
    {0xC000FFEC, "Device initialization failed.\r\n"},
    {0xC000FFED,
     "Running out of memory. Increase available memory.\\nThe Scanner driver will be "
     "closed.\r\n"},
    {0xC000FFEE, "Invalid parameter.\r\n"},
    {0xC000FFEF, "Invalid handle.\r\n"},
    {0xC000FFF0, "Close UI failed.\r\n"},
    {0xC000FFF1, "Enable UI failed.\r\n"},
    {0xC000FFF2, "UI library error.\r\n"},
    {0xC000FFF3, "Show UI failed.\r\n"},
    {0xC000FFF4, "UI initialization failed.\r\n"},
    {0xC000FFF5, "No UI_Entry in SCANUI.DLL.\r\n"},
    {0xC000FFF6, "Cannot find SCANUI.DLL.\r\n"},
    {0xC000FFF7, "Callback has not been registered.\r\n"},
    {0xC000FFF8, "Callback already registered.\r\n"},
    {0xC000FFF9, "Too many registered callbacks.\r\n"},
    {0xC000FFFA, "The Capability is disabled.\r\n"},
    {0xC000FFFB, "The Capability is not supported.\r\n"},
    {0xC000FFFC, "The value is out of range.\r\n"},
    {0xC002FFFF, "The message is not implemented.\r\n"},
};

// Indexed directly by IopLoadString, whose bounds of 1 to 5 must follow any change in length.
// Entry 3 is the title of the message boxes.
constexpr const char* kStringTable[] = {"", "Cancel", "Now Scanning...", "Lumivue", "Page",
                                        "Waiting..."};

// Counted in bytes, as the wrapping loop in FormatText works on single chars.
constexpr size_t kLineWidth = 160;
// Keeps a box on top and brings it forward even when it has no owner window.
constexpr UINT kBoxStyle = MB_SYSTEMMODAL | MB_SETFOREGROUND;

// The top two bits choose the icon: 0x80000001 gives 2, an exclamation mark, and 0xC000FFD6 gives
// 3, a stop sign. Small ids such as 0x70 give 0 and also get the stop sign.
UINT IconFor(uint32_t id) {
  switch (id >> 30) {
    case 1:
      return MB_ICONINFORMATION;
    case 2:
      return MB_ICONEXCLAMATION;
    default:
      return MB_ICONSTOP;
  }
}

// These two skip the folding, because their text comes from the driver and not from the table.
bool IsDeviceError(uint32_t id) { return id == IOP_ERR_DEVICE_READ || id == IOP_ERR_SET_WINDOW; }

// Cuts the text to size - 1 bytes so that the terminator fits; a 512-byte buffer takes at most
// 511. A null or zero-sized buffer is left alone.
void CopyOut(const std::string& text, char* out, size_t size) {
  if (!out || size == 0) return;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

const char* IopLoadString(int id) {
  if (id < 1 || id > 5) return "";
  return kStringTable[id];
}

// Null for an id without a row; FormatText turns that null into an empty string.
const char* IopMessages::TableText(uint32_t id) {
  for (const MessageRow& row : kMessageTable)
    if (row.id == id) return row.text;
  return nullptr;
}

// Each result must itself have a row in the table, or ErrorMessage would find no text for it. Ids
// not named here end at the general 0xC000FFD3; 0xFFFD, for example, becomes 0xC000FFED.
uint32_t IopMessages::FoldForBox(uint32_t id) {
  switch (id) {
    case 0xC000FFD1:
    case 0xC000FFDB:
    case 0xC000FFDC:
    case 0xC000FFDD:
    case 0xC000FFF2:
    case 0xC000FFF5:
    case 0xC000FFF6:
      return 0xC000FFD1;
    case 0xC000FFD2:
    case 0xC000FFE8:
    case 0xC000FFEA:
    case 0xC000FFEC:
      return 0xC000FFD2;
    case 0xC000FFD6:
      return 0xC000FFD6;
    case 0xC000FFCE:
      return 0xC000FFCE;
    case 0xC000FFE3:
    case 0xC000FFED:
    case 0xFFFD:
      return 0xC000FFED;
    default:
      return 0xC000FFD3;
  }
}

// Differs from the box in three ids: 0xC000FFCF and 0xC000FFD0 keep their own text, and 0xC000FFEC
// gives the text of 0xC000FFD1 where the box shows that of 0xC000FFD2.
uint32_t IopMessages::FoldForText(uint32_t id) {
  if (id == 0xC000FFCF || id == 0xC000FFD0) return id;
  if (id == 0xC000FFEC) return 0xC000FFD1;
  return FoldForBox(id);
}

// Ids whose text does not come from the table stay as they are, so the caller gets back the
// specific error and not a general one.
uint32_t IopMessages::DisplayedId(uint32_t id) {
  if (id == 0 || id == IOP_SCAN_CANCELED) return id;
  if (id == IOP_ERR_SYSTEM || IsDeviceError(id)) return id;
  return FoldForBox(id);
}

// Works in two passes, first settling the line breaks and then wrapping. A stored "A\\nB\r\n"
// comes out as "A", a blank, a line feed and "B".
std::string IopMessages::FormatText(const char* source) {
  if (!source) return {};
  // A line end inside a text is a line break the text's author meant, as is
  // the backslash-n marker (a blank and a break); the line end that closes a
  // stored text is not kept.
  std::string lines;
  for (const char* p = source; *p; ++p) {
    if (*p == '\r') {
      // A CR LF pair counts as one break; without this skip the LF would add a second.
      if (p[1] == '\n') ++p;
      lines += '\n';
    } else if (*p == '\\' && p[1] == 'n') {
      ++p;
      lines += " \n";
    } else {
      lines += *p;
    }
  }
  while (!lines.empty() && (lines.back() == '\n' || lines.back() == ' ')) lines.pop_back();

  // Each line is broken at white space so that none reaches the width.
  std::string wrapped;
  // Both are positions in wrapped: the start of the current line, and the last blank on it that
  // can still become a break.
  size_t lineStart = 0;
  size_t lastSpace = std::string::npos;
  for (char c : lines) {
    wrapped += c;
    if (c == '\n') {
      lineStart = wrapped.size();
      lastSpace = std::string::npos;
      continue;
    }
    // Noted before the width test, so a blank that is itself the 160th character can serve as the
    // break.
    if (c == ' ' || c == '\t') lastSpace = wrapped.size() - 1;
    // A run of 160 or more characters without a blank stays whole until a blank turns up.
    if (wrapped.size() - lineStart >= kLineWidth && lastSpace != std::string::npos) {
      // The blank is overwritten, so the length does not change. With a line starting at 0 and its
      // last blank at 150, the 160th character triggers the break and the new line starts at 151
      // with nine characters already in it.
      wrapped[lastSpace] = '\n';
      lineStart = lastSpace + 1;
      lastSpace = std::string::npos;
    }
  }
  return wrapped;
}

// Empty without a device or when the driver leaves no message, which sends ErrorMessage and
// FormatErrorString to their fallback.
std::string IopMessages::DriverErrorText() {
  if (!device_) return {};
  DrvErrorInfo info{};
  device_->GetLastErrorInfo(&info);
  // FormatText reads up to a terminator, so one is forced in case the driver filled the whole
  // field.
  info.message[sizeof info.message - 1] = '\0';
  return FormatText(info.message);
}

std::string IopMessages::SystemText(DWORD error) {
  char buffer[kIopMessageTextSize] = {};
  // Inserts are ignored because no arguments are passed for them. A failure, including a text too
  // long for the buffer, returns 0 and gives an empty string.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer,
                           sizeof buffer, nullptr);
  if (n == 0) return {};
  return FormatText(buffer);
}

// Zero and a canceled scan return at once without a box. The icon follows the id passed in, while
// the text and the return value follow the folded one.
uint32_t IopMessages::ErrorMessage(uint32_t id) {
  if (id == 0 || id == IOP_SCAN_CANCELED) return id;
  UINT style = MB_OK | IconFor(id) | kBoxStyle;
  DWORD savedError = GetLastError();

  uint32_t shown = DisplayedId(id);
  std::string text;
  if (IsDeviceError(id))
    text = DriverErrorText();
  else if (id == IOP_ERR_SYSTEM)
    text = SystemText(savedError);
  else
    text = FormatText(TableText(shown));

  bool fromFallback = false;
  // Folded ids always have a row, so only the driver or system lookup can leave the text empty
  // here.
  if (text.empty()) {
    fromFallback = true;
    text = SystemText(savedError);
    if (text.empty()) text = SystemText(GetLastError());
    // With nothing to show, the caller still gets the identifier, so the return value does not
    // prove that a box appeared.
    if (text.empty()) return shown;
  }

  // An active user-interface window owns the box; otherwise the application's window does so only
  // for fallback text, and a regular message has no owner.
  HWND owner = nullptr;
  if (uiActive_ && uiWindow_)
    owner = uiWindow_;
  else if (fromFallback)
    owner = parentWindow_;
  MessageBoxA(owner, text.c_str(), IopLoadString(3), style);
  return shown;
}

// Takes the same sources as ErrorMessage but folds with FoldForText, so the text can differ from
// the box for the same id.
void IopMessages::FormatErrorString(uint32_t id, char* out, size_t size) {
  DWORD savedError = GetLastError();
  std::string text;
  if (IsDeviceError(id))
    text = DriverErrorText();
  else if (id == IOP_ERR_SYSTEM)
    text = SystemText(savedError);
  else
    text = FormatText(TableText(FoldForText(id)));
  if (text.empty()) {
    text = SystemText(savedError);
    if (text.empty()) text = SystemText(GetLastError());
  }
  CopyOut(text, out, size);
}

// Uses the id's own row, so 0xC000FFD4 asks about the crop area where ErrorMessage would show the
// general 0xC000FFD3 text. An id without a row returns 0 and no box appears.
int IopMessages::AlertMessage(uint32_t id) {
  if (id == 0) return 0;
  std::string text = IsDeviceError(id) ? DriverErrorText() : FormatText(TableText(id));
  if (text.empty()) return 0;
  // The progress window comes first, then an active user interface, then the application's window.
  HWND owner = parentWindow_;
  if (progressWindow_)
    owner = progressWindow_;
  else if (uiActive_ && uiWindow_)
    owner = uiWindow_;
  return MessageBoxA(owner, text.c_str(), IopLoadString(3),
                     MB_OKCANCEL | MB_ICONEXCLAMATION | kBoxStyle);
}
