/*
 * Maps a paper number to a section name through a fixed table and reads that section's values from
 * the file PaperIniPath names. The millimetre reader scales what the inch reader returns, so the
 * two share defaults and failures. A number without a section fails before the path is built, and
 * the outputs stay unwritten.
 */
#include "paper_ini.h"

#include <cmath>
#include <cstring>

#include "iop_registry.h"
#include "win32/files.h"

namespace {

struct SectionRow {
  uint32_t id;
  const char* name;
};

constexpr SectionRow kSections[] = {
    {1, "Paper1"}, {2, "Paper2"}, {3, "Paper3"},   {4, "Paper4"},   {5, "Paper5"},
    {6, "Paper6"}, {7, "Paper7"}, {10, "Paper10"}, {16, "Custom1"}, {17, "Paper17"},
};

constexpr double kMmPerInch = 25.4;

double ReadInches(const char* section, const char* key, const char* defaultText,
                  const std::string& path) {
  char text[256] = {};
  GetPrivateProfileStringA(section, key, defaultText, text, sizeof text, path.c_str());
  double value = 0.0;
  // The default also replaces text that is no number and a value of zero or less: "-3" for
  // PaperWidth gives 8.26.
  if (!QfParseDecimal(text, &value) || !std::isfinite(value) || value <= 0.0)
    QfParseDecimal(defaultText, &value);
  return value;
}

}  // namespace

int GetPaperSection(uint32_t id, char* section) {
  for (const SectionRow& row : kSections) {
    if (row.id == id) {
      std::strcpy(section, row.name);
      return 0;
    }
  }
  return -1;
}

std::string PaperIniPath(const char* driverName) {
  std::string folder;
  if (!IopReadInstallDirectory(driverName, &folder) || folder.empty()) return "paper.ini";
  char last = folder.back();
  if (last != '/' && last != '\\') folder += '/';
  return folder + "paper.ini";
}

bool ReadPaperSizeInches(const char* driverName, uint32_t id, double* width, double* height) {
  char section[32];
  if (GetPaperSection(id, section) != 0) return false;
  std::string path = PaperIniPath(driverName);
  *width = ReadInches(section, "PaperWidth", "8.26", path);
  *height = ReadInches(section, "PaperHeight", "11.69", path);
  return true;
}

bool ReadPaperSizeMm(const char* driverName, uint32_t id, double* width, double* height) {
  if (!ReadPaperSizeInches(driverName, id, width, height)) return false;
  *width *= kMmPerInch;
  *height *= kMmPerInch;
  return true;
}

int ReadPaperEdge(const char* driverName, uint32_t paperIndex) {
  // 16 has a section, Custom1, but is answered without a read; 14 has none and would give -1
  // below.
  if (paperIndex == 14 || paperIndex == 16) return 0;
  char section[32];
  if (GetPaperSection(paperIndex, section) != 0) return -1;
  // The cast turns the unsigned result back into -1 when the key is missing.
  int edge = static_cast<int>(
      GetPrivateProfileIntA(section, "PaperEdge", -1, PaperIniPath(driverName).c_str()));
  return edge >= 0 && edge <= 3 ? edge : -1;
}
