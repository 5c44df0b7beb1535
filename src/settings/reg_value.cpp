/*
 * Holds one named value as two heap blocks, the name and the data, together with a length and a
 * type that says how the data is read. The setters replace a whole block at a time, and the
 * destructor frees both. The comparisons read the data as a number or as text according to the
 * type, and a descending flag reverses their sign.
 */
#include <climits>
#include <cstdlib>
#include <cstring>

#include "settings.h"

namespace {

char* copyText(const char* text) {
    const size_t size = strlen(text) + 1;
    auto* copy = static_cast<char*>(malloc(size));
    if (copy) memcpy(copy, text, size);
    return copy;
}

// Reads a little number from a value's data without reading past it.
template <typename T>
T numberOf(const void* data, int32_t length) {
    T value = 0;
    // Missing high bytes stay zero: the single byte FFh read as a 16-bit number gives 255, not -1.
    // Null or empty data reads as 0.
    if (data && length > 0) memcpy(&value, data, length < static_cast<int32_t>(sizeof(T)) ? length : sizeof(T));
    return value;
}

const char* textOf(const void* data) { return data ? static_cast<const char*>(data) : ""; }

int clampToInt(long long value) {
    // The difference of two 32-bit numbers may not fit an int: INT_MAX minus -1 is 2147483648 and
    // becomes INT_MAX.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

CRegValue::CRegValue() : name(nullptr), data(nullptr), length(0), type(0) {}

// Delegating to the default constructor sets the pointers to null first, which the setters rely on
// because they free the old blocks.
CRegValue::CRegValue(const char* valueName, const char* text, int valueType) : CRegValue() {
    SetName(valueName);
    SetString(text, valueType);
}

CRegValue::CRegValue(const char* valueName, const void* bytes, int count, int valueType) : CRegValue() {
    SetName(valueName);
    SetBinary(bytes, count, valueType);
}

CRegValue::~CRegValue() {
    free(data);
    free(name);
}

const char* CRegValue::GetName() { return name; }

int CRegValue::SetName(const char* valueName) {
    // The old name is freed before the new one is copied, so valueName must not point into this
    // value's own name.
    free(name);
    name = valueName ? copyText(valueName) : nullptr;
    return 0;
}

void* CRegValue::GetData() { return data; }

int CRegValue::GetLength() { return length; }

// The old data is gone and the type changed even when bytes is null or memory runs out; the value
// is then empty and 0 is returned. The bytes must not come from this value's own block, which is
// freed before the copy.
int CRegValue::SetBinary(const void* bytes, int count, int valueType) {
    type = valueType;
    free(data);
    data = nullptr;
    length = 0;
    if (!bytes) return 0;
    if (count < 0) count = 0;
    // The extra zeroed byte terminates the data but is not counted in length; it also gives a
    // count of 0 a real block.
    auto* block = static_cast<char*>(calloc(static_cast<size_t>(count) + 1, 1));
    if (!block) return 0;
    memcpy(block, bytes, static_cast<size_t>(count));
    data = block;
    length = count;
    return count;
}

int CRegValue::SetString(const char* text, int valueType) {
    type = valueType;
    free(data);
    data = nullptr;
    length = 0;
    if (!text) return 0;
    char* copy = copyText(text);
    if (!copy) return 0;
    data = copy;
    // The length leaves out the terminator: "abc" gives 3.
    length = static_cast<int32_t>(strlen(copy));
    return length;
}

int CRegValue::GetType() { return type; }

// Compares bare data with the held value, other minus held: held 3 and other 5 give 2, or -2 when
// descending. No length comes with other, so it must point to at least 2 or 4 bytes for a number
// and to terminated text for a string; null counts as 0 or as empty text. Binary values give 0.
int CRegValue::CompareValue(int descending, const void* other) {
    int result;
    switch (type) {
        case RegValueNumber16:
            result = numberOf<int16_t>(other, 2) - numberOf<int16_t>(data, length);
            break;
        case RegValueNumber32:
            result = clampToInt(static_cast<long long>(numberOf<int32_t>(other, 4)) - numberOf<int32_t>(data, length));
            break;
        case RegValueString:
            result = strcmp(textOf(other), textOf(data));
            break;
        default:
            return 0;
    }
    return descending ? -result : result;
}

int CRegValue::Compare(int descending, const CRegValue* other) {
    int result;
    // Values of different types are ordered by type alone, without looking at their data.
    if (other->type != type) {
        result = other->type - type;
    } else {
        switch (type) {
            case RegValueNumber16:
                result = numberOf<int16_t>(data, length) - numberOf<int16_t>(other->data, other->length);
                break;
            case RegValueNumber32:
                result = clampToInt(static_cast<long long>(numberOf<int32_t>(data, length)) -
                                    numberOf<int32_t>(other->data, other->length));
                break;
            case RegValueString:
                result = strcmp(textOf(data), textOf(other->data));
                break;
            default:
                // Binary values are compared by length only, so 0 does not mean that their bytes
                // are equal.
                result = length - other->length;
                break;
        }
    }
    return descending ? -result : result;
}
