// Single values under the data source's device key, read and written
// without a list.
#include <cstdio>
#include <cstring>

#include "settings.h"
#include "win32/files.h"
#include "win32/msgbox.h"

namespace {

constexpr size_t kPathBufferSize = 256;
constexpr size_t kValueBufferSize = 255;
constexpr char kProductKey[] = "Lumivue QF";
constexpr char kDevicesKey[] = "Lumivue QF Devices";

// "Software\<root key>\<key2>\<subKey>"; false when it would not fit the
// 256-byte buffer the rest of the suite keeps such paths in.
bool devicePath(const char* key2, const char* subKey, char (&path)[kPathBufferSize]) {
    // snprintf returns the length the whole path needs, so 255 characters fit with the terminator
    // and 256 are refused instead of being cut. A null subKey leaves the path ending in a
    // backslash.
    int n = snprintf(path, sizeof path, "Software\\%s\\%s\\%s", QF_DEVICE_ROOT_KEY, key2, subKey ? subKey : "");
    return n >= 0 && static_cast<size_t>(n) < sizeof path;
}

void showWriteFailure(LONG error) {
    char text[MAX_PATH] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(error),
                   MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    MessageBoxA(nullptr, text, "", MB_OK);
}

// A path that is too long or a key that cannot be opened ends the write silently; only a failed
// RegSetValueExA shows a message box.
void writeDeviceValue(const char* key2, const char* subKey, const char* name, DWORD type, const BYTE* data,
                      DWORD size) {
    char path[kPathBufferSize];
    if (!devicePath(key2, subKey, path)) return;
    HKEY key = OpenUserKey(path);
    if (!key) return;
    LONG rc = RegSetValueExA(key, name, 0, type, data, size);
    if (rc != ERROR_SUCCESS) showWriteFailure(rc);
    RegCloseKey(key);
}

}  // namespace

// Opens the key, or creates it when opening fails. The caller owns the returned handle and must
// close it with RegCloseKey; null means both attempts failed.
HKEY OpenUserKey(const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) return key;
    DWORD disposition = 0;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, const_cast<char*>("option"), REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, &disposition) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

void SetDeviceDword(const char* name, DWORD value, const char* subKey, int productFlag) {
    // REG_DWORD data is stored low byte first: 0x01020304 becomes 04 03 02 01.
    const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                           static_cast<BYTE>(value >> 24)};
    writeDeviceValue(productFlag ? kProductKey : kDevicesKey, subKey, name, REG_DWORD, bytes, sizeof bytes);
}

void SetDeviceString(const char* name, const char* text, const char* subKey) {
    if (!text) text = "";
    // The size of REG_SZ data includes the terminator, so "abc" is written as 4 bytes and null
    // text as a single zero byte.
    writeDeviceValue(kDevicesKey, subKey, name, REG_SZ, reinterpret_cast<const BYTE*>(text),
                     static_cast<DWORD>(strlen(text) + 1));
}

// The default goes into the buffer before the registry is touched, so each later failure leaves it
// there. A return of 0 means only that the key opened: a missing value also gives 0, with the
// default in the buffer.
LONG QueryDeviceValue(const char* name, char* buffer, const char* defaultText, const char* subKey, int fromUser) {
    if (!buffer) return ERROR_INVALID_PARAMETER;
    // The caller may pass the buffer itself as the default; its text then stays in place and is
    // only terminated if no zero byte is found in its 255 bytes.
    if (defaultText != buffer) {
        const char* text = defaultText ? defaultText : "";
        size_t n = strnlen(text, kValueBufferSize - 1);
        memmove(buffer, text, n);
        buffer[n] = '\0';
    } else if (!memchr(buffer, '\0', kValueBufferSize)) {
        buffer[kValueBufferSize - 1] = '\0';
    }
    char path[kPathBufferSize];
    if (!devicePath(kDevicesKey, subKey, path)) return ERROR_BAD_PATHNAME;
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(fromUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, path, 0,
                            fromUser ? KEY_ALL_ACCESS : KEY_READ, &key);
    if (rc != ERROR_SUCCESS) return rc;
    // The value is read into a local block so that a failed query cannot disturb the default
    // already in the buffer.
    BYTE value[kValueBufferSize];
    DWORD size = sizeof value;
    DWORD type = 0;
    // A value too long for the buffer leaves the default, like a missing one.
    if (RegQueryValueExA(key, name, nullptr, &type, value, &size) == ERROR_SUCCESS) {
        // Leaves room for the terminator: a value of exactly 255 bytes is cut to 254. The bytes
        // are copied whatever the registry type, so a REG_DWORD arrives as four raw bytes, not as
        // digits.
        if (size >= kValueBufferSize) size = kValueBufferSize - 1;
        memcpy(buffer, value, size);
        buffer[size] = '\0';
    }
    RegCloseKey(key);
    return 0;
}

// The leading :: in these wrappers selects the free function; without it the member would call
// itself without end.
void CRegValueList::SetDeviceDword(const char* name, DWORD value, const char* subKey, int productFlag) {
    ::SetDeviceDword(name, value, subKey, productFlag);
}

void CRegValueList::SetDeviceString(const char* name, const char* text, const char* subKey) {
    ::SetDeviceString(name, text, subKey);
}

HKEY CRegValueList::OpenUserKey(const char* path) { return ::OpenUserKey(path); }

LONG CRegValueList::QueryDeviceValue(const char* name, char* buffer, const char* defaultText, const char* subKey,
                                     int fromUser) {
    return ::QueryDeviceValue(name, buffer, defaultText, subKey, fromUser);
}
