// A scripted source manager with one source behind it, built as twain_32.so
// and copied into a test's own Windows folder. A test reaches its script
// and its log through FakeDsmControl in the loaded copy.
//
// Built with FAKE_DSM_LINUX (as libtwaindsm.so) it stands in for the
// system's Linux source manager: TWAIN 2 (DF_DSM2, DAT_ENTRYPOINT with
// calloc/free, DAT_CALLBACK), a DF_DS2 source, plain-pointer handles both
// ways (a global memory block offered as a container is refused), and the
// source's notices only through the application's callback (FakeDsmNotify).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "twain.h"
#include "win32/types.h"

// How the source answers one capability.
struct FakeCapability {
    TW_UINT16 setRc = TWRC_SUCCESS;
    TW_UINT16 getRc = TWRC_SUCCESS;  // MSG_GET and MSG_GETCURRENT
    // Container of a query's answer: one value, enumeration, range or array.
    TW_UINT16 answer = TWON_ONEVALUE;
    TW_UINT16 current = 0;
    // An accepted MSG_SET keeps the current value instead of taking the new one.
    bool keepsValue = false;
    // CurrentIndex of an enumeration answer; its list is {0x7777, current, 0x6666}.
    TW_UINT32 enumIndex = 1;
};

// One page of the batch and how its native transfer ends.
struct FakePage {
    TW_UINT16 rc = TWRC_XFERDONE;
    int32_t width = 64;
    int32_t height = 16;
    bool nullHandle = false;  // XFERDONE without an image
    bool lyingHeader = false; // the DIB's header claims far more rows than it holds
};

struct FakeCall {
    TW_UINT32 dg = 0;
    TW_UINT16 dat = 0;
    TW_UINT16 msg = 0;
    bool toSource = false;
    TW_UINT16 rc = 0;
    // DAT_CAPABILITY
    TW_UINT16 cap = 0;
    TW_UINT16 conType = 0;
    TW_UINT16 itemType = 0;
    TW_UINT32 item = 0;
    // DAT_USERINTERFACE
    TW_UINT16 showUI = 0;
    TW_UINT16 modalUI = 0;
    void* parent = nullptr;
    // DAT_PARENT: the window the data points at
    void* parentWindow = nullptr;
};

struct FakeDsm {
    // The manager's list and its answers.
    std::vector<std::string> sources{"Other Scanner", "Orvane QF-70/90"};
    int defaultSource = 1;     // index into sources, -1 for none
    int userChoice = 1;        // what the user picks in the selection dialog, -1 cancels
    TW_UINT16 openDsmRc = TWRC_SUCCESS;
    TW_UINT16 openDsRc = TWRC_SUCCESS;
    TW_UINT16 enableRc = TWRC_SUCCESS;
    TW_UINT16 getDefaultRc = TWRC_SUCCESS;
    // The source's capabilities; one missing here answers like a default FakeCapability.
    std::map<TW_UINT16, FakeCapability> caps;
    // The batch that a transfer-ready event starts.
    std::vector<FakePage> pages;
    bool countUnknown = false;  // pending Count -1 until the last page
    bool countSaysNone = false; // MSG_ENDXFER answers Count 0 while pages remain
    // Window messages that are the source's.
    UINT xferReadyMessage = 0x0401;
    UINT closeRequestMessage = 0x0402;
    UINT sourceMessage = 0x0403;  // the source's, without a TWAIN message

    // What happened.
    bool managerOpen = false;
    int sourceState = 0;  // 0 closed, else TWAIN state 4 to 7
    size_t nextPage = 0;
    std::vector<FakeCall> calls;
    std::vector<HGLOBAL> images;   // DIBs handed out
    int containersHandedOut = 0;
    TW_IDENTITY lastOrigin{};

    // The Linux stand-in's view of the application.
    bool linuxConventions = false;
    int entryPointCalls = 0;
    int memAllocations = 0;            // through the entry point's DSM_MemAllocate
    int globalContainers = 0;          // containers that were global memory blocks
    int plainContainers = 0;
    DSMENTRYPROC callback = nullptr;   // registered by the application
    TW_UINT16 callbackRecord = 0;      // DAT_CALLBACK or DAT_CALLBACK2, as registered
    bool onlyCallback2 = false;        // refuses DAT_CALLBACK
    int eventCalls = 0;                // DAT_EVENT calls that reached the source
};

extern "C" FakeDsm* FakeDsmControl();
// Linux stand-in: the source sends a notice (DAT_NULL) through the callback;
// MSG_XFERREADY puts it in state 6 first. TWRC_FAILURE when no callback is registered.
extern "C" TW_UINT16 FakeDsmNotify(TW_UINT16 msg);
