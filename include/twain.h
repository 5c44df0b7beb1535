// TWAIN records and constants as the suite uses them (1.x, and the 2.x
// additions a Linux source manager and its peers speak).
//
// Laid out for this platform's TWAIN ABI: records packed on 2-byte
// boundaries, TW_INT32/TW_UINT32 32 bits wide, handles and memory
// references pointer-sized, TW_STR32 34 bytes. Shared by the source
// manager, the data source, the protocol manager and the application client.
#pragma once

#include <cstddef>
#include <cstdint>

// Basic types.
using TW_INT8 = int8_t;
using TW_INT16 = int16_t;
using TW_INT32 = int32_t;
using TW_UINT8 = uint8_t;
using TW_UINT16 = uint16_t;
using TW_UINT32 = uint32_t;
using TW_BOOL = uint16_t;
using TW_HANDLE = void*;
using TW_MEMREF = void*;
using TW_UINTPTR = uintptr_t;

// Strings keep room for an odd-length text plus its terminator, so each is
// an even number of bytes.
using TW_STR32 = char[34];
using TW_STR64 = char[66];
using TW_STR128 = char[130];
using TW_STR255 = char[256];

#pragma pack(push, 2)

// The value is Whole + Frac / 65536. Frac is unsigned and adds upwards, so -1.5 is Whole -2, Frac
// 32768. On a little-endian machine Whole fills the low half of the 32 bits, so the record must
// not be read as one 16.16 integer.
struct TW_FIX32 {
    TW_INT16 Whole;
    TW_UINT16 Frac;
};

// Right and Bottom are edges, unlike the width and height in DrvCapFrame. An area with left 1 and
// width 8 has Right 9.
struct TW_FRAME {
    TW_FIX32 Left;
    TW_FIX32 Top;
    TW_FIX32 Right;
    TW_FIX32 Bottom;
};

struct TW_VERSION {
    TW_UINT16 MajorNum;
    TW_UINT16 MinorNum;
    TW_UINT16 Language;
    TW_UINT16 Country;
    TW_STR32 Info;
};

// Packing shapes this record: Version ends at 4 + 42 = 46, the two protocol words end at 50, and
// SupportedGroups starts there, where natural alignment would move it to 52.
struct TW_IDENTITY {
    TW_UINT32 Id;
    TW_VERSION Version;
    TW_UINT16 ProtocolMajor;
    TW_UINT16 ProtocolMinor;
    TW_UINT32 SupportedGroups;
    TW_STR32 Manufacturer;
    TW_STR32 ProductFamily;
    TW_STR32 ProductName;
};

struct TW_USERINTERFACE {
    TW_BOOL ShowUI;
    TW_BOOL ModalUI;
    TW_HANDLE hParent;
};

// pEvent points to the platform's window message. The source answers in TWMessage, with MSG_NULL
// when it has nothing to tell the application.
struct TW_EVENT {
    TW_MEMREF pEvent;
    TW_UINT16 TWMessage;
};

// ConType says which container record hContainer holds and must be checked before the block is
// read. hContainer is a memory handle, so it has to be locked to get a pointer.
struct TW_CAPABILITY {
    TW_UINT16 Cap;
    TW_UINT16 ConType;
    TW_HANDLE hContainer;
};

// Capability containers: the item list follows the header in the same block.
struct TW_ONEVALUE {
    TW_UINT16 ItemType;
    // Four bytes hold a number of up to 32 bits. A TW_FRAME (16 bytes) or a string does not fit,
    // so a block that carries one must be larger than sizeof(TW_ONEVALUE).
    TW_UINT32 Item;
};

// CurrentIndex and DefaultIndex are zero-based positions in ItemList, whereas DrvCapEnumeration
// stores the values. With items 200, 300, 400 and 300 selected, the driver's record says 300 and
// this one says 1.
struct TW_ENUMERATION {
    TW_UINT16 ItemType;
    TW_UINT32 NumItems;
    TW_UINT32 CurrentIndex;
    TW_UINT32 DefaultIndex;
    // Declared with one byte but runs on for NumItems items of the size ItemType implies. Three
    // TWTY_UINT16 items need 14 + 3 * 2 = 20 bytes.
    TW_UINT8 ItemList[1];
};

// The five values sit in 32-bit slots whatever ItemType is. For TWTY_FIX32 a slot holds the bytes
// of a TW_FIX32, so they are copied, not converted as an integer.
struct TW_RANGE {
    TW_UINT16 ItemType;
    TW_UINT32 MinValue;
    TW_UINT32 MaxValue;
    TW_UINT32 StepSize;
    TW_UINT32 DefaultValue;
    TW_UINT32 CurrentValue;
};

struct TW_ARRAY {
    TW_UINT16 ItemType;
    TW_UINT32 NumItems;
    TW_UINT8 ItemList[1];
};

struct TW_PENDINGXFERS {
    // Unsigned, so a source that reports -1 for an unknown number of further images shows up as
    // 65535. A test for a negative count would never be true.
    TW_UINT16 Count;
    union {
        TW_UINT32 EOJ;
        TW_UINT32 Reserved;
    };
};

// A failed request returns just TWRC_FAILURE. The reason comes from a second request, DG_CONTROL /
// DAT_STATUS / MSG_GET, which fills this record; TwainAnswerWhileEnding answers that one request
// and fails the others.
struct TW_STATUS {
    TW_UINT16 ConditionCode;
    TW_UINT16 Reserved;
};

struct TW_IMAGEINFO {
    TW_FIX32 XResolution;
    TW_FIX32 YResolution;
    TW_INT32 ImageWidth;
    TW_INT32 ImageLength;
    TW_INT16 SamplesPerPixel;
    // Room for eight samples whatever the image has; the first SamplesPerPixel entries count.
    TW_INT16 BitsPerSample[8];
    TW_INT16 BitsPerPixel;
    TW_BOOL Planar;
    TW_INT16 PixelType;
    TW_UINT16 Compression;
};

struct TW_IMAGELAYOUT {
    TW_FRAME Frame;
    TW_UINT32 DocumentNumber;
    TW_UINT32 PageNumber;
    TW_UINT32 FrameNumber;
};

// Flags decides how TheMem is read: TWMF_POINTER marks an address, TWMF_HANDLE a handle that must
// be locked first. Another bit names the owner.
struct TW_MEMORY {
    TW_UINT32 Flags;
    TW_UINT32 Length;
    TW_MEMREF TheMem;
};

// Describes one strip or tile of the image. Row n of the buffer starts at n * BytesPerRow, which
// may exceed the bytes that the pixels need, so it must not be worked out from Columns.
struct TW_IMAGEMEMXFER {
    TW_UINT16 Compression;
    TW_UINT32 BytesPerRow;
    TW_UINT32 Columns;
    TW_UINT32 Rows;
    TW_UINT32 XOffset;
    TW_UINT32 YOffset;
    TW_UINT32 BytesWritten;
    TW_MEMORY Memory;
};

struct TW_SETUPMEMXFER {
    TW_UINT32 MinBufSize;
    TW_UINT32 MaxBufSize;
    TW_UINT32 Preferred;
};

struct TW_CUSTOMDSDATA {
    TW_UINT32 InfoLength;
    TW_HANDLE hData;
};

struct TW_SETUPFILEXFER {
    // Holds 255 characters and the terminator; a longer path does not fit.
    TW_STR255 FileName;
    TW_UINT16 Format;
    TW_INT16 VRefNum;
};

// Memory functions a TWAIN 2 source manager hands to its peers.
using DSM_MEMALLOCATE = TW_HANDLE (*)(TW_UINT32 size);
using DSM_MEMFREE = void (*)(TW_HANDLE handle);
using DSM_MEMLOCK = TW_MEMREF (*)(TW_HANDLE handle);
using DSM_MEMUNLOCK = void (*)(TW_HANDLE handle);

// Both sides must take container memory from these four functions once a TWAIN 2 manager supplies
// them, because one side frees what the other allocated.
struct TW_ENTRYPOINT {
    TW_UINT32 Size;
    // Kept as a plain address, so it must be cast to DSMENTRYPROC, declared further down, before a
    // call.
    TW_MEMREF DSM_Entry;
    DSM_MEMALLOCATE DSM_MemAllocate;
    DSM_MEMFREE DSM_MemFree;
    DSM_MEMLOCK DSM_MemLock;
    DSM_MEMUNLOCK DSM_MemUnlock;
};

// On Linux the reference constant of TW_CALLBACK is 32 bits; TW_CALLBACK2 widens it.
struct TW_CALLBACK {
    TW_MEMREF CallBackProc;
    TW_UINT32 RefCon;
    TW_INT16 Message;
};

// With 8-byte pointers RefCon starts at 8 and Message at 16, which gives 18 bytes; natural
// alignment would pad the record to 24.
struct TW_CALLBACK2 {
    TW_MEMREF CallBackProc;
    TW_UINTPTR RefCon;
    TW_INT16 Message;
};

#pragma pack(pop)

using pTW_IDENTITY = TW_IDENTITY*;
using pTW_USERINTERFACE = TW_USERINTERFACE*;
using pTW_EVENT = TW_EVENT*;
using pTW_CAPABILITY = TW_CAPABILITY*;
using pTW_ONEVALUE = TW_ONEVALUE*;
using pTW_ENUMERATION = TW_ENUMERATION*;
using pTW_RANGE = TW_RANGE*;
using pTW_ARRAY = TW_ARRAY*;
using pTW_PENDINGXFERS = TW_PENDINGXFERS*;
using pTW_STATUS = TW_STATUS*;
using pTW_IMAGEINFO = TW_IMAGEINFO*;
using pTW_IMAGELAYOUT = TW_IMAGELAYOUT*;
using pTW_IMAGEMEMXFER = TW_IMAGEMEMXFER*;
using pTW_SETUPMEMXFER = TW_SETUPMEMXFER*;
using pTW_CUSTOMDSDATA = TW_CUSTOMDSDATA*;
using pTW_SETUPFILEXFER = TW_SETUPFILEXFER*;
using pTW_ENTRYPOINT = TW_ENTRYPOINT*;
using pTW_CALLBACK = TW_CALLBACK*;
using pTW_CALLBACK2 = TW_CALLBACK2*;

// Sizes of this ABI; a peer built for it reads exactly these bytes.
static_assert(sizeof(TW_STR32) == 34);
static_assert(sizeof(TW_STR64) == 66);
static_assert(sizeof(TW_STR128) == 130);
static_assert(sizeof(TW_STR255) == 256);
static_assert(sizeof(TW_FIX32) == 4);
static_assert(sizeof(TW_FRAME) == 16);
static_assert(sizeof(TW_VERSION) == 42);
static_assert(sizeof(TW_IDENTITY) == 156);
static_assert(sizeof(TW_USERINTERFACE) == 4 + sizeof(void*));
static_assert(sizeof(TW_EVENT) == sizeof(void*) + 2);
static_assert(sizeof(TW_CAPABILITY) == 4 + sizeof(void*));
static_assert(sizeof(TW_ONEVALUE) == 6);
// The header takes 14 bytes, the single declared item 1 and padding 1. Block sizes should start
// from offsetof(ItemList), since sizeof counts two bytes too many.
static_assert(sizeof(TW_ENUMERATION) == 16);
static_assert(sizeof(TW_RANGE) == 22);
static_assert(sizeof(TW_ARRAY) == 8);
static_assert(sizeof(TW_PENDINGXFERS) == 6);
static_assert(sizeof(TW_STATUS) == 4);
static_assert(sizeof(TW_IMAGEINFO) == 42);
static_assert(sizeof(TW_IMAGELAYOUT) == 28);
static_assert(sizeof(TW_MEMORY) == 8 + sizeof(void*));
static_assert(sizeof(TW_IMAGEMEMXFER) == 26 + sizeof(TW_MEMORY));
static_assert(sizeof(TW_SETUPMEMXFER) == 12);
static_assert(sizeof(TW_CUSTOMDSDATA) == 4 + sizeof(void*));
static_assert(sizeof(TW_SETUPFILEXFER) == 260);
static_assert(sizeof(TW_ENTRYPOINT) == 4 + 5 * sizeof(void*));
static_assert(sizeof(TW_CALLBACK) == sizeof(void*) + 6);
static_assert(sizeof(TW_CALLBACK2) == 2 * sizeof(void*) + 2);
// Offsets that peers read directly.
static_assert(offsetof(TW_IDENTITY, Version) == 4);
static_assert(offsetof(TW_IDENTITY, ProtocolMajor) == 46);
static_assert(offsetof(TW_IDENTITY, SupportedGroups) == 50);
static_assert(offsetof(TW_IDENTITY, Manufacturer) == 54);
static_assert(offsetof(TW_IDENTITY, ProductName) == 122);
static_assert(offsetof(TW_USERINTERFACE, hParent) == 4);
static_assert(offsetof(TW_CAPABILITY, hContainer) == 4);
static_assert(offsetof(TW_ONEVALUE, Item) == 2);
static_assert(offsetof(TW_ENUMERATION, ItemList) == 14);
static_assert(offsetof(TW_ARRAY, ItemList) == 6);
static_assert(offsetof(TW_IMAGEMEMXFER, Memory) == 26);

// Entry points.
using DSMENTRYPROC = TW_UINT16 (*)(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg,
                                   TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
using DSENTRYPROC = TW_UINT16 (*)(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                  TW_MEMREF data);

// Protocol version of this declaration set.
#define TWON_PROTOCOLMINOR 9
#define TWON_PROTOCOLMAJOR 1

// Container types.
#define TWON_ARRAY 3
// These are not the driver's container codes: 3 is DRV_CONTAINER_ENUMERATION there but TWON_ARRAY
// here, so a code must be translated on the way across.
#define TWON_ENUMERATION 4
#define TWON_ONEVALUE 5
#define TWON_RANGE 6
#define TWON_ICONID 962
#define TWON_DSMID 461
#define TWON_DSMCODEID 63
#define TWON_DONTCARE8 0xff
#define TWON_DONTCARE16 0xffff
#define TWON_DONTCARE32 0xffffffffu

// Memory flags of TW_MEMORY.
#define TWMF_APPOWNS 0x0001
// One owner bit goes with one form bit: application memory given by address is TWMF_APPOWNS |
// TWMF_POINTER = 0x0009.
#define TWMF_DSMOWNS 0x0002
#define TWMF_DSOWNS 0x0004
#define TWMF_POINTER 0x0008
#define TWMF_HANDLE 0x0010

// Item types.
#define TWTY_INT8 0x0000
#define TWTY_INT16 0x0001
#define TWTY_INT32 0x0002
#define TWTY_UINT8 0x0003
#define TWTY_UINT16 0x0004
#define TWTY_UINT32 0x0005
#define TWTY_BOOL 0x0006
#define TWTY_FIX32 0x0007
// The code says nothing about the item's size: TWTY_FRAME is 8 but an item takes 16 bytes, and
// TWTY_BOOL is 6 but takes 2.
#define TWTY_FRAME 0x0008
#define TWTY_STR32 0x0009
#define TWTY_STR64 0x000a
#define TWTY_STR128 0x000b
#define TWTY_STR255 0x000c

// Data groups.
#define DG_CONTROL 0x0001u
#define DG_IMAGE 0x0002u
#define DG_AUDIO 0x0004u

// Flags of TW_IDENTITY.SupportedGroups: who speaks TWAIN 2.
#define DF_DSM2 0x10000000u
// Shares one 32-bit field with the DG_ bits, so SupportedGroups must be tested with a mask. An
// application with control, image and TWAIN 2 support has 0x20000003, which equals none of the
// single constants.
#define DF_APP2 0x20000000u
#define DF_DS2 0x40000000u

// Data argument types.
#define DAT_NULL 0x0000
#define DAT_CUSTOMBASE 0x8000
#define DAT_CAPABILITY 0x0001
#define DAT_EVENT 0x0002
#define DAT_IDENTITY 0x0003
#define DAT_PARENT 0x0004
#define DAT_PENDINGXFERS 0x0005
#define DAT_SETUPMEMXFER 0x0006
#define DAT_SETUPFILEXFER 0x0007
#define DAT_STATUS 0x0008
#define DAT_USERINTERFACE 0x0009
#define DAT_XFERGROUP 0x000a
#define DAT_TWUNKIDENTITY 0x000b
#define DAT_CUSTOMDSDATA 0x000c
#define DAT_DEVICEEVENT 0x000d
#define DAT_FILESYSTEM 0x000e
#define DAT_PASSTHRU 0x000f
#define DAT_CALLBACK 0x0010
#define DAT_CALLBACK2 0x0012
#define DAT_ENTRYPOINT 0x0403
// The codes from here to DAT_EXTIMAGEINFO go with DG_IMAGE; DAT_ENTRYPOINT above, despite its high
// number, goes with DG_CONTROL.
#define DAT_IMAGEINFO 0x0101
#define DAT_IMAGELAYOUT 0x0102
#define DAT_IMAGEMEMXFER 0x0103
#define DAT_IMAGENATIVEXFER 0x0104
#define DAT_IMAGEFILEXFER 0x0105
#define DAT_CIECOLOR 0x0106
#define DAT_GRAYRESPONSE 0x0107
#define DAT_RGBRESPONSE 0x0108
#define DAT_JPEGCOMPRESSION 0x0109
#define DAT_PALETTE8 0x010a
#define DAT_EXTIMAGEINFO 0x010b

// Messages.
#define MSG_NULL 0x0000
#define MSG_CUSTOMBASE 0x8000
#define MSG_GET 0x0001
#define MSG_GETCURRENT 0x0002
#define MSG_GETDEFAULT 0x0003
#define MSG_GETFIRST 0x0004
#define MSG_GETNEXT 0x0005
#define MSG_SET 0x0006
#define MSG_RESET 0x0007
#define MSG_QUERYSUPPORT 0x0008
// This message and the next three travel from the source to the application as notices; they are
// not requests that the application sends.
#define MSG_XFERREADY 0x0101
#define MSG_CLOSEDSREQ 0x0102
#define MSG_CLOSEDSOK 0x0103
#define MSG_DEVICEEVENT 0x0104
#define MSG_CHECKSTATUS 0x0201
#define MSG_OPENDSM 0x0301
#define MSG_CLOSEDSM 0x0302
#define MSG_OPENDS 0x0401
#define MSG_CLOSEDS 0x0402
#define MSG_USERSELECT 0x0403
#define MSG_DISABLEDS 0x0501
#define MSG_ENABLEDS 0x0502
#define MSG_ENABLEDSUIONLY 0x0503
#define MSG_PROCESSEVENT 0x0601
// Needed after each image, also a cancelled one, before the next can start; its TW_PENDINGXFERS
// tells how many remain.
#define MSG_ENDXFER 0x0701
#define MSG_STOPFEEDER 0x0702
#define MSG_REGISTER_CALLBACK 0x0902

// Return codes.
#define TWRC_CUSTOMBASE 0x8000
#define TWRC_SUCCESS 0
#define TWRC_FAILURE 1
// Not a failure: the request was carried out, but the source may have changed a value, so the
// caller should read back what is in force.
#define TWRC_CHECKSTATUS 2
#define TWRC_CANCEL 3
#define TWRC_DSEVENT 4
#define TWRC_NOTDSEVENT 5
// A completed image transfer ends with this code, not TWRC_SUCCESS. In a memory transfer
// TWRC_SUCCESS means that more strips follow.
#define TWRC_XFERDONE 6
#define TWRC_ENDOFLIST 7
#define TWRC_INFONOTSUPPORTED 8
#define TWRC_DATANOTAVAILABLE 9

// Condition codes.
#define TWCC_CUSTOMBASE 0x8000
// Condition codes and return codes are separate number sets that overlap: 1 is TWCC_BUMMER here
// and TWRC_FAILURE above.
#define TWCC_SUCCESS 0
#define TWCC_BUMMER 1
#define TWCC_LOWMEMORY 2
#define TWCC_NODS 3
#define TWCC_MAXCONNECTIONS 4
#define TWCC_OPERATIONERROR 5
#define TWCC_BADCAP 6
#define TWCC_BADPROTOCOL 9
#define TWCC_BADVALUE 10
#define TWCC_SEQERROR 11
#define TWCC_BADDEST 12
#define TWCC_CAPUNSUPPORTED 13
#define TWCC_CAPBADOPERATION 14
#define TWCC_CAPSEQERROR 15
#define TWCC_DENIED 16
#define TWCC_FILEEXISTS 17
#define TWCC_FILENOTFOUND 18
#define TWCC_NOTEMPTY 19
#define TWCC_PAPERJAM 20
#define TWCC_PAPERDOUBLEFEED 21
#define TWCC_FILEWRITEERROR 22
#define TWCC_CHECKDEVICEONLINE 23

// Query-support bits.
#define TWQC_GET 0x0001
// Bits to be combined: a capability that can be read and set but nothing else answers 0x0003.
#define TWQC_SET 0x0002
#define TWQC_GETDEFAULT 0x0004
#define TWQC_GETCURRENT 0x0008
#define TWQC_RESET 0x0010

// Capabilities.
#define CAP_CUSTOMBASE 0x8000
#define CAP_XFERCOUNT 0x0001
#define ICAP_COMPRESSION 0x0100
#define ICAP_PIXELTYPE 0x0101
#define ICAP_UNITS 0x0102
#define ICAP_XFERMECH 0x0103
#define CAP_AUTHOR 0x1000
#define CAP_CAPTION 0x1001
#define CAP_FEEDERENABLED 0x1002
#define CAP_FEEDERLOADED 0x1003
#define CAP_TIMEDATE 0x1004
#define CAP_SUPPORTEDCAPS 0x1005
#define CAP_EXTENDEDCAPS 0x1006
#define CAP_AUTOFEED 0x1007
#define CAP_CLEARPAGE 0x1008
#define CAP_FEEDPAGE 0x1009
#define CAP_REWINDPAGE 0x100a
#define CAP_INDICATORS 0x100b
#define CAP_SUPPORTEDCAPSEXT 0x100c
#define CAP_PAPERDETECTABLE 0x100d
#define CAP_UICONTROLLABLE 0x100e
#define CAP_DEVICEONLINE 0x100f
#define CAP_AUTOSCAN 0x1010
#define CAP_THUMBNAILSENABLED 0x1011
#define CAP_DUPLEX 0x1012
#define CAP_DUPLEXENABLED 0x1013
#define CAP_ENABLEDSUIONLY 0x1014
#define CAP_CUSTOMDSDATA 0x1015
#define CAP_ENDORSER 0x1016
#define CAP_JOBCONTROL 0x1017
#define ICAP_AUTOBRIGHT 0x1100
#define ICAP_BRIGHTNESS 0x1101
#define ICAP_CONTRAST 0x1103
#define ICAP_CUSTHALFTONE 0x1104
#define ICAP_EXPOSURETIME 0x1105
#define ICAP_FILTER 0x1106
#define ICAP_FLASHUSED 0x1107
#define ICAP_GAMMA 0x1108
#define ICAP_HALFTONES 0x1109
#define ICAP_HIGHLIGHT 0x110a
#define ICAP_IMAGEFILEFORMAT 0x110c
#define ICAP_LAMPSTATE 0x110d
#define ICAP_LIGHTSOURCE 0x110e
#define ICAP_ORIENTATION 0x1110
#define ICAP_PHYSICALWIDTH 0x1111
#define ICAP_PHYSICALHEIGHT 0x1112
#define ICAP_SHADOW 0x1113
#define ICAP_FRAMES 0x1114
#define ICAP_XNATIVERESOLUTION 0x1116
#define ICAP_YNATIVERESOLUTION 0x1117
// Counted in pixels per current ICAP_UNITS unit, so 300 per inch becomes about 118.11 once the
// unit is centimetres.
#define ICAP_XRESOLUTION 0x1118
#define ICAP_YRESOLUTION 0x1119
#define ICAP_MAXFRAMES 0x111a
#define ICAP_TILES 0x111b
#define ICAP_BITORDER 0x111c
#define ICAP_CCITTKFACTOR 0x111d
#define ICAP_LIGHTPATH 0x111e
#define ICAP_PIXELFLAVOR 0x111f
#define ICAP_PLANARCHUNKY 0x1120
#define ICAP_ROTATION 0x1121
#define ICAP_SUPPORTEDSIZES 0x1122
#define ICAP_THRESHOLD 0x1123
#define ICAP_XSCALING 0x1124
#define ICAP_YSCALING 0x1125
#define ICAP_BITORDERCODES 0x1126
#define ICAP_PIXELFLAVORCODES 0x1127
#define ICAP_JPEGPIXELTYPE 0x1128
#define ICAP_TIMEFILL 0x112a
#define ICAP_BITDEPTH 0x112b
#define ICAP_BITDEPTHREDUCTION 0x112c
#define ICAP_UNDEFINEDIMAGESIZE 0x112d
#define ICAP_IMAGEDATASET 0x112e
#define ICAP_EXTIMAGEINFO 0x112f
#define ICAP_MINIMUMHEIGHT 0x1130
#define ICAP_MINIMUMWIDTH 0x1131

// ICAP_XFERMECH values.
#define TWSX_NATIVE 0
#define TWSX_FILE 1
#define TWSX_MEMORY 2

// ICAP_PIXELTYPE values.
#define TWPT_BW 0
#define TWPT_GRAY 1
#define TWPT_RGB 2
#define TWPT_PALETTE 3
#define TWPT_CMY 4
#define TWPT_CMYK 5
#define TWPT_YUV 6
#define TWPT_YUVK 7
#define TWPT_CIEXYZ 8

// ICAP_UNITS values.
#define TWUN_INCHES 0
// Changing the unit changes the meaning of frame and size numbers: 1 inch is 2.54 centimetres, 6
// picas, 72 points or 1440 twips.
#define TWUN_CENTIMETERS 1
#define TWUN_PICAS 2
#define TWUN_POINTS 3
#define TWUN_TWIPS 4
#define TWUN_PIXELS 5

// ICAP_SUPPORTEDSIZES values.
#define TWSS_NONE 0
#define TWSS_A4LETTER 1
#define TWSS_B5LETTER 2
#define TWSS_USLETTER 3
#define TWSS_USLEGAL 4
#define TWSS_A5 5
#define TWSS_B4 6
#define TWSS_B6 7
// The value 8 has no name in this list, so a table indexed by paper code needs a gap there.
#define TWSS_USLEDGER 9
#define TWSS_USEXECUTIVE 10
#define TWSS_A3 11
#define TWSS_B3 12
#define TWSS_A6 13
#define TWSS_C4 14
#define TWSS_C5 15
#define TWSS_C6 16

// ICAP_ORIENTATION and ICAP_ROTATION values.
#define TWOR_ROT0 0
#define TWOR_ROT90 1
#define TWOR_ROT180 2
#define TWOR_ROT270 3
#define TWOR_PORTRAIT TWOR_ROT0
// An alias, equal to 3, so a switch cannot have cases for both TWOR_LANDSCAPE and TWOR_ROT270. The
// codes count quarter turns, not degrees.
#define TWOR_LANDSCAPE TWOR_ROT270

// ICAP_COMPRESSION values.
#define TWCP_NONE 0
#define TWCP_PACKBITS 1
#define TWCP_GROUP31D 2
#define TWCP_GROUP31DEOL 3
#define TWCP_GROUP32D 4
#define TWCP_GROUP4 5
#define TWCP_JPEG 6
#define TWCP_LZW 7
#define TWCP_JBIG 8

// ICAP_BITORDER, ICAP_PIXELFLAVOR, ICAP_PLANARCHUNKY values.
#define TWBO_LSBFIRST 0
// The leftmost pixel is in bit 7, as in the rows of OcrImageDescriptor.
#define TWBO_MSBFIRST 1
#define TWPF_CHOCOLATE 0
// A zero bit is white, so a 1-bit page where 1 means ink is vanilla; under TWPF_CHOCOLATE the same
// bits would show inverted.
#define TWPF_VANILLA 1
#define TWPC_CHUNKY 0
#define TWPC_PLANAR 1

// ICAP_IMAGEFILEFORMAT values.
#define TWFF_TIFF 0
#define TWFF_PICT 1
#define TWFF_BMP 2
#define TWFF_XBM 3
#define TWFF_JFIF 4

// Language and country of TW_VERSION.
#define TWLG_USA 13
// Country and language are numbered separately, so the USA is 1 here and 13 as a language.
#define TWCY_USA 1
