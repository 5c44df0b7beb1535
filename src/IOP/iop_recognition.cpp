// The recogniser's binding: one load per process; its state is set once on
// the page thread.
#include "iop_recognition.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "iop_registry.h"
#include "settings.h"
#include "win32/module.h"

namespace {

// Guards the three pointers below.
std::mutex bindingMutex;
HMODULE library = nullptr;
OcrRecognizeDirectionProc entry = nullptr;
OcrRecognizeDirectionProc testEntry = nullptr;

}  // namespace

void IopSetRecognizerForTest(OcrRecognizeDirectionProc fn) {
  std::lock_guard<std::mutex> lock(bindingMutex);
  testEntry = fn;
}

namespace {

// LangID 1 (Japanese installation) binds the kanji recogniser; any other
// number, no data or a value that is not a number the alphanumeric one.
const char* EntryNameForLanguage(CRegValueList& list) {
  uint32_t lang = 0;
  CRegValue* value = list.Get("LangID");
  // Copies at most 4 bytes over a zeroed number, so a shorter value leaves the rest zero. The text
  // "1" starts with byte 0x31 and so doesn't count as 1.
  if (value && value->GetLength() > 0 && value->GetData())
    std::memcpy(&lang, value->GetData(), std::min<size_t>(4, static_cast<size_t>(value->GetLength())));
  return lang == 1 ? "OcrRecognizeDirection_J" : "OcrRecognizeDirection_E";
}

}  // namespace

// Failures aren't remembered, so the next call tries again. If the library loaded but the entry
// was not found, it stays loaded and only the lookup is repeated.
int InitRecognizeDirection(const char* driverName) {
  std::lock_guard<std::mutex> lock(bindingMutex);
  if (testEntry) return 0;
  if (library && entry) return 0;
  // The installation key names the folder and the language; it is read
  // whenever something is still to be bound.
  CRegValueList list;
  if (list.Load(QF_DEVICE_ROOT_KEY, "Lumivue QF", driverName ? driverName : "", HKEY_LOCAL_MACHINE) != 0)
    return -1;
  if (!library) {
    const char* folder = static_cast<const char*>(list.GetData("InstallDirectory"));
    if (!folder || list.GetLength("InstallDirectory") <= 0) return -1;
    const std::string path = std::string(folder) + "\\orientocr.dll";
    library = LoadLibraryA(path.c_str());
    if (!library) return -1;
  }
  entry = reinterpret_cast<OcrRecognizeDirectionProc>(GetProcAddress(library, EntryNameForLanguage(list)));
  return entry ? 0 : -1;
}

// Clears entry too, as it points into the unloaded library; the next InitRecognizeDirection binds
// afresh. Call this only while no recognition runs, because RecognizeDirection calls the entry
// without the lock.
void CloseRecognizeDirection() {
  std::lock_guard<std::mutex> lock(bindingMutex);
  if (library) FreeLibrary(library);
  library = nullptr;
  entry = nullptr;
}

OcrImageDescriptor IopRecognitionDescriptor(unsigned char* data, long bytes, int bytesPerLine) {
  OcrImageDescriptor d{};
  d.data = data;
  d.bytesPerLine = bytesPerLine;
  // Counts padding bits as pixels: 213 bytes give 1704, even for a page 1700 wide. The descriptor
  // points at the caller's data and doesn't copy it.
  d.width = bytesPerLine * 8;
  // Whole lines only: a partial last line would reach past the page data.
  d.height = bytesPerLine > 0 && bytes > 0 ? static_cast<int32_t>(bytes / bytesPerLine) : 0;
  d.dpi = 300;
  return d;
}

// count is the number of bytes written, sourceCount the number of grey bytes read. Kinds other
// than 1, 4 and 8 leave the destination untouched.
void MakeNewDataForRDD(char* destination, const char* source, int kind, unsigned long count,
                       unsigned long sourceCount) {
  if (!destination || !source) return;
  if (kind == 1) {
    for (unsigned long i = 0; i < count; ++i) destination[i] = static_cast<char>(~source[i]);
    return;
  }
  if (kind != 4 && kind != 8) return;
  const unsigned long pixels = kind == 8 ? sourceCount : sourceCount * 2;
  auto ink = [&](unsigned long p) {
    const unsigned char b = static_cast<unsigned char>(source[kind == 8 ? p : p / 2]);
    // For kind 4 the high nibble is the left pixel, and either nibble is moved to the top so one
    // test serves both kinds. Byte 0x7F gives levels 0x70, ink, and 0xF0, white.
    const unsigned char level = kind == 8 ? b : (p % 2 == 0 ? (b & 0xF0) : (b << 4) & 0xF0);
    return (level & 0x80) == 0;
  };
  for (unsigned long o = 0; o < count; ++o) {
    unsigned char out = 0;
    for (int bit = 0; bit < 8; ++bit) {
      const unsigned long p = o * 8 + bit;
      // Pixels past the source stay 0, which is white. Pixel 10 falls in output byte 1, bit mask
      // 0x20.
      if (p < pixels && ink(p)) out |= static_cast<unsigned char>(0x80 >> bit);
    }
    destination[o] = static_cast<char>(out);
  }
}

int RecognizeDirection(const char* driverName, int* angle, unsigned char* data, long bytes, int bytesPerLine,
                       uint32_t width, uint32_t pixelFlavor) {
  if (!angle) return 0;
  *angle = 0;
  if (InitRecognizeDirection(driverName) != 0) return 0;
  OcrRecognizeDirectionProc fn = nullptr;
  {
    std::lock_guard<std::mutex> lock(bindingMutex);
    // A bound test entry wins over the library's. The pointer is copied so that the lock isn't
    // held during recognition.
    fn = testEntry ? testEntry : entry;
  }
  if (!fn || !data || bytesPerLine <= 0) return 0;
  OcrImageDescriptor d = IopRecognitionDescriptor(data, bytes, bytesPerLine);
  if (d.height <= 0) return 0;
  // Declared out here because d.data may point into it until the recogniser returns; the caller's
  // page stays unchanged.
  std::vector<unsigned char> copy;
  if (pixelFlavor == 0) {
    const size_t used = static_cast<size_t>(d.height) * bytesPerLine;
    copy.resize(used);
    MakeNewDataForRDD(reinterpret_cast<char*>(copy.data()), reinterpret_cast<const char*>(data), 1, used, used);
    // Padding bits past the page width stay white rather than becoming ink.
    const uint32_t lineBits = static_cast<uint32_t>(bytesPerLine) * 8;
    if (width > 0 && width < lineBits) {
      for (int32_t y = 0; y < d.height; ++y) {
        unsigned char* row = copy.data() + static_cast<size_t>(y) * bytesPerLine;
        // In the copy a 1 is ink, so clearing makes white. Width 1700 in a 1704-bit line clears
        // masks 0x08 to 0x01 of byte 212.
        for (uint32_t x = width; x < lineBits; ++x) row[x / 8] &= static_cast<unsigned char>(~(0x80 >> (x % 8)));
      }
    }
    d.data = copy.data();
  }
  // Not a valid angle, so an entry that returns 0 without writing one still means no turn.
  int found = 999;
  const int r = fn(&d, &found);
  if (r == 0 && (found == 90 || found == 180 || found == 270)) *angle = found;
  return 0;
}
