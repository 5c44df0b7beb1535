// Message folding, icons, owners and texts through a recording message-box handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iop_errors.h"
#include "iop_messages.h"
#include "iop_test_support.h"
#include "test_driver.h"
#include "win32/files.h"
#include "win32/msgbox.h"

using ioptest::Box;
using ioptest::RecordingBoxes;

namespace {

// These handles name no real window. Boxes are recorded, not shown, so a handle only has to
// compare equal later.
HWND FakeWindow(uintptr_t n) { return reinterpret_cast<HWND>(n); }

// Passes the table text through the formatter, so tests compare with the table and need not repeat
// its wording. Nothing is folded here: the caller must give the identifier whose text finally
// appears.
std::string Shown(uint32_t id) { return IopMessages::FormatText(IopMessages::TableText(id)); }

constexpr UINT kModal = MB_SYSTEMMODAL | MB_SETFOREGROUND;

}  // namespace

TEST(IopMessages, NothingIsShownForSuccessAndCancel) {
  // The recorder has to exist before the first message call, or a real box could open and wait for
  // an answer.
  RecordingBoxes boxes;
  IopMessages messages;
  EXPECT_EQ(messages.ErrorMessage(0), 0u);
  EXPECT_EQ(messages.ErrorMessage(IOP_SCAN_CANCELED), static_cast<uint32_t>(IOP_SCAN_CANCELED));
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST(IopMessages, FoldingAndIcons) {
  // id is passed in; shown is the identifier it folds to, which is both returned and used to pick
  // the text. Identifiers without a match of their own, such as 0x12345678, end at 0xC000FFD3. In
  // these rows the icon follows the top two bits of id: 10 gives the exclamation mark, 01 the
  // information sign, 11 and 00 the stop sign.
  struct Case {
    uint32_t id;
    uint32_t shown;
    UINT icon;
  } cases[] = {
      {0xC000FFF8, 0xC000FFD3, MB_ICONSTOP},
      {0xFFFD, 0xC000FFED, MB_ICONSTOP},  // the icon follows the identifier passed
      {0xC000FFE3, 0xC000FFED, MB_ICONSTOP},
      {0xC000FFD6, 0xC000FFD6, MB_ICONSTOP},
      {0xC000FFCF, 0xC000FFD3, MB_ICONSTOP},
      {0xC000FFD0, 0xC000FFD3, MB_ICONSTOP},
      {0xC000FFEC, 0xC000FFD2, MB_ICONSTOP},
      {0xC000FFEA, 0xC000FFD2, MB_ICONSTOP},
      {0xC000FFDB, 0xC000FFD1, MB_ICONSTOP},
      {0xC000FFF6, 0xC000FFD1, MB_ICONSTOP},
      {0x80000001, 0xC000FFD3, MB_ICONEXCLAMATION},
      {0x4000FFFF, 0xC000FFD3, MB_ICONINFORMATION},
      {0x12345678, 0xC000FFD3, MB_ICONSTOP},
  };
  for (const Case& c : cases) {
    // A new recorder for each case keeps index 0 pointing at the box of that case.
    RecordingBoxes boxes;
    IopMessages messages;
    EXPECT_EQ(messages.ErrorMessage(c.id), c.shown) << std::hex << c.id;
    ASSERT_EQ(boxes.boxes.size(), 1u) << std::hex << c.id;
    const Box& box = boxes.boxes[0];
    EXPECT_EQ(box.text, Shown(c.shown)) << std::hex << c.id;
    EXPECT_EQ(box.type, MB_OK | c.icon | kModal) << std::hex << c.id;
    EXPECT_EQ(box.caption, "Lumivue");
    // No window has been set on this object, so the box has no owner.
    EXPECT_EQ(box.owner, nullptr);
  }
}

TEST(IopMessages, TextsKeepTheirLineBreaks) {
  EXPECT_EQ(Shown(0xC000FFD6),
            "Check the film carrier. There may be no film in the carrier,  \nor the film carrier "
            "may not be set correctly.");
  EXPECT_EQ(Shown(0xFFFD), "Not enough memory.");
  std::string wrongController = Shown(0xC000FFCF);
  // The two-character break marker must be turned into a line end and never reach the user as a
  // backslash.
  EXPECT_EQ(wrongController.find('\\'), std::string::npos);
  EXPECT_NE(wrongController.find("installation. \n Re-install"), std::string::npos);
}

TEST(IopMessages, LineBreaksAndWrapping) {
  const std::string a150(150, 'a'), b150(150, 'b');
  // The marker is a backslash followed by the letter n and becomes a blank and a line end. Real
  // carriage returns and line feeds, alone or paired, become one line end, and those closing the
  // text are dropped. Wrapping replaces a blank: 150 b's, a blank and 150 a's make 301 characters
  // and break at that blank, while a word of 200 letters offers no blank and stays whole.
  struct Case {
    const char* what;
    std::string source;
    std::string shown;
  } cases[] = {
      {"marker", "one\\ntwo\r\n", "one \ntwo"},
      {"line end inside the text", "Check the status.\nThe driver will be closed.",
       "Check the status.\nThe driver will be closed."},
      {"carriage return and line feed inside", "one\r\ntwo\rthree\r\n", "one\ntwo\nthree"},
      {"closing line ends and blanks", "done. \r\n\r\n", "done."},
      // Each line is measured from its own start: two long lines stay two.
      {"long lines after a marker", a150 + " x\\n" + b150 + " y", a150 + " x \n" + b150 + " y"},
      {"long lines after a line end", a150 + "\n" + b150 + " " + a150, a150 + "\n" + b150 + "\n" + a150},
      {"a word longer than a line", std::string(200, 'w'), std::string(200, 'w')},
  };
  for (const Case& c : cases) EXPECT_EQ(IopMessages::FormatText(c.source.c_str()), c.shown) << c.what;
}

TEST(IopMessages, LongTextsWrapBefore160Characters) {
  std::string longText;
  // Ten words of 6 characters and thirty of 7, blanks included, make 270 characters. That is too
  // long for one line under 160 and fits in two.
  for (int i = 0; i < 40; ++i) longText += "word" + std::to_string(i) + " ";
  longText += "\\n";
  for (int i = 0; i < 40; ++i) longText += "more" + std::to_string(i) + " ";
  std::string wrapped = IopMessages::FormatText(longText.c_str());
  std::vector<size_t> lengths;
  for (size_t start = 0; start < wrapped.size();) {
    size_t end = wrapped.find('\n', start);
    if (end == std::string::npos) end = wrapped.size();
    lengths.push_back(end - start);
    // Steps over the line end; otherwise the next search would find the same one again and the
    // loop would not finish.
    start = end + 1;
  }
  // Two paragraphs of two lines; the first line of each is filled to the width.
  ASSERT_EQ(lengths.size(), 4u) << wrapped;
  for (size_t n : lengths) EXPECT_LT(n, 160u) << wrapped;
  // A further word needs at most 7 characters with its blank, so a line that was properly filled
  // ends above 150. A shorter one would mean that the wrapping broke too early.
  EXPECT_GT(lengths[0], 150u) << wrapped;
  EXPECT_GT(lengths[2], 150u) << wrapped;
}

TEST(IopMessages, DeviceErrorsShowTheDriversText) {
  RecordingBoxes boxes;
  TestDriver driver;
  driver.lastErrorText = "Cannot communicate with the scanner.Check the status.\nThe scanner driver will be closed.";
  IopMessages messages;
  messages.SetDevice(&driver);
  // Both identifiers come back unfolded, and each box shows the driver's last error text with its
  // inner line end intact, not a table entry.
  EXPECT_EQ(messages.ErrorMessage(IOP_ERR_DEVICE_READ), static_cast<uint32_t>(IOP_ERR_DEVICE_READ));
  EXPECT_EQ(messages.ErrorMessage(IOP_ERR_SET_WINDOW), static_cast<uint32_t>(IOP_ERR_SET_WINDOW));
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[0].text, driver.lastErrorText);
  EXPECT_EQ(boxes.boxes[1].text, driver.lastErrorText);
}

TEST(IopMessages, SystemErrorShowsTheSystemText) {
  RecordingBoxes boxes;
  IopMessages messages;
  char expected[512] = {};
  // The expected text is fetched from the system, so the test does not depend on the language of
  // the machine.
  ASSERT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           ERROR_FILE_NOT_FOUND, 0, expected, sizeof expected, nullptr),
            0u);
  // Must come directly before the message call, because any system call in between could replace
  // the last error. The system text ends with a line end, which FormatText strips from the
  // expected side too.
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(messages.ErrorMessage(IOP_ERR_SYSTEM), static_cast<uint32_t>(IOP_ERR_SYSTEM));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, IopMessages::FormatText(expected));
}

TEST(IopMessages, OwnerIsTheUserInterfaceWhileItIsActive) {
  RecordingBoxes boxes;
  IopMessages messages;
  messages.SetParentWindow(FakeWindow(0x10));
  messages.SetUiWindow(FakeWindow(0x20), true);
  messages.ErrorMessage(0xC000FFD6);
  // The same window marked inactive no longer counts as owner. The parent set above does not step
  // in for a table text either.
  messages.SetUiWindow(FakeWindow(0x20), false);
  messages.ErrorMessage(0xC000FFD6);
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[0].owner, FakeWindow(0x20));
  EXPECT_EQ(boxes.boxes[1].owner, nullptr);  // a table text goes to the desktop
}

TEST(IopMessages, DeviceErrorWithoutTextFallsBackToTheSystemText) {
  RecordingBoxes boxes;
  TestDriver driver;
  // With a device attached but no text to show, the message falls back to the system's last error.
  // Its wording varies by machine, so only a non-empty box is required.
  driver.lastErrorText.clear();
  IopMessages messages;
  messages.SetDevice(&driver);
  messages.SetParentWindow(FakeWindow(0x10));
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(messages.ErrorMessage(IOP_ERR_DEVICE_READ), static_cast<uint32_t>(IOP_ERR_DEVICE_READ));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_FALSE(boxes.boxes[0].text.empty());
  EXPECT_EQ(boxes.boxes[0].owner, FakeWindow(0x10));  // the fallback text goes to the parent
}

TEST(IopMessages, FormatErrorStringFoldsDifferently) {
  // Unlike ErrorMessage, which folds 0xC000FFCF and 0xC000FFD0 to 0xC000FFD3, this path gives both
  // their own text, and 0xC000FFEC takes the text of 0xC000FFD1 instead of 0xC000FFD2. The last
  // two rows fold alike in both.
  struct Case {
    uint32_t id;
    uint32_t textOf;
  } cases[] = {
      {0xC000FFCF, 0xC000FFCF}, {0xC000FFD0, 0xC000FFD0}, {0xC000FFEC, 0xC000FFD1},
      {0xC000FFD2, 0xC000FFD2}, {0xC000FFF8, 0xC000FFD3}, {0xFFFD, 0xC000FFED},
  };
  RecordingBoxes boxes;
  IopMessages messages;
  for (const Case& c : cases) {
    char text[kIopMessageTextSize] = "stale";
    messages.FormatErrorString(c.id, text);
    EXPECT_EQ(std::string(text), Shown(c.textOf)) << std::hex << c.id;
  }
  char small[8];
  messages.FormatErrorString(0xC000FFD6, small, sizeof small);
  // Eight bytes hold seven characters and the terminator.
  EXPECT_EQ(std::string(small), "Check t");
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST(IopMessages, AlertAsksWithoutFolding) {
  RecordingBoxes boxes;
  // The recorder returns this as the button pressed, and AlertMessage must hand it back to its
  // caller.
  boxes.answer = IDCANCEL;
  IopMessages messages;
  messages.SetParentWindow(FakeWindow(0x10));
  EXPECT_EQ(messages.AlertMessage(0), 0);
  EXPECT_EQ(messages.AlertMessage(0xC000FFF8), IDCANCEL);
  messages.SetUiWindow(FakeWindow(0x20), true);
  messages.AlertMessage(0xC000FFD6);
  // Shows the order of owners: the progress window goes before the active user interface window,
  // which goes before the parent.
  messages.SetProgressWindow(FakeWindow(0x30));
  messages.AlertMessage(0xC000FFD6);
  EXPECT_EQ(messages.AlertMessage(0x77777777), 0);  // no text: no box
  // Five calls but three boxes: identifier 0 and an identifier without a text return 0 and ask
  // nothing.
  ASSERT_EQ(boxes.boxes.size(), 3u);
  EXPECT_EQ(boxes.boxes[0].text, Shown(0xC000FFF8));
  // 0x11031 is 0x10000 for the foreground, 0x1000 for system modal, 0x30 for the exclamation mark
  // and 1 for the OK and Cancel buttons.
  EXPECT_EQ(boxes.boxes[0].type, 0x11031u);
  EXPECT_EQ(boxes.boxes[0].owner, FakeWindow(0x10));
  EXPECT_EQ(boxes.boxes[1].owner, FakeWindow(0x20));
  EXPECT_EQ(boxes.boxes[2].owner, FakeWindow(0x30));
  EXPECT_EQ(boxes.boxes[2].text, Shown(0xC000FFD6));
}

TEST(IopMessages, StringTable) {
  EXPECT_STREQ(IopLoadString(1), "Cancel");
  EXPECT_STREQ(IopLoadString(2), "Now Scanning...");
  EXPECT_STREQ(IopLoadString(3), "Lumivue");
  EXPECT_STREQ(IopLoadString(4), "Page");
  EXPECT_STREQ(IopLoadString(5), "Waiting...");
  // An identifier past the last entry gives an empty string and not a null pointer.
  EXPECT_STREQ(IopLoadString(6), "");
}
