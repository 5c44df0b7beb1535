// Checks before a save: a usable folder, a usable prefix, and output files
// that may be replaced.
#pragma once

#include "win32/types.h"

namespace batchscan {

// 1 when a probe file can be created (and is removed again) in the folder
// of 1 to 100 characters; a doubled separator only at the start.
int CanWriteFolder(const char* folder);
// Why CanWriteFolder refuses a folder, as the message to show: 4004 for a
// malformed folder name, 4010 for a folder that does not exist, 4016 for one
// that cannot be written.
int FolderRefusal(const char* folder);
// Shows the message of FolderRefusal, naming the folder.
void ShowFolderRefusal(HWND owner, const char* folder);

// 1 when the prefix names files inside the folder and a probe file can be made with it.
int CanUsePrefix(const char* folder, const char* prefix);

// Asks the user whether an existing output file may be replaced.
class OverwriteQuestion {
public:
    virtual ~OverwriteQuestion() = default;
    // 1 Proceed, 2 Abort.
    virtual int AskOverwrite(const char* fileName) = 0;
};

// Results of CheckOutputFiles.
enum OutputCheck : int { OUTPUT_REFUSED = 0, OUTPUT_GO_ON = 1, OUTPUT_ABORTED = 2 };

// Checks the output files an export of count pages from file number
// number would write (one file for multi-page TIFF and PDF): 1 go on, 0 or 2 not.
int CheckOutputFiles(OverwriteQuestion* dialog, const char* folder, const char* prefix, int number, int fileType,
                     int count = 1);

}  // namespace batchscan
