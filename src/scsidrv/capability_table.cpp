/*
 * Keeps the driver's capabilities in a constant table whose rows point at changeable static
 * containers, and reads, checks and stores their values by identifier. The exported functions take
 * the driver lock and then go through CapLookup for reads and CapStore for writes; the inner
 * functions take no lock themselves. A store checks the value against its container, runs the
 * row's set callback, writes the value and notifies, and callbacks may store into other
 * capabilities through CapStore again. The identifier list is separate state: ResetCapabilityTable
 * empties it, so FillCapabilityIdList has to run afterwards before clients can read identifiers
 * from it.
 */
#include "capability_table.h"

#include <algorithm>
#include <cstring>

#include "driver_errors.h"
#include "driver_front.h"
#include "qf_export.h"
#include "scsidrv_exports.h"

namespace {

// Identifiers the callbacks and the scan set-up name.
constexpr uint32_t kDeviceOnline = 0x100F;
constexpr uint32_t kFeederLoaded = 0x1003;
constexpr uint32_t kPhysicalWidth = 0x1111;
constexpr uint32_t kPhysicalHeight = 0x1112;
constexpr uint32_t kFrames = 0x1114;
constexpr uint32_t kUndefinedImageSize = 0x112D;
constexpr uint32_t kTrimming = 0x8084;

// The lower limit CheckSide applies to both page sides; the upper limits differ, see CheckWidth
// and CheckHeight.
constexpr uint32_t kMinPhysicalSide = 100;
constexpr uint32_t kMaxPhysicalHeight = 8400;

// Enumeration items.
uint32_t itemsOffOn[] = {0, 1};
// The containers keep a pointer to these arrays, not a copy, so the arrays must live as long as
// the module. The order of the items does not matter to a store, which searches the whole array.
uint32_t itemsHalftone[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
uint32_t itemsBitOrder[] = {1, 0};
uint32_t itemsZero[] = {0};
uint32_t itemsResolution[] = {200, 300, 400};
uint32_t itemsZeroToFour[] = {0, 1, 2, 3, 4};
uint32_t itemsZeroToTwo[] = {0, 1, 2};
uint32_t itemsPaper[] = {0, 1, 3, 2, 14, 17, 15, 16};
uint32_t itemsSupportedSizes[] = {1, 3, 2};

// The value serves as both current and default value, and it is an item, not an index: 400 for a
// resolution, not 2. Nothing checks the count against the array, so it has to be kept in step by
// hand.
DrvCapEnumeration Enum(uint32_t* items, uint32_t count, uint32_t value) { return {count, value, value, items}; }
DrvCapRange Range(uint32_t minimum, uint32_t maximum, uint32_t step, uint32_t value) {
    return {minimum, maximum, step, value, value};
}

// The containers, module-wide; clients read them in place.
DrvCapEnumeration autoFeed = Enum(itemsOffOn, 2, 1);
DrvCapEnumeration deviceOnline = Enum(itemsOffOn, 2, 0);
DrvCapEnumeration feederEnabled = Enum(itemsOffOn, 2, 1);
DrvCapEnumeration feederLoaded = Enum(itemsOffOn, 2, 0);
DrvCapEnumeration uiControllable = Enum(itemsOffOn, 2, 1);
DrvCapEnumeration halftone = Enum(itemsHalftone, 9, 0);
DrvCapOneValue physicalHeight = {4688, 4688};  // shared by 0x1112 and 0x806C
DrvCapOneValue physicalWidth = {3408, 3408};   // shared by 0x1111 and 0x806B
DrvCapOneValue value806F = {840, 840};
DrvCapOneValue value806E = {660, 660};
DrvCapOneValue autoBright = {0, 0};
DrvCapEnumeration bitOrder = Enum(itemsBitOrder, 2, 1);
DrvCapRange brightness = Range(0, 33, 1, 17);
DrvCapRange contrast = Range(0, 255, 1, 128);
// A frame container has no default of its own. ResetCapabilityTable writes a constant with these
// same numbers, so a change here or in deviceFrame must be made there too.
DrvCapFrame frames = {0, 0, 3408, 4400};
DrvCapOneValue maxFrames = {1, 1};
DrvCapEnumeration pixelFlavor = Enum(itemsOffOn, 2, 0);
DrvCapEnumeration pixelType = Enum(itemsZero, 1, 0);
DrvCapEnumeration planarChunky = Enum(itemsZero, 1, 0);
DrvCapRange threshold = Range(0, 33, 1, 17);
DrvCapOneValue xNative = {400, 400};
DrvCapEnumeration xResolution = Enum(itemsResolution, 3, 400);
DrvCapOneValue yNative = {400, 400};
DrvCapEnumeration yResolution = Enum(itemsResolution, 3, 400);
DrvCapEnumeration compression = Enum(itemsZero, 1, 0);
DrvCapOneValue ccittKFactor = {4, 4};
DrvCapOneValue duplexEnabled = {0, 0};
DrvCapOneValue value8072 = {0, 0};
DrvCapEnumeration jobControl = Enum(itemsZeroToFour, 5, 0);
DrvCapEnumeration jobMode = Enum(itemsZeroToFour, 5, 0);
DrvCapOneValue pageCount = {0, 0};
DrvCapEnumeration pagesMode = Enum(itemsZeroToFour, 5, 0);
DrvCapEnumeration imageMode = Enum(itemsZeroToTwo, 3, 0);
DrvCapEnumeration paperIndex = Enum(itemsPaper, 8, 3);
DrvCapEnumeration supportedSizes = Enum(itemsSupportedSizes, 3, 3);
DrvCapFrame deviceFrame = {0, 0, 3408, 4400};
DrvCapEnumeration cropSetting = Enum(itemsOffOn, 2, 0);
DrvCapOneValue undefinedImageSize = {0, 0};
DrvCapOneValue autoPageSize = {0, 0};
DrvCapOneValue trimming = {0, 0};
DrvCapRange sharpness = Range(0, 5, 1, 3);
DrvCapRange autoExposure = Range(0, 17, 1, 9);
DrvCapEnumeration filmPolarity = Enum(itemsZeroToTwo, 3, 0);
DrvCapOneValue imageRotation = {0, 0};
DrvCapOneValue maximumPaper = {0, 0};
DrvCapOneValue autoTone = {1, 1};

// Callbacks.
int RefreshOnline() {
    // Storing without notification skips the read-only check, CheckOnline and the change notice,
    // so a refresh can record the device's state whatever it is.
    CapStore(kDeviceOnline, DeviceIsOnline() ? 1 : 0, false);
    return 0;
}

// The container starts at 0 and returns to 0 on a reset, so CapCurrent gives 1 only after a lookup
// with refresh has run this.
int RefreshLoaded() {
    // A film carrier always counts as loaded.
    CapStore(kFeederLoaded, 1, false);
    return 0;
}

// Going online is refused while the device is not there; going offline is accepted. Storing the
// value already held never gets here, because StoreUnrecorded returns before the callback.
int CheckOnline(uintptr_t value) { return (value == 1 && !DeviceIsOnline()) ? DRV_ERR_GENERAL : 0; }

// Has the same effect as a row without a set callback: StoreChanged goes on to write the value.
int Accept(uintptr_t) { return 0; }

// Serves two identifiers for one container. Setting 0x806B to 3000 on an identified device stores
// 3000 through 0x1111 and notifies 0x1111 here; StoreChanged then writes the same 3000 and
// notifies 0x806B, so listeners to either identifier hear of it.
int CheckSide(uintptr_t value, uint32_t id, uint32_t maximum) {
    // For any other device code the limits are not applied, and the value is left for StoreChanged
    // to write.
    if (Driver().deviceCode == kDeviceCodeIdentified) {
        if (value < kMinPhysicalSide || value > maximum) return DRV_ERR_GENERAL;
        // Stored without notification, as a notifying store would run this callback again.
        CapStore(id, value, false);
    }
    NotifyValueChanged(id);
    return 0;
}

// The upper limit is the container's default, so widths from 100 to 3408 pass; changing that
// default also moves the limit.
int CheckWidth(uintptr_t value) { return CheckSide(value, kPhysicalWidth, CapDefault(kPhysicalWidth)); }

// The limit is a constant here, so a height may go above its default of 4688, up to 8400.
int CheckHeight(uintptr_t value) { return CheckSide(value, kPhysicalHeight, kMaxPhysicalHeight); }

// Trimming follows the automatic page size, and its store result becomes this callback's result:
// if trimming is refused, the page size keeps its old value. With undefined image size at 1,
// setting 0x8071 to 1 changes the frame 0x1114 first, then 0x8084, then 0x8071, and the notices
// come in that order.
int CouplePageSize(uintptr_t value) {
    if (value == 0) return CapStore(kTrimming, 0, true);
    if (CapCurrent(kUndefinedImageSize) != 0) return CapStore(kTrimming, value, true);
    // Refused: without undefined image size there is no automatic page size.
    return DRV_ERR_GENERAL;
}

// Switching trimming on empties the frame; switching it off leaves the frame as it is. The result
// of the frame store is ignored, so it cannot hold trimming back.
int CoupleTrimming(uintptr_t value) {
    if (value != 0) {
        // A local array is enough, because the frame store copies the four numbers before it
        // returns.
        const uint32_t empty[4] = {0, 0, 0, 0};
        CapStore(kFrames, reinterpret_cast<uintptr_t>(empty), true);
    }
    return 0;
}

constexpr int32_t E = DRV_CONTAINER_ENUMERATION, O = DRV_CONTAINER_ONEVALUE, R = DRV_CONTAINER_RANGE,
                  F = DRV_CONTAINER_FRAME;

// The type letter decides which cast is applied to the untyped container pointer, so it must match
// the container's real type; nothing checks this. Rows that share a container show each other's
// changes at once. The first row's identifier must not be 0, since CapabilityIdListFilled takes 0
// there as an empty list.
const DrvCapabilityEntry kTable[kCapabilityCount] = {
    {0x1007, E, 0, 0, 3, nullptr, nullptr, &autoFeed},
    {0x100F, E, 0, 0, 0, CheckOnline, RefreshOnline, &deviceOnline},
    {0x1002, E, 0, 0, 3, nullptr, nullptr, &feederEnabled},
    {0x1003, E, 0, 1, 3, nullptr, RefreshLoaded, &feederLoaded},
    {0x100E, E, 0, 1, 0, nullptr, nullptr, &uiControllable},
    {0x8068, E, 0, 0, 0, Accept, nullptr, &halftone},
    {0x806C, O, 3, 0, 0, CheckHeight, nullptr, &physicalHeight},
    {0x806B, O, 3, 0, 0, CheckWidth, nullptr, &physicalWidth},
    {0x806F, O, 3, 1, 0, nullptr, nullptr, &value806F},
    {0x806E, O, 3, 1, 0, nullptr, nullptr, &value806E},
    {0x1100, O, 0, 0, 0, nullptr, nullptr, &autoBright},
    {0x111C, E, 0, 0, 0, nullptr, nullptr, &bitOrder},
    {0x1101, R, 0, 0, 0, nullptr, nullptr, &brightness},
    {0x1103, R, 0, 0, 0, nullptr, nullptr, &contrast},
    {0x1114, F, 3, 0, 0, nullptr, nullptr, &frames},
    {0x111A, O, 0, 1, 0, nullptr, nullptr, &maxFrames},
    {0x1112, O, 3, 1, 0, CheckHeight, nullptr, &physicalHeight},
    {0x1111, O, 3, 1, 0, CheckWidth, nullptr, &physicalWidth},
    {0x111F, E, 0, 0, 0, nullptr, nullptr, &pixelFlavor},
    {0x0101, E, 0, 0, 2, nullptr, nullptr, &pixelType},
    {0x1120, E, 0, 0, 0, nullptr, nullptr, &planarChunky},
    {0x1123, R, 0, 0, 0, nullptr, nullptr, &threshold},
    {0x1116, O, 3, 1, 0, nullptr, nullptr, &xNative},
    {0x1118, E, 4, 0, 2, Accept, nullptr, &xResolution},
    {0x1117, O, 3, 1, 0, nullptr, nullptr, &yNative},
    {0x1119, E, 4, 0, 2, nullptr, nullptr, &yResolution},
    {0x0100, E, 0, 0, 0, nullptr, nullptr, &compression},
    {0x111D, O, 0, 0, 0, nullptr, nullptr, &ccittKFactor},
    {0x1013, O, 0, 0, 0, nullptr, nullptr, &duplexEnabled},
    {0x8072, O, 0, 0, 0, nullptr, nullptr, &value8072},
    {0x1017, E, 0, 0, 0, nullptr, nullptr, &jobControl},
    {0x8074, E, 0, 0, 0, nullptr, nullptr, &jobMode},
    {0x8077, O, 0, 0, 0, nullptr, nullptr, &pageCount},
    {0x807A, E, 0, 0, 0, nullptr, nullptr, &pagesMode},
    {0x807E, E, 0, 0, 0, nullptr, nullptr, &imageMode},
    {0x8078, E, 0, 0, 0, nullptr, nullptr, &paperIndex},
    {0x1122, E, 0, 0, 2, Accept, nullptr, &supportedSizes},
    {0x8080, F, 3, 0, 0, nullptr, nullptr, &deviceFrame},
    {0x807F, E, 0, 0, 0, nullptr, nullptr, &cropSetting},
    {0x112D, O, 0, 0, 2, nullptr, nullptr, &undefinedImageSize},
    {0x8071, O, 0, 0, 2, CouplePageSize, nullptr, &autoPageSize},
    {0x8084, O, 0, 0, 2, CoupleTrimming, nullptr, &trimming},
    {0x8085, R, 0, 0, 0, nullptr, nullptr, &sharpness},
    {0x8086, R, 0, 0, 0, nullptr, nullptr, &autoExposure},
    {0x8087, E, 0, 0, 0, nullptr, nullptr, &filmPolarity},
    {0x8088, O, 0, 0, 0, nullptr, nullptr, &imageRotation},
    {0x8089, O, 0, 0, 0, nullptr, nullptr, &maximumPaper},
    {0x808A, O, 0, 0, 0, nullptr, nullptr, &autoTone},
};

// Clients get the address of this array, so it is filled and cleared in place and reads as zeros
// until it is filled.
uint32_t idList[kCapabilityCount] = {};

const DrvCapabilityEntry* FindEntry(uint32_t id) {
    for (const auto& entry : kTable)
        if (entry.id == id) return &entry;
    return nullptr;
}

// The last steps of a store that changes a value: read-only check, set
// callback, then the new value and its notification.
template <typename Apply>
int StoreChanged(const DrvCapabilityEntry& entry, uintptr_t value, bool notify, Apply apply) {
    // Stores from inside the driver pass false to get past the read-only mark and the callback;
    // the container checks in StoreUnrecorded have been made by then in either case.
    if (notify) {
        if (entry.readOnly) return DRV_ERR_READ_ONLY;
        if (entry.set) {
            // A callback that fails ends the store before anything is written to this container.
            // It may already have changed other capabilities, and those changes stay.
            const int result = entry.set(value);
            if (result != 0) return result;
        }
    }
    // The value is written before the notice goes out, so a listener that reads it back finds the
    // new one.
    apply();
    if (notify) NotifyValueChanged(entry.id);
    return DRV_OK;
}

// Checks the value by container type and leaves recording the error to CapStore. An unchanged
// value returns DRV_OK before StoreChanged, so it raises no notice and succeeds even on a
// read-only capability.
int StoreUnrecorded(const DrvCapabilityEntry& entry, uintptr_t value, bool notify) {
    switch (entry.containerType) {
    case DRV_CONTAINER_ONEVALUE: {
        auto* c = static_cast<DrvCapOneValue*>(entry.container);
        const auto v = static_cast<uint32_t>(value);
        if (v == c->current) return DRV_OK;
        return StoreChanged(entry, value, notify, [&] { c->current = v; });
    }
    case DRV_CONTAINER_FRAME: {
        auto* c = static_cast<DrvCapFrame*>(entry.container);
        // For a frame the value is the address of four 32-bit numbers, which the caller must keep
        // readable during the call.
        const auto* fields = reinterpret_cast<const uint32_t*>(value);
        if (!fields) return DRV_ERR_NULL_POINTER;
        // Copied first, so the new frame stays fixed even if the callback or the caller's memory
        // changes in between.
        DrvCapFrame next{fields[0], fields[1], fields[2], fields[3]};
        if (std::memcmp(&next, c, sizeof next) == 0) return DRV_OK;
        return StoreChanged(entry, value, notify, [&] { *c = next; });
    }
    case DRV_CONTAINER_RANGE: {
        auto* c = static_cast<DrvCapRange*>(entry.container);
        // Compared at full width before the cast, so a value too large for 32 bits is refused
        // instead of wrapping into the range. Brightness, from 0 to 33, refuses 34.
        if (value > c->maximum || value < c->minimum) return DRV_ERR_OUT_OF_RANGE;
        const auto v = static_cast<uint32_t>(value);
        // Steps count from the minimum, not from zero. A step of 0 means no step check and also
        // avoids a division by zero.
        if (c->step != 0 && (v - c->minimum) % c->step != 0) return DRV_ERR_OFF_STEP;
        if (v == c->current) return DRV_OK;
        return StoreChanged(entry, value, notify, [&] { c->current = v; });
    }
    case DRV_CONTAINER_ENUMERATION: {
        auto* c = static_cast<DrvCapEnumeration*>(entry.container);
        // The size test comes before the cast: where pointers have 64 bits, 0x1000000C8 would
        // otherwise be cut to 200 and pass as a valid resolution.
        if (value > UINT32_MAX || std::find(c->items, c->items + c->count, uint32_t(value)) == c->items + c->count)
            return DRV_ERR_NOT_IN_ENUM;
        const auto v = static_cast<uint32_t>(value);
        if (v == c->current) return DRV_OK;
        return StoreChanged(entry, value, notify, [&] { c->current = v; });
    }
    default: return DRV_ERR_BAD_CONTAINER;
    }
}

}  // namespace

const DrvCapabilityEntry* CapabilityTable() { return kTable; }

// Both output pointers must be valid, and they are left untouched on failure. The container handed
// back is the live one, so later stores show through it. An unknown identifier is returned but not
// recorded as the last error, while a failed refresh is.
int CapLookup(uint32_t id, bool refresh, int* containerType, void** container) {
    const DrvCapabilityEntry* entry = FindEntry(id);
    if (!entry) return DRV_ERR_UNKNOWN_CAP;
    if (refresh && entry->refresh) {
        const int result = entry->refresh();
        if (result != 0) {
            SetLastDriverError(result);
            return result;
        }
    }
    *containerType = entry->containerType;
    *container = entry->container;
    return DRV_OK;
}

int CapStore(uint32_t id, uintptr_t value, bool notify) {
    const DrvCapabilityEntry* entry = FindEntry(id);
    const int result = entry ? StoreUnrecorded(*entry, value, notify) : DRV_ERR_UNKNOWN_CAP;
    // Range and step refusals go back to the caller without replacing the last recorded error; the
    // other failures are recorded.
    if (result != DRV_OK && result != DRV_ERR_OUT_OF_RANGE && result != DRV_ERR_OFF_STEP) SetLastDriverError(result);
    return result;
}

// Gives the stored value without a refresh. An unknown identifier and a frame both give 0, which
// cannot be told from a real 0.
uint32_t CapCurrent(uint32_t id) {
    const DrvCapabilityEntry* entry = FindEntry(id);
    if (!entry) return 0;
    switch (entry->containerType) {
    case DRV_CONTAINER_ONEVALUE: return static_cast<DrvCapOneValue*>(entry->container)->current;
    case DRV_CONTAINER_RANGE: return static_cast<DrvCapRange*>(entry->container)->current;
    case DRV_CONTAINER_ENUMERATION: return static_cast<DrvCapEnumeration*>(entry->container)->current;
    default: return 0;
    }
}

uint32_t CapDefault(uint32_t id) {
    const DrvCapabilityEntry* entry = FindEntry(id);
    if (!entry) return 0;
    switch (entry->containerType) {
    case DRV_CONTAINER_ONEVALUE: return static_cast<DrvCapOneValue*>(entry->container)->defaultValue;
    case DRV_CONTAINER_RANGE: return static_cast<DrvCapRange*>(entry->container)->defaultValue;
    case DRV_CONTAINER_ENUMERATION: return static_cast<DrvCapEnumeration*>(entry->container)->defaultValue;
    default: return 0;
    }
}

// Returns 1 for an unknown identifier. A known one that is not a frame returns 0 and leaves the
// caller's frame unwritten, so the caller should set it beforehand or pass a frame identifier.
int CapFrameCopy(uint32_t id, DrvCapFrame* frame) {
    const DrvCapabilityEntry* entry = FindEntry(id);
    if (!entry) return 1;
    if (entry->containerType == DRV_CONTAINER_FRAME) *frame = *static_cast<DrvCapFrame*>(entry->container);
    return 0;
}

uint32_t* CapabilityIdList() { return idList; }

void FillCapabilityIdList() {
    for (uint32_t i = 0; i < kCapabilityCount; ++i) idList[i] = kTable[i].id;
}

bool CapabilityIdListFilled() { return idList[0] != 0; }

// Writes straight into the containers, with no callbacks, read-only checks or notices. Containers
// shared by two rows are simply reset twice.
void ResetCapabilityTable() {
    // Every current value starts as its default; the frames as the full page.
    constexpr DrvCapFrame kInitialFrame = {0, 0, 3408, 4400};
    for (const auto& entry : kTable) {
        switch (entry.containerType) {
        case DRV_CONTAINER_ONEVALUE: {
            auto* c = static_cast<DrvCapOneValue*>(entry.container);
            c->current = c->defaultValue;
            break;
        }
        case DRV_CONTAINER_RANGE: {
            auto* c = static_cast<DrvCapRange*>(entry.container);
            c->current = c->defaultValue;
            break;
        }
        case DRV_CONTAINER_ENUMERATION: {
            auto* c = static_cast<DrvCapEnumeration*>(entry.container);
            c->current = c->defaultValue;
            break;
        }
        case DRV_CONTAINER_FRAME: *static_cast<DrvCapFrame*>(entry.container) = kInitialFrame; break;
        default: break;
        }
    }
    // Pointers that clients got from GetCapabilityList stay valid but read zeros until the list is
    // filled again.
    std::fill(std::begin(idList), std::end(idList), 0u);
}

extern "C" {

// Hands out the list whether or not it has been filled; the count is the same in both cases.
QF_EXPORT int GetCapabilityList(uint32_t** ids, uint32_t* count) {
    auto lock = DriverLock();
    if (!ids || !count) return DRV_ERR_NULL_POINTER;
    *ids = idList;
    *count = kCapabilityCount;
    return DRV_OK;
}

// Units and the error code share the return value, so the caller has to tell them apart by number.
QF_EXPORT int GetCapabilityUnits(uint32_t id) {
    auto lock = DriverLock();
    const DrvCapabilityEntry* entry = FindEntry(id);
    return entry ? static_cast<int>(entry->units) : DRV_ERR_UNKNOWN_CAP;
}

QF_EXPORT int GetCapabilityFlags(uint32_t id, uint32_t* flags) {
    auto lock = DriverLock();
    const DrvCapabilityEntry* entry = FindEntry(id);
    if (!entry) return DRV_ERR_UNKNOWN_CAP;
    if (!flags) return DRV_ERR_NULL_POINTER;
    *flags = entry->flags;
    return DRV_OK;
}

// Either output may be null, and the refresh still happens. The container is read by the client
// after the lock is released, so it can change under the reader.
QF_EXPORT int GetCapability(uint32_t id, int* containerType, void** container) {
    auto lock = DriverLock();
    int type = 0;
    void* address = nullptr;
    const int result = CapLookup(id, true, &type, &address);
    if (result != DRV_OK) return result;
    if (containerType) *containerType = type;
    if (container) *container = address;
    return DRV_OK;
}

QF_EXPORT int GetCapabilityValue(uint32_t id, uint32_t* value) {
    auto lock = DriverLock();
    int type = 0;
    void* address = nullptr;
    const int result = CapLookup(id, true, &type, &address);
    if (result != DRV_OK) return result;
    // A frame does not fit into one number, so it is reported like an unknown identifier;
    // GetCapability gives access to it.
    if (type == DRV_CONTAINER_FRAME) return DRV_ERR_UNKNOWN_CAP;
    if (!value) return DRV_ERR_NULL_POINTER;
    *value = CapCurrent(id);
    return DRV_OK;
}

// Takes the full path with read-only check, callback and notice. The value is a number, or for a
// frame the address of its four numbers.
QF_EXPORT int SetCapability(uint32_t id, uintptr_t value) {
    auto lock = DriverLock();
    return CapStore(id, value, true);
}

}  // extern "C"
