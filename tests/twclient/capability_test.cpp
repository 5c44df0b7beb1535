// Fixed-point values and the reading of capability answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tw_capability.h"
#include "win32/global_memory.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using twclient::FloatToFix32;

// Frac counts steps of 1/65536, so 0.1 is 6553.6 steps and is expected as 6554. The pair reads as
// Whole plus Frac/65536 with only Whole signed, so a negative value takes a Whole below itself:
// -1.5 starts from -2 and adds about a half.
TEST(FloatToFix32, RoundsToNearestStep) {
    struct Case {
        float value;
        TW_INT16 whole;
        TW_UINT16 frac;
    };
    const Case cases[] = {
        {300.0f, 300, 0},
        {72.5f, 72, 0x8000},
        {0.1f, 0, 6554},
        {1200.25f, 1200, 0x4000},
        {-1.5f, -2, 0x8001},
        {0.0f, 0, 0},
        {1e10f, 0x7FFF, 0xFFFF},  // saturates
        {std::numeric_limits<float>::quiet_NaN(), 0, 0},
    };
    for (const Case& c : cases) {
        const TW_FIX32 fix = FloatToFix32(c.value);
        EXPECT_EQ(fix.Whole, c.whole) << c.value;
        EXPECT_EQ(fix.Frac, c.frac) << c.value;
    }
    // As a 32-bit item the whole part sits in the low half and the fraction in the high half: 72
    // is 0x48 and a half is 0x8000, which gives 0x80000048.
    EXPECT_EQ(twclient::Fix32Item(FloatToFix32(72.5f)), 0x80000048u);
}

using twclient::HandleMemory;

// Global memory blocks (the suite's 1.x peers) and Linux plain pointers.
const HandleMemory kMemories[] = {HandleMemory(), HandleMemory::Plain(nullptr)};

// Copies the bytes into a new block of the given memory kind and leaves it unlocked. The caller
// owns the block; the tests pass it on to the function under test or free it themselves.
TW_HANDLE Block(const HandleMemory& memory, const void* bytes, size_t size) {
    TW_HANDLE block = memory.Allocate(size);
    std::memcpy(memory.Lock(block), bytes, size);
    memory.Unlock(block);
    return block;
}

// Builds an enumeration container byte by byte. Count and index go in as given, without a check
// against each other, so that a case can ask for an index past its list.
TW_HANDLE Enumeration(const HandleMemory& memory, TW_UINT16 type, TW_UINT32 count, TW_UINT32 index,
                      size_t itemBytes, const void* items) {
    // The list starts at ItemList, not at sizeof the struct, which already counts room for a first
    // item. Three 16-bit items therefore take header + 6 bytes.
    const size_t header = offsetof(TW_ENUMERATION, ItemList);
    std::vector<unsigned char> bytes(header + count * itemBytes);
    TW_ENUMERATION head{};
    head.ItemType = type;
    head.NumItems = count;
    head.CurrentIndex = index;
    std::memcpy(bytes.data(), &head, header);
    std::memcpy(bytes.data() + header, items, count * itemBytes);
    return Block(memory, bytes.data(), bytes.size());
}

// Runs the same answers through both kinds of memory. Whether or not the value can be read, the
// call has to free the container and clear hContainer, so a refused answer must not leak either.
TEST(TakeCurrentValue, ReadsAndFreesEveryAnswer) {
    const TW_UINT16 shorts[] = {3, 9, 12};
    // The 32-bit items differ in both halves, so a result of 2 from 0x00060002 shows that index 1
    // was used and that the low 16 bits were kept.
    const TW_UINT32 longs[] = {0x00050001, 0x00060002};
    TW_ONEVALUE one{};
    one.ItemType = TWTY_UINT32;
    one.Item = 0x12345678;
    TW_RANGE range{};
    range.ItemType = TWTY_UINT16;
    range.CurrentValue = 4;
    for (const HandleMemory& memory : kMemories) {
        SCOPED_TRACE(memory.IsPlain() ? "plain pointers" : "global memory");
        struct Case {
            const char* name;
            TW_UINT16 conType;
            TW_HANDLE block;
            bool read;
            TW_UINT16 value;
        };
        // The blocks are built afresh for each memory kind, because every call below uses up its
        // container.
        std::vector<Case> cases = {
            {"one value, low 16 bits", TWON_ONEVALUE, Block(memory, &one, sizeof one), true, 0x5678},
            {"enumeration of 16-bit items", TWON_ENUMERATION, Enumeration(memory, TWTY_UINT16, 3, 2, 2, shorts), true,
             12},
            {"enumeration of 32-bit items", TWON_ENUMERATION, Enumeration(memory, TWTY_UINT32, 2, 1, 4, longs), true,
             2},
            {"enumeration index past the list", TWON_ENUMERATION, Enumeration(memory, TWTY_UINT16, 3, 3, 2, shorts),
             false, 0},
            {"enumeration of one item", TWON_ENUMERATION, Enumeration(memory, TWTY_UINT16, 1, 0, 2, shorts), true, 3},
            {"enumeration of strings", TWON_ENUMERATION, Enumeration(memory, TWTY_STR32, 1, 0, 2, shorts), false, 0},
            {"range", TWON_RANGE, Block(memory, &range, sizeof range), false, 0},
            {"no container", TWON_ONEVALUE, nullptr, false, 0},
        };
        // A plain pointer's bound is its allocation, which the allocator may round up.
        if (!memory.IsPlain())
            cases.push_back({"one value in a short block", TWON_ONEVALUE, Block(memory, &one, 4), false, 0});
        for (const Case& c : cases) {
            TW_CAPABILITY answer{};
            answer.ConType = c.conType;
            answer.hContainer = c.block;
            TW_UINT16 value = 0;
            EXPECT_EQ(twclient::TakeCurrentValue(answer, memory, &value), c.read) << c.name;
            if (c.read) {
                EXPECT_EQ(value, c.value) << c.name;
            }
            EXPECT_EQ(static_cast<void*>(answer.hContainer), nullptr) << c.name;
        }
        // An enumeration that claims more items than its memory holds is refused.
        const size_t header = offsetof(TW_ENUMERATION, ItemList);
        // Index 999 lies within the claimed 1000 items, so comparing the two header fields would
        // not catch this. The block has room for a single 16-bit item after the header, and only
        // its size gives the claim away.
        TW_ENUMERATION head{};
        head.ItemType = TWTY_UINT16;
        head.NumItems = 1000;
        head.CurrentIndex = 999;
        TW_CAPABILITY answer{};
        answer.ConType = TWON_ENUMERATION;
        answer.hContainer = Block(memory, &head, header + 2);
        TW_UINT16 value = 0;
        EXPECT_FALSE(twclient::TakeCurrentValue(answer, memory, &value));
    }
#if defined(__SANITIZE_ADDRESS__)
    // The recoverable check reports leaks through its return value and lets the process go on, so
    // a leak fails this test alone. It also covers the containers that were refused.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

// Checks the container through its handle while the capability object is alive. The block is only
// borrowed here: it is locked and unlocked, but not freed by the test.
TEST(OneValueCapability, HoldsItsItem) {
    for (const HandleMemory& memory : kMemories) {
        SCOPED_TRACE(memory.IsPlain() ? "plain pointers" : "global memory");
        twclient::OneValueCapability capability(memory, ICAP_XRESOLUTION, TWTY_FIX32, 0x80000048);
        ASSERT_TRUE(capability.Ready());
        EXPECT_EQ(capability.Data()->Cap, ICAP_XRESOLUTION);
        EXPECT_EQ(capability.Data()->ConType, TWON_ONEVALUE);
        TW_HANDLE block = capability.Data()->hContainer;
        EXPECT_GE(memory.Size(block), sizeof(TW_ONEVALUE));
        // Plain: the handle is the memory itself, which is no global block.
        EXPECT_EQ(GlobalFlags(static_cast<HGLOBAL>(block)) == GMEM_INVALID_HANDLE, memory.IsPlain());
        const auto* one = static_cast<const TW_ONEVALUE*>(memory.Lock(block));
        EXPECT_EQ(one->ItemType, TWTY_FIX32);
        // The braces make a copy, so EXPECT_EQ binds its reference to that and not to the field
        // inside the struct.
        EXPECT_EQ(TW_UINT32{one->Item}, 0x80000048u);
        memory.Unlock(block);
    }
}

// Packed DIBs that a source hands over as plain pointers.
std::vector<unsigned char> Dib(uint32_t headerSize, int32_t width, int32_t height, uint16_t bits, uint32_t colors,
                               size_t pixelBytes) {
    // At least 40 bytes are set aside for the header even when headerSize says 12, since the
    // fields below are written up to offset 36 in any case. What is not written stays zero.
    std::vector<unsigned char> dib(std::max<size_t>(headerSize, 40) + colors * 4 + pixelBytes, 0);
    std::memcpy(dib.data(), &headerSize, 4);
    std::memcpy(dib.data() + 4, &width, 4);
    std::memcpy(dib.data() + 8, &height, 4);
    const uint16_t planes = 1;
    std::memcpy(dib.data() + 12, &planes, 2);
    std::memcpy(dib.data() + 14, &bits, 2);
    std::memcpy(dib.data() + 32, &colors, 4);
    return dib;
}

// The expected size is header, palette and rows, each row padded to four bytes. A 1-bit row of 33
// pixels needs 8 bytes, so three rows take 24; with a colour count of 0 the palette has its full
// two entries, 8 bytes, and the sum is 72. The case with 71 bytes available is one short and
// yields 0.
TEST(PackedDibSize, ReadsTheHeaderWithinTheMemory) {
    struct Case {
        const char* name;
        std::vector<unsigned char> dib;
        size_t available;
        size_t size;
    };
    const Case cases[] = {
        {"1-bit, two colours", Dib(40, 33, 3, 1, 0, 8 * 3), 80, 40 + 8 + 24},
        {"8-bit grey, 256 colours", Dib(40, 5, 2, 8, 0, 16), 2000, 40 + 1024 + 16},
        {"24-bit, top-down", Dib(40, 2, -3, 24, 0, 24), 64, 40 + 24},
        {"more than the memory holds", Dib(40, 33, 3, 1, 0, 8 * 3), 40 + 8 + 23, 0},
        {"no width", Dib(40, 0, 3, 1, 0, 0), 100, 0},
        {"no height", Dib(40, 8, 0, 1, 0, 0), 100, 0},
        {"unknown header", Dib(12, 8, 1, 1, 0, 4), 100, 0},
        {"odd bit count", Dib(40, 8, 1, 3, 0, 4), 100, 0},
        {"huge width", Dib(40, 0x7FFFFFFF, 0x7FFFFFFF, 32, 0, 0), 1000, 0},
    };
    for (const Case& c : cases) {
        // Dib adds no palette bytes when its colour count is 0, so the buffer is enlarged to the
        // size announced as available. The first case grows from 64 to 80 bytes, and reads within
        // the bound stay inside the vector.
        std::vector<unsigned char> memory = c.dib;
        memory.resize(std::max(memory.size(), c.available));
        EXPECT_EQ(twclient::PackedDibSize(memory.data(), c.available), c.size) << c.name;
    }
    EXPECT_EQ(twclient::PackedDibSize(nullptr, 100), 0u);
}

TEST(ImageForApplication, APlainImageBecomesAGlobalBlockAndABadOneIsFreed) {
    const HandleMemory plain = HandleMemory::Plain(nullptr);
    // A row of 32 one-bit pixels is 4 bytes, so two rows give the 8 pixel bytes. They follow 40
    // bytes of header and 8 of palette, which makes byte 48 the first pixel.
    std::vector<unsigned char> dib = Dib(40, 32, 2, 1, 2, 8);
    dib[48] = 0xA5;
    void* image = Block(plain, dib.data(), dib.size());
    HGLOBAL block = twclient::ImageForApplication(plain, image);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), dib.size());
    const auto* bytes = static_cast<const unsigned char*>(GlobalLock(block));
    EXPECT_EQ(bytes, image) << "handed on without a copy";
    EXPECT_EQ(bytes[48], 0xA5);
    GlobalUnlock(block);
    // The result belongs to the application. As it is the image's own memory, this one call
    // releases both.
    GlobalFree(block);

    // A hundred rows would need 400 pixel bytes where 8 are present. The caller gets null and has
    // no handle left to free, so the image must be released inside the call; the leak check at the
    // end covers that.
    std::vector<unsigned char> broken = Dib(40, 32, 100, 1, 2, 8);  // claims far more rows than it has
    EXPECT_EQ(twclient::ImageForApplication(plain, Block(plain, broken.data(), broken.size())), nullptr);

    // A global block passes as it is.
    const HandleMemory global;
    HGLOBAL own = static_cast<HGLOBAL>(Block(global, dib.data(), dib.size()));
    EXPECT_EQ(twclient::ImageForApplication(global, own), own);
    GlobalFree(own);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace
