/*
 * Opens a chain of registry keys downwards from a hive, then searches the values of the last one
 * for ProductId and turns its text into a model code. A null name or a key that does not open ends
 * the walk with MODEL_NO_KEY. A value that is absent, not a string or not recognised gives
 * MODEL_OTHER.
 */
#include "installed_model.h"

#include <cstring>

namespace batchscan {

int CheckInstalledModel(const char* key1, const char* key2, const char* key3, HKEY hive) {
    HKEY keys[4] = {};
    const char* path[4] = {"Software", key1, key2, key3};
    HKEY parent = hive;
    int opened = 0;
    int result = MODEL_OTHER;
    for (; opened < 4; ++opened) {
        if (!path[opened] || RegOpenKeyExA(parent, path[opened], 0, KEY_READ, &keys[opened]) != ERROR_SUCCESS) {
            result = MODEL_NO_KEY;
            break;
        }
        parent = keys[opened];
    }
    if (opened == 4) {
        for (DWORD index = 0;; ++index) {
            char name[261] = {};
            DWORD nameSize = sizeof name;
            char data[1024] = {};
            DWORD dataSize = sizeof data - 1;
            DWORD type = 0;
            const LONG rc = RegEnumValueA(parent, index, name, &nameSize, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataSize);
            // A value too large for the buffers is passed over; the loop still moves on to the
            // next index.
            if (rc == ERROR_MORE_DATA) continue;
            if (rc != ERROR_SUCCESS) break;
            if (std::strcmp(name, "ProductId") != 0) continue;
            if (type != REG_SZ && type != REG_EXPAND_SZ) break;
            // Registry strings may be stored without a terminator; the size offered was one less
            // than the buffer to leave room for it.
            data[dataSize < sizeof data ? dataSize : sizeof data - 1] = 0;
            // QF90TRN also contains QF90, so the longer text is tested inside this branch. QF70TRN
            // stays MODEL_OTHER.
            if (std::strstr(data, "QF90")) {
                result = std::strstr(data, "QF90TRN") ? MODEL_QF90_TRN : MODEL_QF90;
            } else if (std::strstr(data, "QF70") && !std::strstr(data, "QF70TRN")) {
                result = MODEL_QF70;
            }
            break;
        }
    }
    // Only the keys that did open are closed, the deepest first.
    for (int i = opened - 1; i >= 0; --i) RegCloseKey(keys[i]);
    return result;
}

}  // namespace batchscan
