// The settings store: named, typed values read from and written to one
// registry key as a whole, and single device values read and written by name.
//
// Every module of the data source that reads the registry links its own copy
// of this static library; it keeps no process-wide state, so copies in
// several modules of one process never interfere.
#pragma once

#include <cstdint>

#include "win32/registry.h"

// The kinds of value the store holds.
enum RegValueType : int32_t {
    RegValueNumber16 = 0,  // REG_NONE
    RegValueNumber32 = 1,  // REG_DWORD (also REG_DWORD_BIG_ENDIAN when loaded)
    RegValueString = 2,    // REG_SZ
    RegValueBinary = 3,    // REG_BINARY (and the other raw types when loaded)
};

// The data source's root key under "Software" of either hive.
#define QF_DEVICE_ROOT_KEY "Orvane\\LumivueQF\\1.0\\Devices\\QF70/90"

// One named value. Its data block always holds one zero byte after the data,
// so string data is always terminated.
class CRegValue final {
public:
    CRegValue();
    CRegValue(const char* name, const char* text, int type);
    CRegValue(const char* name, const void* bytes, int count, int type);
    ~CRegValue();
    CRegValue(const CRegValue&) = delete;
    CRegValue& operator=(const CRegValue&) = delete;

    virtual const char* GetName();
    virtual int SetName(const char* name);
    virtual void* GetData();
    virtual int GetLength();
    virtual int SetBinary(const void* bytes, int count, int type);
    virtual int SetString(const char* text, int type);
    virtual int GetType();
    virtual int CompareValue(int descending, const void* other);
    virtual int Compare(int descending, const CRegValue* other);

    char* name;
    void* data;
    int32_t length;
    int32_t type;
};

// An ordered list of values that owns them. Names compare byte for byte.
class CRegValueList final {
public:
    CRegValueList();
    ~CRegValueList();
    CRegValueList(const CRegValueList&) = delete;
    CRegValueList& operator=(const CRegValueList&) = delete;

    virtual CRegValue* Find(const char* name);
    virtual CRegValue* Get(const char* name);
    virtual CRegValue* GetAt(int index);
    virtual int GetValueAt(int index, char* nameOut, void* dataOut, int* lengthOut, int* typeOut);
    virtual int SetBinary(const char* name, const void* bytes, int count, int type);
    virtual int SetString(const char* name, const char* text, int type);
    virtual void* GetData(const char* name);
    virtual int GetLength(const char* name);
    virtual int RemoveAt(int index);
    virtual int Remove(const char* name);
    virtual int RemoveAll();
    // root\"Software"\key1\key2\key3: 0, or -6 to -3 for the level that did not open.
    virtual int Load(const char* key1, const char* key2, const char* key3, HKEY root);
    // Replaces key3's values with the list's: 0, or -4 to -1.
    virtual int Save(const char* key1, const char* key2, const char* key3, HKEY root);

    static void SetDeviceDword(const char* name, DWORD value, const char* subKey, int productFlag);
    static void SetDeviceString(const char* name, const char* text, const char* subKey);
    static HKEY OpenUserKey(const char* path);
    static LONG QueryDeviceValue(const char* name, char* buffer, const char* defaultText, const char* subKey,
                                 int fromUser);

    CRegValue** items;
    int32_t count;
    int32_t capacity;

private:
    CRegValue* append(CRegValue* value);
};

// The device-value functions, also callable without the class name.
void SetDeviceDword(const char* name, DWORD value, const char* subKey, int productFlag);
void SetDeviceString(const char* name, const char* text, const char* subKey);
HKEY OpenUserKey(const char* path);
// The buffer must hold 255 bytes; it is left terminated in every case.
LONG QueryDeviceValue(const char* name, char* buffer, const char* defaultText, const char* subKey, int fromUser);
