/*
 * Keeps the utility's user-visible texts in one constant table keyed by number and shows them in
 * message boxes. UtilString finds a text by its id, and ShowUtilMessage fetches both the message
 * and the box's caption through it before filling in the one variable part. Nothing is stored
 * between calls, so the functions need no set-up and no order.
 */
#include "utility_strings.h"

#include <string>

#include "win32/msgbox.h"

namespace batchscan {

namespace {

struct StringEntry {
    int id;
    const char* text;
};

// Gaps between ids are allowed: 4012 and 4013 have no row, so looking them up gives "". Rows can
// stand in any order. A "%1" marks where ShowUtilMessage puts its insert, so keep it when
// rewording a text.
constexpr StringEntry kStrings[] = {
    {101, "&About..."},
    {103, "200 dpi"},
    {104, "400 dpi "},
    {105, "300 dpi"},
    {124, "/ "},
    {133, "Text (Error Diffusion)"},
    {134, "Black and White"},
    {135, "B/W (Error Diffusion)"},
    {306, "Current Page"},
    {307, "Batch"},
    {308, "File"},
    {309, "From Current Page"},
    {310, "Specify"},
    {4000, "The necessary file could be missing or damaged, \nor the setting are incorrent.\nReinstall the scanner "
           "driver.\nThe Scanner utility will be closed."},
    {4001, "An internal error has occurred.\nThe scanner utility will be closed."},
    {4002, "Running out of memory.\nFailed to scan images.The scanner utility will be closed."},
    {4003, "Running out of disk space.\nFree up disk space available."},
    {4004, "Invalid file name or path is specified.\nChange the file name."},
    {4005, "Cannot save the file in PDF format.\nCheck if a PDF file of the same name is opened in another "
           "application."},
    {4006, "Cannot read the registry. Check the registry path."},
    {4007, "Cannot display thumbnail images because of insufficient memory.\nIncrease available memory."},
    {4008, "Unable to save the image file because the temporary file\nof the scanned image was not found."},
    {4009, "Cannot create the temp directory for storing scanned images\nwithout Administrator authorization .\n The "
           "scanner utility will be closed."},
    {4010, "The specified path does not exist.\nUnable to save the image file."},
    {4011, "A file of the same name %1  is opened in another application.Before overwriting, it is necessary to "
           "close the file.\n\nDo you want to overwrite the file?"},
    {4014, "Cannot open the TWAIN driver. Make sure the TWAIN driver is not \nopened in another application or "
           "scanner connection is proper.\n"},
    {4015, "The scanner sent a page that is not a valid image.\nThe pages scanned before it are kept."},
    {4016, "The folder %1 cannot be written.\nChoose another folder."},
    {4017, "No program could open the help page.\nOpen this file in a web browser:\n%1"},
    {4018, "A scanned image could not be stored as a temporary file:\n%1\nThe pages scanned before it are kept."},
    {4019, "No printer is available.\nAdd a printer to the system, then print again."},
    {4020, "Printing could not start on %1."},
    {4021, "The TWAIN source manager could not be loaded, so no scan can start:\n%1\nReinstall the scanner "
           "driver."},
    {57345, "Lumivue Utility for QF70/90"},
};

}  // namespace

// Walks the table from the top, so the first row would win if an id were repeated. The result
// points at a string literal and must not be freed.
const char* UtilString(int id) {
    for (const StringEntry& entry : kStrings) {
        if (entry.id == id) return entry.text;
    }
    return "";
}

int ShowUtilMessage(HWND owner, int id, UINT type, const char* insert) {
    std::string text = UtilString(id);
    const size_t mark = text.find("%1");
    // Only the first "%1" is replaced, and a null insert just removes it. Message 4020 with
    // "Office" reads "Printing could not start on Office."
    if (mark != std::string::npos) text.replace(mark, 2, insert ? insert : "");
    return MessageBoxA(owner, text.c_str(), UtilString(IDS_APP_TITLE), type);
}

}  // namespace batchscan
