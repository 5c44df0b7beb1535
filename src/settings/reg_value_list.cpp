/*
 * Keeps an array of owned values in memory and moves it to and from a registry key. Load empties
 * the list and fills it from the key through SetBinary, callers look up or change values by name,
 * and Save gathers the list into one array and replaces the key's values with it. Adding goes
 * through append, which alone grows the array, and removal goes through RemoveAt, which closes the
 * gap. Registry handles are held by a KeyChain, so each return path closes them.
 */
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "settings.h"

namespace {

constexpr int32_t kGrowth = 64;
constexpr DWORD kNameBufferSize = 260;
constexpr char kKeyClass[] = "option";

// Registry types as the store holds them; -1 for types it does not load.
int storedType(DWORD registryType) {
    switch (registryType) {
        case REG_NONE:
            return RegValueNumber16;
        case REG_DWORD:
        case REG_DWORD_BIG_ENDIAN:
            return RegValueNumber32;
        case REG_SZ:
            return RegValueString;
        case REG_EXPAND_SZ:
        case REG_BINARY:
        case REG_LINK:
        case REG_MULTI_SZ:
        case REG_RESOURCE_LIST:
            return RegValueBinary;
        default:
            return -1;
    }
}

// Each stored type maps back to one registry type, so a REG_EXPAND_SZ value loaded as
// RegValueBinary is saved as REG_BINARY.
DWORD registryType(int type) {
    switch (type) {
        case RegValueNumber16:
            return REG_NONE;
        case RegValueNumber32:
            return REG_DWORD;
        case RegValueString:
            return REG_SZ;
        default:
            return REG_BINARY;
    }
}

// Closes the keys it holds, innermost first.
class KeyChain {
public:
    // Closes only keys that were opened here; the root from start stays the caller's. Do not copy
    // a KeyChain, since both copies would close the same handles.
    ~KeyChain() {
        for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) RegCloseKey(*it);
    }
    bool open(const char* subKey, REGSAM access) {
        HKEY key = nullptr;
        // Opens relative to the innermost key, so successive calls walk down one level each. On
        // failure the chain is unchanged and last() still names the level above.
        if (RegOpenKeyExA(last(), subKey ? subKey : "", 0, access, &key) != ERROR_SUCCESS) return false;
        keys_.push_back(key);
        return true;
    }
    bool openOrCreate(const char* subKey) {
        if (open(subKey, KEY_ALL_ACCESS)) return true;
        HKEY key = nullptr;
        DWORD disposition = 0;
        if (RegCreateKeyExA(last(), subKey ? subKey : "", 0, const_cast<char*>(kKeyClass), REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, &disposition) != ERROR_SUCCESS)
            return false;
        keys_.push_back(key);
        return true;
    }
    void start(HKEY root) { root_ = root; }
    HKEY last() const { return keys_.empty() ? root_ : keys_.back(); }

private:
    HKEY root_ = nullptr;
    std::vector<HKEY> keys_;
};

}  // namespace

CRegValueList::CRegValueList()
    : items(static_cast<CRegValue**>(calloc(kGrowth, sizeof(CRegValue*)))), count(0), capacity(items ? kGrowth : 0) {}

CRegValueList::~CRegValueList() {
    // Deletes the values themselves, so pointers obtained from Find, Get or GetAt end with the
    // list.
    for (int32_t i = 0; i < count; ++i) delete items[i];
    free(items);
}

// Adds a value at the end; the array keeps one free slot after every append.
// Takes ownership; on failure deletes the value and answers null.
CRegValue* CRegValueList::append(CRegValue* value) {
    if (!value) return nullptr;
    // Reached when the array was never allocated or an earlier realloc failed.
    if (count >= capacity) {
        delete value;
        return nullptr;
    }
    items[count++] = value;
    // Grows as soon as the last slot is taken: the 64th value raises the capacity from 64 to 128,
    // ready for the 65th.
    if (count == capacity) {
        auto* grown = static_cast<CRegValue**>(realloc(items, sizeof(CRegValue*) * (capacity + kGrowth)));
        if (!grown) {
            // The value stays; the next append finds no room and fails.
            return value;
        }
        // Assigned only after realloc succeeds; on failure the old block is still valid and still
        // owned by items.
        items = grown;
        capacity += kGrowth;
    }
    return value;
}

CRegValue* CRegValueList::Find(const char* name) {
    if (!name) return nullptr;
    for (int32_t i = 0; i < count; ++i)
        if (items[i]->name && strcmp(items[i]->name, name) == 0) return items[i];
    return nullptr;
}

// Never just a lookup: a missing name is added as a string value holding "empty", which a later
// Save writes out. Null is returned only when the value could not be added. Use Find to test
// whether a name exists.
CRegValue* CRegValueList::Get(const char* name) {
    if (CRegValue* value = Find(name)) return value;
    return append(new (std::nothrow) CRegValue(name, "empty", RegValueString));
}

CRegValue* CRegValueList::GetAt(int index) { return (index >= 0 && index < count) ? items[index] : nullptr; }

// Copies out whichever parts have a non-null pointer. The buffers carry no sizes, so the caller
// must make them large enough; a first call with only lengthOut gives the data size. The data is
// copied without its extra zero byte, and dataOut is left untouched when the value is empty.
int CRegValueList::GetValueAt(int index, char* nameOut, void* dataOut, int* lengthOut, int* typeOut) {
    if (index < 0 || index >= count) return -1;
    CRegValue* value = items[index];
    if (nameOut) strcpy(nameOut, value->name ? value->name : "");
    if (dataOut && value->data && value->length > 0) memcpy(dataOut, value->data, static_cast<size_t>(value->length));
    if (lengthOut) *lengthOut = value->length;
    if (typeOut) *typeOut = value->type;
    return 0;
}

int CRegValueList::SetBinary(const char* name, const void* bytes, int count_, int type) {
    // An existing value is changed in place, which keeps its position and keeps names unique; only
    // a new name goes to the end.
    if (CRegValue* value = Find(name)) {
        value->SetBinary(bytes, count_, type);
        return 0;
    }
    return append(new (std::nothrow) CRegValue(name, bytes, count_, type)) ? 0 : -1;
}

int CRegValueList::SetString(const char* name, const char* text, int type) {
    if (CRegValue* value = Find(name)) {
        value->SetString(text, type);
        return 0;
    }
    return append(new (std::nothrow) CRegValue(name, text, type)) ? 0 : -1;
}

// Returns the value's own block, not a copy; it is valid until that value is set again or removed.
void* CRegValueList::GetData(const char* name) {
    CRegValue* value = Find(name);
    return value ? value->data : nullptr;
}

int CRegValueList::GetLength(const char* name) {
    CRegValue* value = Find(name);
    // Tells a missing name (-1) from a value that is present but empty (0).
    return value ? value->length : -1;
}

int CRegValueList::RemoveAt(int index) {
    if (index < 0 || index >= count) return -1;
    delete items[index];
    // Moves the later pointers down one slot: with 5 values, removing index 1 moves 3 pointers.
    // Later indexes drop by one, so a forward loop that removes must not advance past the removed
    // slot.
    memmove(items + index, items + index + 1, sizeof(CRegValue*) * static_cast<size_t>(count - index - 1));
    --count;
    items[count] = nullptr;
    return 0;
}

int CRegValueList::Remove(const char* name) {
    for (int32_t i = 0; name && i < count; ++i) {
        if (items[i]->name && strcmp(items[i]->name, name) == 0) {
            RemoveAt(i);
            // Answers the index the value had before it was removed.
            return i;
        }
    }
    return -1;
}

int CRegValueList::RemoveAll() {
    while (count > 0) RemoveAt(0);
    return 0;
}

int CRegValueList::Load(const char* key1, const char* key2, const char* key3, HKEY root) {
    // The list is cleared before any key is opened, so a failed Load leaves it empty instead of
    // keeping the old values.
    RemoveAll();
    KeyChain keys;
    keys.start(root);
    if (!keys.open("Software", KEY_READ)) return -6;
    if (!keys.open(key1, KEY_READ)) return -5;
    if (!keys.open(key2, KEY_READ)) return -4;
    if (!keys.open(key3, KEY_READ)) return -3;
    HKEY key = keys.last();
    for (DWORD index = 0;; ++index) {
        char name[kNameBufferSize];
        // Reset on each pass, because RegEnumValueA overwrites it with the length of the name it
        // found.
        DWORD nameSize = kNameBufferSize;
        if (RegEnumValueA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        DWORD size = 0;
        DWORD type = 0;
        // The first query asks only for the size and the second fetches the data. A value that
        // grows in between fails the second query and is skipped, and the rest still load.
        if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) continue;
        std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size ? size : 1]);
        if (!block) continue;
        if (RegQueryValueExA(key, name, nullptr, &type, block.get(), &size) != ERROR_SUCCESS) continue;
        const int stored = storedType(type);
        if (stored < 0) continue;
        // A string's length here is the registry size, which normally counts the terminator: "abc"
        // loads with length 4, while SetString gives 3. Save measures strings with strlen, so the
        // difference is not written back.
        SetBinary(name, block.get(), static_cast<int>(size), stored);
    }
    return 0;
}

int CRegValueList::Save(const char* key1, const char* key2, const char* key3, HKEY root) {
    {
        // Creates key1 and key2 where they are missing and closes them at the end of the block.
        // Failures are ignored here because the opens below meet the same missing level and return
        // its code. "Software" itself is only opened, never created.
        KeyChain path;
        path.start(root);
        if (path.open("Software", KEY_ALL_ACCESS) && path.openOrCreate(key1)) path.openOrCreate(key2);
    }
    KeyChain keys;
    keys.start(root);
    if (!keys.open("Software", KEY_ALL_ACCESS)) return -4;
    if (!keys.open(key1, KEY_ALL_ACCESS)) return -3;
    if (!keys.open(key2, KEY_ALL_ACCESS)) return -2;
    // The key is opened or created, never deleted first, and its values are
    // replaced in one step, so a failure part-way keeps the old values.
    if (!keys.openOrCreate(key3)) return -1;

    static const BYTE kEmptyString[1] = {0};
    // The entries borrow the names and data of the list's values, so the list must not change
    // until QfRegReplaceValues returns.
    std::vector<QfRegValueData> values;
    values.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        CRegValue* value = items[i];
        QfRegValueData out{value->name ? value->name : "", registryType(value->type), nullptr, 0};
        if (value->type == RegValueString) {
            const char* text = static_cast<const char*>(value->data);
            out.data = text ? reinterpret_cast<const BYTE*>(text) : kEmptyString;
            // A string is written up to its first zero byte and with its terminator; one without
            // data becomes a single zero byte. Other types without data are written with a null
            // pointer and size 0.
            out.size = text ? static_cast<DWORD>(strlen(text) + 1) : 1;
        } else if (value->data && value->length > 0) {
            out.data = static_cast<const BYTE*>(value->data);
            out.size = static_cast<DWORD>(value->length);
        }
        values.push_back(out);
    }
    if (QfRegReplaceValues(keys.last(), values.data(), static_cast<DWORD>(values.size())) != ERROR_SUCCESS)
        return -1;
    return 0;
}
