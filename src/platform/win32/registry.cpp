// Registry functions over the two hive files.
//
// An HKEY is a handle to a key path in one hive; every call looks the path
// up in the hive as it is on disk at that moment, so another process's
// changes are seen at once. A key deleted behind an open handle answers
// ERROR_KEY_DELETED.
#include "win32/registry.h"

#include <pthread.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "never_destroyed.h"
#include "qf_export.h"
#include "registry_store.h"

namespace {

using qfreg::HiveId;
using qfreg::Key;
using qfreg::Value;

// Each call turns its handle into a hive and a list of key names, then runs a lambda on that
// hive's tree through readHive or changeHive. The lambda walks to the key first, so a vanished key
// is told apart from a missing subkey or value, and a changing lambda sets `changed` once it has
// altered the tree. The table of open handles is the state the calls share here, and its lock is
// released before a hive call begins. Handles come from the open and create calls and end in
// RegCloseKey.
constexpr size_t kMaxKeyNameLength = 255;

// What a non-predefined HKEY points to. It holds names and no pointer into the tree, so a key
// deleted and created again under the same path is reached by the old handle once more.
struct OpenKey {
    HiveId hive;
    // Key names from the hive's root downwards; empty for the root itself.
    std::vector<std::string> path;
};

// Guards the table of open keys; taken across fork like the hive lock.
std::mutex& handleLock() {
    static std::mutex lock;
    static const bool forkSafe = [] {
        // Without these handlers, a child forked while another thread held the lock would inherit
        // it locked, with no thread left to release it.
        pthread_atfork([] { handleLock().lock(); }, [] { handleLock().unlock(); }, [] { handleLock().unlock(); });
        return true;
    }();
    (void)forkSafe;
    return lock;
}

// Callers hold handleLock() while they use the set.
std::unordered_set<OpenKey*>& openKeys() {
    static std::unordered_set<OpenKey*>& keys = NeverDestroyed<std::unordered_set<OpenKey*>>();
    return keys;
}

// The table owns the new OpenKey until RegCloseKey takes it out and deletes it.
HKEY newHandle(HiveId hive, std::vector<std::string> path) {
    auto* key = new OpenKey{hive, std::move(path)};
    std::lock_guard<std::mutex> guard(handleLock());
    openKeys().insert(key);
    return reinterpret_cast<HKEY>(key);
}

// The hive and path an HKEY stands for; false for a handle that is not open.
bool resolve(HKEY key, OpenKey& out) {
    // Predefined keys have no table entry; they stand for a hive's root, hence the empty path.
    if (key == HKEY_LOCAL_MACHINE) {
        out = {HiveId::Machine, {}};
        return true;
    }
    if (key == HKEY_CURRENT_USER) {
        out = {HiveId::User, {}};
        return true;
    }
    std::lock_guard<std::mutex> guard(handleLock());
    auto* open = reinterpret_cast<OpenKey*>(key);
    // The pointer is only compared here and is followed after it is found, so a closed or made-up
    // handle value is never dereferenced.
    if (!openKeys().count(open)) return false;
    // Copied under the lock, because another thread may close the handle and free the entry as
    // soon as the lock is released.
    out = *open;
    return true;
}

// Splits a subkey text at '\'. A trailing separator is allowed; a leading or
// doubled one, or a name over 255 characters, is not.
LONG splitSubKey(LPCSTR subKey, std::vector<std::string>& parts) {
    // A null or empty text adds no parts, so the caller ends up at the key of the handle itself.
    if (!subKey || !*subKey) return ERROR_SUCCESS;
    std::string text(subKey);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\\', start);
        if (end == std::string::npos) end = text.size();
        // An empty part means a leading or doubled separator. For `Soft\Run\` the parts end at 4
        // and 8, then start becomes 9, the text's size, and the loop stops before it could see an
        // empty last part.
        if (end == start) return ERROR_BAD_PATHNAME;
        if (end - start > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

// Names match without regard to ASCII case. An empty path gives the root, and null means some key
// on the way is missing.
const Key* walk(const Key& root, const std::vector<std::string>& path) {
    const Key* key = &root;
    for (const std::string& part : path) {
        key = key->findSubkey(part);
        if (!key) return nullptr;
    }
    return key;
}

Key* walk(Key& root, const std::vector<std::string>& path) {
    // The cast to const picks the overload above; without it this function would call itself
    // forever. Casting the result back is valid because the root came in as non-const.
    return const_cast<Key*>(walk(static_cast<const Key&>(root), path));
}

// The key an open handle stands for, or the error for a deleted one.
template <typename K>
LONG openedKey(K& root, const OpenKey& open, K*& out) {
    // K is Key or const Key, which selects the matching walk overload for changing and reading
    // calls.
    out = walk(root, open.path);
    return out ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// A null name and an empty one both mean the value whose name is empty.
std::string valueNameOf(LPCSTR name) { return name ? std::string(name) : std::string(); }

// Shared by both open calls. The result is nulled before anything else can fail, so an error never
// leaves an old handle in it.
LONG openSubKey(HKEY key, LPCSTR subKey, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    OpenKey base;
    if (!resolve(key, base)) return ERROR_INVALID_HANDLE;
    std::vector<std::string> parts;
    if (LONG rc = splitSubKey(subKey, parts); rc != ERROR_SUCCESS) return rc;
    std::vector<std::string> path = base.path;
    LONG rc = qfreg::readHive(base.hive, [&](const Key& root) -> LONG {
        const Key* at = nullptr;
        // The base key is checked on its own so that its loss gives ERROR_KEY_DELETED, while a
        // missing subkey gives ERROR_FILE_NOT_FOUND.
        if (LONG err = openedKey(root, base, at); err != ERROR_SUCCESS) return err;
        for (const std::string& part : parts) {
            at = at->findSubkey(part);
            if (!at) return ERROR_FILE_NOT_FOUND;
            // The handle keeps the spelling stored in the hive, not the caller's.
            path.push_back(at->name);
        }
        return ERROR_SUCCESS;
    });
    if (rc == ERROR_SUCCESS) *result = newHandle(base.hive, std::move(path));
    return rc;
}

// Copies a name into a caller's buffer the Win32 way: the size is in
// characters, counts the terminator on the way in and not on the way out.
LONG copyName(const std::string& name, LPSTR buffer, LPDWORD size) {
    // The size must exceed the length to leave room for the terminator: "Path" needs 5 on the way
    // in and gives 4 back. A caller reusing the variable has to reset it, as 4 would now be
    // refused. On failure neither buffer nor size is touched.
    if (*size <= name.size()) return ERROR_MORE_DATA;
    memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Sizes are in bytes. The type is written first, so the caller gets it even when the buffer proves
// too small.
LONG copyData(const Value& value, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (type) *type = value.type;
    if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    const DWORD needed = static_cast<DWORD>(value.data.size());
    // A size without a buffer is a query for the length alone.
    if (!data) {
        *size = needed;
        return ERROR_SUCCESS;
    }
    // With 10 bytes stored and room for 4, the size becomes 10 and the buffer stays untouched, so
    // the caller can retry with enough room.
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    // An empty vector's data() may be null, which memcpy must not be given even for a count of
    // zero.
    if (needed) memcpy(data, value.data.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

QF_EXPORT LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
    return openSubKey(key, subKey, result);
}

QF_EXPORT LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) { return openSubKey(key, subKey, result); }

// Walks the subkey path and creates whatever is missing on the way. With no subkey it yields
// another handle to the same key, reported as already existing.
QF_EXPORT LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR keyClass, DWORD, REGSAM,
                               LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    OpenKey base;
    if (!resolve(key, base)) return ERROR_INVALID_HANDLE;
    std::vector<std::string> parts;
    if (LONG rc = splitSubKey(subKey, parts); rc != ERROR_SUCCESS) return rc;
    std::vector<std::string> path = base.path;
    bool created = false;
    LONG rc = qfreg::changeHive(base.hive, [&](Key& root, bool& changed) -> LONG {
        Key* at = nullptr;
        if (LONG err = openedKey(root, base, at); err != ERROR_SUCCESS) return err;
        for (const std::string& part : parts) {
            Key* next = at->findSubkey(part);
            if (!next) {
                auto fresh = std::make_unique<Key>();
                fresh->name = part;
                // Every key made by this call gets the class, including those in the middle of the
                // path; keys already there keep their own.
                if (keyClass) fresh->keyClass = keyClass;
                // Taken before the move. The Key lives on the heap, so the pointer stays good when
                // the subkeys vector grows.
                next = fresh.get();
                at->subkeys.push_back(std::move(fresh));
                // One new key is enough: for `A\B\C` with only A present, B and C are made and the
                // disposition is REG_CREATED_NEW_KEY. If all exist, `changed` is left as it came.
                changed = created = true;
            }
            path.push_back(next->name);
            at = next;
        }
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = newHandle(base.hive, std::move(path));
    return ERROR_SUCCESS;
}

QF_EXPORT LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    return RegCreateKeyExA(key, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, result,
                           nullptr);
}

QF_EXPORT LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                                LPDWORD dataSize) {
    if (data && !dataSize) return ERROR_INVALID_PARAMETER;
    OpenKey open;
    if (!resolve(key, open)) return ERROR_INVALID_HANDLE;
    const std::string name = valueNameOf(valueName);
    return qfreg::readHive(open.hive, [&](const Key& root) -> LONG {
        const Key* at = nullptr;
        if (LONG err = openedKey(root, open, at); err != ERROR_SUCCESS) return err;
        // Searched by hand because findValue is a non-const member and the tree is const here.
        for (const Value& value : at->values)
            if (qfreg::sameName(value.name, name)) return copyData(value, type, data, dataSize);
        return ERROR_FILE_NOT_FOUND;
    });
}

QF_EXPORT LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
    if (!data && dataSize) return ERROR_INVALID_PARAMETER;
    OpenKey open;
    if (!resolve(key, open)) return ERROR_INVALID_HANDLE;
    const std::string name = valueNameOf(valueName);
    return qfreg::changeHive(open.hive, [&](Key& root, bool& changed) -> LONG {
        Key* at = nullptr;
        if (LONG err = openedKey(root, open, at); err != ERROR_SUCCESS) return err;
        Value* value = at->findValue(name);
        if (!value) {
            // New values go to the end, so the enumeration indexes of the others stay the same.
            at->values.push_back(Value{name, 0, {}});
            // Taken after the push, which may move the vector's elements.
            value = &at->values.back();
        }
        value->type = type;
        // The bytes are stored as given; no terminator is added to a text. Null data with size 0
        // stores an empty value.
        value->data.assign(data, data + dataSize);
        changed = true;
        return ERROR_SUCCESS;
    });
}

QF_EXPORT LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize, LPDWORD,
                             LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    if (!valueName || !valueNameSize) return ERROR_INVALID_PARAMETER;
    if (data && !dataSize) return ERROR_INVALID_PARAMETER;
    OpenKey open;
    if (!resolve(key, open)) return ERROR_INVALID_HANDLE;
    return qfreg::readHive(open.hive, [&](const Key& root) -> LONG {
        const Key* at = nullptr;
        if (LONG err = openedKey(root, open, at); err != ERROR_SUCCESS) return err;
        // The index is a position in the present list. Deleting a value moves the later ones down,
        // so a caller that deletes while counting up skips some.
        if (index >= at->values.size()) return ERROR_NO_MORE_ITEMS;
        const Value& value = at->values[index];
        // The name is copied before the data, so when the data buffer is too small the name and
        // its size have already been written.
        if (LONG err = copyName(value.name, valueName, valueNameSize); err != ERROR_SUCCESS) return err;
        return copyData(value, type, data, dataSize);
    });
}

QF_EXPORT LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR keyClass,
                             LPDWORD classSize, void* lastWriteTime) {
    if (!name || !nameSize) return ERROR_INVALID_PARAMETER;
    if (keyClass && !classSize) return ERROR_INVALID_PARAMETER;
    OpenKey open;
    if (!resolve(key, open)) return ERROR_INVALID_HANDLE;
    return qfreg::readHive(open.hive, [&](const Key& root) -> LONG {
        const Key* at = nullptr;
        if (LONG err = openedKey(root, open, at); err != ERROR_SUCCESS) return err;
        if (index >= at->subkeys.size()) return ERROR_NO_MORE_ITEMS;
        const Key& sub = *at->subkeys[index];
        if (LONG err = copyName(sub.name, name, nameSize); err != ERROR_SUCCESS) return err;
        if (keyClass) {
            if (LONG err = copyName(sub.keyClass, keyClass, classSize); err != ERROR_SUCCESS) return err;
        } else if (classSize) {
            *classSize = static_cast<DWORD>(sub.keyClass.size());
        }
        // The tree holds no write times, so the FILETIME is filled with zeros.
        if (lastWriteTime) memset(lastWriteTime, 0, 8);
        return ERROR_SUCCESS;
    });
}

QF_EXPORT LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    if (!subKey) return ERROR_INVALID_PARAMETER;
    OpenKey open;
    if (!resolve(key, open)) return ERROR_INVALID_HANDLE;
    std::vector<std::string> parts;
    if (LONG rc = splitSubKey(subKey, parts); rc != ERROR_SUCCESS) return rc;
    // An empty subkey text leaves the handle's own path as the target, which deletes that key
    // itself. Only a hive's root gives an empty target, and it is refused; this also keeps `end()
    // - 1` below valid.
    std::vector<std::string> target = open.path;
    target.insert(target.end(), parts.begin(), parts.end());
    if (target.empty()) return ERROR_ACCESS_DENIED;
    return qfreg::changeHive(open.hive, [&](Key& root, bool& changed) -> LONG {
        Key* at = nullptr;
        if (LONG err = openedKey(root, open, at); err != ERROR_SUCCESS) return err;
        std::vector<std::string> parentPath(target.begin(), target.end() - 1);
        Key* parent = walk(root, parentPath);
        if (!parent) return ERROR_FILE_NOT_FOUND;
        size_t index = parent->subkeyIndex(target.back());
        if (index == std::string::npos) return ERROR_FILE_NOT_FOUND;
        // Only a key without subkeys can go; its values go with it. Handles open on it stay in the
        // table until closed.
        if (!parent->subkeys[index]->subkeys.empty()) return ERROR_KEY_HAS_CHILDREN;
        parent->subkeys.erase(parent->subkeys.begin() + static_cast<std::ptrdiff_t>(index));
        changed = true;
        return ERROR_SUCCESS;
    });
}

QF_EXPORT LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
    OpenKey open;
    if (!resolve(key, open)) return ERROR_INVALID_HANDLE;
    const std::string name = valueNameOf(valueName);
    return qfreg::changeHive(open.hive, [&](Key& root, bool& changed) -> LONG {
        Key* at = nullptr;
        if (LONG err = openedKey(root, open, at); err != ERROR_SUCCESS) return err;
        for (size_t i = 0; i < at->values.size(); ++i) {
            if (qfreg::sameName(at->values[i].name, name)) {
                // eraseValue also shifts the positions of the kept lines that stand after the
                // value, which a plain erase on the vector would leave wrong.
                at->eraseValue(i);
                changed = true;
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

QF_EXPORT LONG RegCloseKey(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
    auto* open = reinterpret_cast<OpenKey*>(key);
    {
        std::lock_guard<std::mutex> guard(handleLock());
        // Taking the entry out under the lock decides who frees it: of two threads closing one
        // handle, the second finds nothing and gets ERROR_INVALID_HANDLE.
        if (!openKeys().erase(open)) return ERROR_INVALID_HANDLE;
    }
    delete open;
    return ERROR_SUCCESS;
}

// Swaps the key's whole set of values for the given list within one changeHive call; a count of 0
// removes them all. Subkeys and class stay as they are.
QF_EXPORT LONG QfRegReplaceValues(HKEY key, const QfRegValueData* values, DWORD count) {
    if (count && !values) return ERROR_INVALID_PARAMETER;
    // All entries are checked up front, so a bad one is refused before the hive is opened for
    // change.
    for (DWORD i = 0; i < count; ++i)
        if (!values[i].data && values[i].size) return ERROR_INVALID_PARAMETER;
    OpenKey open;
    if (!resolve(key, open)) return ERROR_INVALID_HANDLE;
    return qfreg::changeHive(open.hive, [&](Key& root, bool& changed) -> LONG {
        Key* at = nullptr;
        if (LONG err = openedKey(root, open, at); err != ERROR_SUCCESS) return err;
        std::vector<Value> replaced;
        for (DWORD i = 0; i < count; ++i) {
            const std::string name = valueNameOf(values[i].name);
            Value* existing = nullptr;
            // A repeated name keeps its first place and spelling but takes the last type and data:
            // a=1, B=2, A=3 becomes a=3, B=2.
            for (Value& v : replaced)
                if (qfreg::sameName(v.name, name)) existing = &v;
            if (!existing) {
                replaced.push_back(Value{name, 0, {}});
                existing = &replaced.back();
            }
            existing->type = values[i].type;
            existing->data.assign(values[i].data, values[i].data + values[i].size);
        }
        // replaceValues compares the old names with the new ones to place the kept lines, so the
        // list is built aside and handed over whole.
        at->replaceValues(std::move(replaced));
        changed = true;
        return ERROR_SUCCESS;
    });
}

}  // extern "C"
