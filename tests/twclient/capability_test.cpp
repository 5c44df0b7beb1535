// Fixed-point values and the reading of capability answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tw_capability.h"
#include "win32/global_memory.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using twclient::FloatToFix32;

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
    EXPECT_EQ(twclient::Fix32Item(FloatToFix32(72.5f)), 0x80000048u);
}

HGLOBAL Block(const void* bytes, size_t size) {
    HGLOBAL block = GlobalAlloc(GHND, size);
    std::memcpy(GlobalLock(block), bytes, size);
    GlobalUnlock(block);
    return block;
}

HGLOBAL Enumeration(TW_UINT16 type, TW_UINT32 count, TW_UINT32 index, size_t itemBytes, const void* items) {
    const size_t header = offsetof(TW_ENUMERATION, ItemList);
    std::vector<unsigned char> bytes(header + count * itemBytes);
    TW_ENUMERATION head{};
    head.ItemType = type;
    head.NumItems = count;
    head.CurrentIndex = index;
    std::memcpy(bytes.data(), &head, header);
    std::memcpy(bytes.data() + header, items, count * itemBytes);
    return Block(bytes.data(), bytes.size());
}

TEST(TakeCurrentValue, ReadsAndFreesEveryAnswer) {
    const TW_UINT16 shorts[] = {3, 9, 12};
    const TW_UINT32 longs[] = {0x00050001, 0x00060002};
    TW_ONEVALUE one{};
    one.ItemType = TWTY_UINT32;
    one.Item = 0x12345678;
    TW_RANGE range{};
    range.ItemType = TWTY_UINT16;
    range.CurrentValue = 4;
    struct Case {
        const char* name;
        TW_UINT16 conType;
        HGLOBAL block;
        bool read;
        TW_UINT16 value;
    };
    const Case cases[] = {
        {"one value, low 16 bits", TWON_ONEVALUE, Block(&one, sizeof one), true, 0x5678},
        {"enumeration of 16-bit items", TWON_ENUMERATION, Enumeration(TWTY_UINT16, 3, 2, 2, shorts), true, 12},
        {"enumeration of 32-bit items", TWON_ENUMERATION, Enumeration(TWTY_UINT32, 2, 1, 4, longs), true, 2},
        {"enumeration index past the list", TWON_ENUMERATION, Enumeration(TWTY_UINT16, 3, 3, 2, shorts), false, 0},
        {"enumeration of one item", TWON_ENUMERATION, Enumeration(TWTY_UINT16, 1, 0, 2, shorts), true, 3},
        {"enumeration of strings", TWON_ENUMERATION, Enumeration(TWTY_STR32, 1, 0, 2, shorts), false, 0},
        {"range", TWON_RANGE, Block(&range, sizeof range), false, 0},
        {"one value in a short block", TWON_ONEVALUE, Block(&one, 4), false, 0},
        {"no container", TWON_ONEVALUE, nullptr, false, 0},
    };
    for (const Case& c : cases) {
        TW_CAPABILITY answer{};
        answer.ConType = c.conType;
        answer.hContainer = c.block;
        TW_UINT16 value = 0;
        EXPECT_EQ(twclient::TakeCurrentValue(answer, &value), c.read) << c.name;
        if (c.read) {
            EXPECT_EQ(value, c.value) << c.name;
        }
        EXPECT_EQ(static_cast<void*>(answer.hContainer), nullptr) << c.name;
    }
    // An enumeration that claims more items than its block holds is refused.
    const size_t header = offsetof(TW_ENUMERATION, ItemList);
    TW_ENUMERATION head{};
    head.ItemType = TWTY_UINT16;
    head.NumItems = 1000;
    head.CurrentIndex = 999;
    TW_CAPABILITY answer{};
    answer.ConType = TWON_ENUMERATION;
    answer.hContainer = Block(&head, header + 2);
    TW_UINT16 value = 0;
    EXPECT_FALSE(twclient::TakeCurrentValue(answer, &value));
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST(OneValueCapability, HoldsItsItem) {
    twclient::OneValueCapability capability(ICAP_XRESOLUTION, TWTY_FIX32, 0x80000048);
    ASSERT_TRUE(capability.Ready());
    EXPECT_EQ(capability.Data()->Cap, ICAP_XRESOLUTION);
    EXPECT_EQ(capability.Data()->ConType, TWON_ONEVALUE);
    auto block = static_cast<HGLOBAL>(capability.Data()->hContainer);
    EXPECT_GE(GlobalSize(block), sizeof(TW_ONEVALUE));
    const auto* one = static_cast<const TW_ONEVALUE*>(GlobalLock(block));
    EXPECT_EQ(one->ItemType, TWTY_FIX32);
    EXPECT_EQ(TW_UINT32{one->Item}, 0x80000048u);
    GlobalUnlock(block);
}

}  // namespace
