// The scanning utility's string table and its message boxes.
#pragma once

#include "win32/types.h"

namespace batchscan {

// Message ids of the string table.
enum UtilMessage : int {
    MSG_NO_DSM_ENTRY = 4000,
    MSG_INTERNAL_ERROR = 4001,
    MSG_SCAN_OUT_OF_MEMORY = 4002,
    MSG_DISK_FULL = 4003,
    MSG_INVALID_NAME = 4004,
    MSG_PDF_IN_USE = 4005,
    MSG_REGISTRY = 4006,
    MSG_THUMBNAILS = 4007,
    MSG_TEMP_PAGE_MISSING = 4008,
    MSG_NO_TEMP_FOLDER = 4009,
    MSG_PATH_MISSING = 4010,
    MSG_FILE_IN_USE = 4011,
    MSG_OPEN_DRIVER = 4014,
    MSG_MALFORMED_PAGE = 4015,
    MSG_FOLDER_NOT_WRITABLE = 4016,
    MSG_NO_HELP_VIEWER = 4017,
    MSG_PAGE_FILE_FAILED = 4018,
    MSG_NO_PRINTER = 4019,
    MSG_PRINT_NOT_STARTED = 4020,
    MSG_NO_SOURCE_MANAGER = 4021,
};

enum UtilStringId : int {
    IDS_ABOUT = 101,
    IDS_CURRENT_PAGE = 306,
    IDS_APP_TITLE = 57345,
};

// The text of a string id, or "" when the table has none.
const char* UtilString(int id);

// Shows the text of a message id in a message box captioned with the
// program's title; "%1" in the text is replaced by insert. Returns the answer.
int ShowUtilMessage(HWND owner, int id, UINT type, const char* insert = nullptr);

}  // namespace batchscan
