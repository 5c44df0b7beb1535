/*
 * Maps a numeric id to the text shown in the windows. UiString walks the table below and hands an
 * id it does not find to UtilString, so an entry here takes precedence over one with the same id
 * there. The table mixes list items, file extensions, tool tips and button captions in one number
 * space, so a new id must not clash with another group.
 */
#include "ui_strings.h"

#include "utility_strings.h"

namespace batchscan {

namespace {

// The text is a string literal, so the pointer UiString returns stays valid for the whole run and
// must not be freed.
struct UiEntry {
    int id;
    const char* text;
};

// Entries 300 to 303 list the extensions in the same order as the name and pattern pairs of 304,
// so a new file type has to be inserted at the same place in both. In captions a single & marks
// the shortcut letter and && shows one ampersand.
constexpr UiEntry kUiStrings[] = {
    {106, "A4"},
    {107, "B5"},
    {108, "Letter"},
    {109, "Legal"},
    {110, "A5"},
    {111, "B4"},
    {112, "B6"},
    {113, "Executive"},
    {116, "Trimming"},
    {122, "inch"},
    {123, "cm"},
    {127, "BMP"},
    {128, "Multi-page TIFF"},
    {129, "TIFF"},
    {132, "PDF"},
    {136, "Maximum"},
    {200, "None"},
    {201, "CCITT Group 3"},
    {202, "CCITT Group 4"},
    {204, "PackBits"},
    {205, "CCITT Group 3"},
    {206, "CCITT Group 4"},
    {300, ".BMP"},
    {301, ".TIF"},
    {302, ".TIF"},
    {303, ".PDF"},
    {304, "BMP|*.bmp|Multi Page TIFF|*.tif|TIFF|*.tif|PDF|*.pdf||"},
    // Tool tips of the controls, keyed by control id.
    {1002, "Selects the scanning resolution."},
    {1005, "Enter the number of the page to show."},
    {1006, "Selects the size of the document."},
    {1011, "Selects which pages are scanned."},
    {1023, "Shows the selected page at its actual size."},
    {1030, "The folder where the files are saved."},
    {1031, "The first part of the names of the saved files."},
    {1034, "Selects the type of the saved files."},
    {1035, "Selects the compression of the saved files."},
    {1040, "Changes the number of the first saved file."},
    {1041, "Chooses the folder and name of the saved files."},
    {1042, "Shows the page whose number is entered."},
    {1047, "Selects the scanning mode."},
    {1057, "Restores the default scan settings."},
    {1068, "Selects one-sided or two-sided scanning."},
    {1069, "Selects the unit of the width."},
    {1070, "Selects the unit of the height."},
    {1083, "The number of the first saved file."},
    {1108, "The document lies in portrait orientation."},
    {1109, "The document lies in landscape orientation."},
    {1110, "The number of pages to scan."},
    {1114, "Changes the number of pages to scan."},
    {2000, "Removes the images from the Image Display Area."},
    {2001, "Performs a final scan."},
    {2002, "Saves the image data."},
    {2003, "Opens a dialog box for specifying the preferences settings for scanning."},
    {2004, "Starts Lumivue QF70/90."},
    {2005, "Opens the QF70/90 Utility on-line help."},
    {2006, "Performs a final scan and saves the image data."},
    {2016, "Actual Size"},
    {3000, "&Clear"},
    {3001, "&Scan"},
    {3002, "S&ave..."},
    {3003, "&Preferences..."},
    {3004, "Show &Driver"},
    {3005, "Help  F1"},
    {3006, "&Scan && Save"},
    {5000, "S"},
    {5001, "C"},
    {5002, "A"},
    {5003, "P"},
    {5004, "D"},
};

}  // namespace

// The first match wins, so a duplicate id further down would never be returned. For example, 123
// gives "cm".
const char* UiString(int id) {
    for (const UiEntry& entry : kUiStrings)
        if (entry.id == id) return entry.text;
    return UtilString(id);
}

}  // namespace batchscan
