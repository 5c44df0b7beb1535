// The TWAIN application client (twclient.so): the scanning utility's way to
// the TWAIN data source manager, the suite's data source and its images.
//
// One TWAIN session per process stands behind every tw_Interface. All
// members and the callbacks they make run on the application's window
// thread; the callbacks run inside HandleMessage.
#pragma once

#include <cstdint>

#include "qf_export.h"
#include "win32/types.h"

struct MSG;

// Results of the members (0 = success).
enum tw_ErrorCode : uint32_t {
    tw_Success = 0,
    tw_ErrWrongState = 0x80000001,     // wrong state, manager already loaded, or no session
    tw_ErrNegotiation = 0x80000002,    // capability negotiation failed
    tw_ErrNoEntry = 0x80000003,        // TWAIN_32.DLL has no DSM_Entry
    tw_ErrLoad = 0x80000004,           // TWAIN_32.DLL could not be loaded
    tw_ErrNullArgument = 0x80000005,   // a required argument is null
    tw_ErrOpenManager = 0x80001001,    // the source manager could not be opened
    tw_ErrOpenSource = 0x80001002,     // the data source could not be found or opened
    tw_ErrEnableSource = 0x80001003,   // the data source could not be enabled
    tw_ErrSelectSource = 0x80001004,   // selection failed or cancelled, or no default source
};

// First argument of tw_ScanCallback.
enum tw_CallbackKind : uint32_t {
    // The batch ended after a transfer-ready event; the source is disabled and
    // closed and the manager closed. Value: 1 normal end, 0 failure.
    tw_BatchEnded = 1,
    // One native transfer finished. Value 1: GetScanImage holds the image;
    // 0: the transfer failed or was cancelled. The result steers the batch:
    // > 0 next image, 0 stop normally, < 0 stop with failure.
    tw_ImageTransferred = 2,
    // The source asked to be closed; it is disabled and closed, the manager stays open. Value 0.
    tw_SourceClosed = 3,
};

using tw_ScanCallback = int (*)(uint32_t kind, int value);

// The scan settings handed to StartScan: eighteen 32-bit fields.
struct __ScanSetInterface {
    int32_t reserved0;
    float xResolution;      // dots per inch
    float yResolution;
    int32_t areaLeft;
    int32_t areaTop;
    int32_t areaWidth;
    int32_t areaHeight;
    int32_t showUI;         // nonzero: the source shows its own window
    int32_t reserved8;
    int32_t transferCount;  // images wanted, or -1 for all pages
    int32_t pageSize;       // TWSS_ paper-size code (low 16 bits)
    int32_t imageMode;      // the suite's image mode (low 16 bits)
    int32_t autoSize;       // nonzero: the page size follows the document
    int32_t maxSize;        // nonzero: the largest size the device scans
    int32_t reserved14;
    int32_t scanRange;      // the suite's scan-range mode (low 16 bits)
    int32_t pageCount;      // pages to scan as entered by the user
    int32_t landscape;      // nonzero: the document lies in landscape
};
static_assert(sizeof(__ScanSetInterface) == 72);

// The application allocates this object, so its layout is part of the
// interface: a reserved word and the handle of the loaded source manager.
class QF_EXPORT tw_Interface {
public:
    tw_Interface();
    ~tw_Interface();
    tw_Interface& operator=(const tw_Interface& other);

    // Walks the session down to state 1 and frees the source manager. Always 0.
    int Close();
    // Frees the image of the last transfer.
    void FreeScanImage();
    // The global memory handle of the last transfer's packed DIB, or null.
    void* GetScanImage();
    // ProductName of the manager's default source, or null; valid until the next call.
    char* GetSelecedDS(void* parentWindow);
    // Offers a window message to the source while a scan runs; nonzero when it was the source's.
    int HandleMessage(void* unused, MSG* message);
    // Loads the source manager (TWAIN_32.DLL from the Windows folder, or the
    // library $QF_TWAIN_MANAGER names by its absolute path) and binds DSM_Entry.
    int Open();
    // Lets the user pick the default source.
    int SelectDS(void* parentWindow);
    // Opens the suite's source, negotiates the settings and enables it.
    int StartScan(void* parentWindow, tw_ScanCallback callback, __ScanSetInterface* settings);

private:
    int32_t reserved_;
    // A pointer, not a 32-bit word: a module handle does not fit one here.
    HMODULE module_;
};
static_assert(sizeof(tw_Interface) == 2 * sizeof(void*));
