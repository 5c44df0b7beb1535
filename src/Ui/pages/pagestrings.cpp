// The string table of the settings pages and dialogs.
#include <utility>

#include "pagebase.h"

namespace {

// The text is a string literal that lives as long as the program, so a pointer returned by
// PageString needs no copy and must not be freed.
struct PageStringEntry {
  int id;
  const char* text;
};

// The order of entries does not matter, since the lookup scans them all (1181 stands before 1178).
// Ids must stay unique, because the first match wins.
constexpr PageStringEntry kPageStrings[] = {
    {1010, "Curve Files ( *.crv)|*.crv||"},
    {1033, "Histogram Files (*.hst)|*.hst||"},
    {1046, "Automatic"},
    {1085, "Cannot open this file.\nAnother application could be using the same file."},
    {1087, "This file is larger than the amount of available disk space."},
    {1089, "Invalid numeric value. Please enter valid number."},
    {1106, "Inch"},
    {1108, "Pixel"},
    {1112, "Centimeter"},
    {1114, "Master"},
    {1117, "Red"},
    {1119, "Green"},
    {1121, "Blue"},
    {1125, "Custom Paper Width \nWidth"},
    {1126, "Custom Paper Height\nHeight"},
    {1128, "Units of the paper\nUnits"},
    {1150, "The specified file is not recognized as a valid file."},
    {1152, "The picked level is out of range for this point."},
    {1181, "Selects the desired unit of measurement."},
    {1178, "Resets all settings to their defaults."},
    {4022, "Contrast / Brightness"},
    {4023, "Gamma"},
    {4025, "Histogram"},
    {4026, "Special Tone Curves"},
    {61219, "Output"},
    {61227, "None"},
    {61258, "Creates a negative black and white image"},
    {61259, "Flips images horizontally"},
    {61278, "AE Adjustment"},
};

}  // namespace

const char* PageString(int id) {
  for (const PageStringEntry& e : kPageStrings)
    if (e.id == id) return e.text;
  // An unknown id gives an empty string instead of null, so the result can be used as text without
  // a test: 1117 gives "Red", 1118 gives "".
  return "";
}
