/*
 * Checks the rules for global memory handles: lock counting, resizing, taking over existing
 * memory, and refusal of handles that are not blocks. A moveable block's handle differs from its
 * address and stays the same through a resize, while a fixed block's handle is its address. The
 * later tests pass blocks between threads and modules, where the receiver frees what another
 * allocated. GlobalFree returns null on success and the handle itself on failure, which is why the
 * checks look inverted.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "win32/win32.h"

TEST(GlobalMemory, MoveableBlockLocksSizesAndKeepsItsHandleOnResize) {
    HGLOBAL block = GlobalAlloc(GHND, 16);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 16u);
    auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], 0) << "GMEM_ZEROINIT";
    std::memcpy(bytes, "sixteen bytes...", 16);
    // The way back from address to handle works for a moveable block too.
    EXPECT_EQ(GlobalHandle(bytes), block);
    // Locking again gives the same address and raises the count to 2, so two unlocks are needed.
    EXPECT_EQ(GlobalLock(block), bytes);
    EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 2u);
    EXPECT_TRUE(GlobalUnlock(block));  // still locked once
    // A stale error is planted so that finding NO_ERROR afterwards proves the unlock reset it.
    // FALSE has two meanings here: with NO_ERROR the last lock was released, with ERROR_NOT_LOCKED
    // there was none to release.
    SetLastError(ERROR_INVALID_HANDLE);
    EXPECT_FALSE(GlobalUnlock(block));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
    EXPECT_FALSE(GlobalUnlock(block));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));

    // The block is unlocked at this point, so its memory may move; the handle stays the same, but
    // the address has to be fetched again with GlobalLock.
    EXPECT_EQ(GlobalReAlloc(block, 1 << 20, GMEM_MOVEABLE | GMEM_ZEROINIT), block);
    EXPECT_EQ(GlobalSize(block), static_cast<size_t>(1 << 20));
    bytes = static_cast<unsigned char*>(GlobalLock(block));
    EXPECT_EQ(std::memcmp(bytes, "sixteen bytes...", 16), 0);
    // The first and last of the added bytes are checked: zeroing must cover the part beyond the
    // original 16 bytes and leave those alone.
    EXPECT_EQ(bytes[16], 0);
    EXPECT_EQ(bytes[(1 << 20) - 1], 0);
    GlobalUnlock(block);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, AdoptedMemoryBecomesAMoveableBlockWithoutACopy) {
    auto* data = static_cast<unsigned char*>(std::calloc(1, 32));
    ASSERT_NE(data, nullptr);
    data[31] = 0x5A;
    // From here the block owns the memory, so the test must not free the pointer itself.
    HGLOBAL block = QfGlobalAdopt(data, 32);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 32u);
    EXPECT_EQ(GlobalLock(block), data) << "the same memory, not a copy";
    EXPECT_FALSE(GlobalUnlock(block));
    EXPECT_EQ(GlobalHandle(data), block);
    // Two blocks over the same memory would both free it, so a second adoption is refused; a fixed
    // block's memory below is refused for the same reason.
    EXPECT_EQ(QfGlobalAdopt(data, 32), nullptr) << "memory already a block's";
    HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 8);
    EXPECT_EQ(QfGlobalAdopt(fixed, 8), nullptr);
    GlobalFree(fixed);
    EXPECT_EQ(QfGlobalAdopt(nullptr, 8), nullptr);
    EXPECT_EQ(GlobalFree(block), nullptr);  // frees the calloc memory too (the leak checker would see it)
}

TEST(GlobalMemory, FixedBlockHandleIsItsPointer) {
    HGLOBAL block = GlobalAlloc(GPTR, 8);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalLock(block), static_cast<void*>(block));
    EXPECT_EQ(GlobalHandle(block), block);
    // A fixed block grows only when the caller lets it move.
    EXPECT_EQ(GlobalReAlloc(block, 4096, 0), nullptr);
    EXPECT_EQ(GlobalSize(block), 8u);
    // Shrinking needs no move, so it works without the flag and returns the same handle.
    EXPECT_EQ(GlobalReAlloc(block, 4, 0), block);
    EXPECT_EQ(GlobalSize(block), 4u);
    // For a fixed block a move changes the handle as well, so the returned one must be used from
    // here on.
    HGLOBAL grown = GlobalReAlloc(block, 4096, GMEM_MOVEABLE);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(GlobalSize(grown), 4096u);
    EXPECT_EQ(GlobalFree(grown), nullptr);
}

TEST(GlobalMemory, ZeroSizedBlockIsValid) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 0);
    // A zero size still gives a handle that is not null, so a caller can tell an empty block from
    // a failed allocation, and has to free it like another.
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 0u);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, InvalidHandlesAreRefusedAndReturned) {
    // The address of a local is a readable pointer that no allocation returned, so refusal must
    // come from looking the handle up.
    int notABlock = 0;
    HGLOBAL bogus = reinterpret_cast<HGLOBAL>(&notABlock);
    SetLastError(0);
    EXPECT_EQ(GlobalFree(bogus), bogus);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GlobalLock(bogus), nullptr);
    EXPECT_EQ(GlobalSize(bogus), 0u);
    EXPECT_EQ(GlobalFlags(bogus), static_cast<UINT>(GMEM_INVALID_HANDLE));
    EXPECT_EQ(GlobalReAlloc(bogus, 4, GMEM_MOVEABLE), nullptr);
    EXPECT_EQ(GlobalHandle(&notABlock), nullptr);
    EXPECT_EQ(GlobalFree(nullptr), nullptr);

    HGLOBAL block = GlobalAlloc(GHND, 4);
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(GlobalFree(block), block);  // a second free is refused, not a double free
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(GlobalMemory, BlocksMovedBetweenThreadsAreFreedByTheReceiver) {
    HGLOBAL blocks[64];
    // The join ends the allocating thread before the blocks are freed, so they must not depend on
    // the thread that made them.
    std::thread([&] {
        for (HGLOBAL& block : blocks) block = GlobalAlloc(GHND, 100);
    }).join();
    for (HGLOBAL block : blocks) EXPECT_EQ(GlobalFree(block), nullptr);
}

// The probe module is built beside this suite when the modules folder is part of the build.
TEST(GlobalMemory, BlocksPassBetweenModulesBothWays) {
    const std::string probe =
        std::filesystem::path(QF_STAGE_DIR).parent_path().string() + "/tests/platform/win32/modules/qfprobe.so";
    // Without the probe there is nothing to load, so the test is skipped and not counted as a
    // failure.
    if (!std::filesystem::exists(probe)) GTEST_SKIP() << "probe modules not built";
    HMODULE module = LoadLibraryA(probe.c_str());
    ASSERT_NE(module, nullptr) << QfModuleLoadError();
    auto allocate = reinterpret_cast<HGLOBAL (*)(const char*)>(GetProcAddress(module, "QfProbeAllocate"));
    auto release = reinterpret_cast<HGLOBAL (*)(HGLOBAL)>(GetProcAddress(module, "QfProbeFree"));
    ASSERT_TRUE(allocate && release);

    HGLOBAL theirs = allocate("made over there");
    EXPECT_STREQ(static_cast<const char*>(GlobalLock(theirs)), "made over there");
    GlobalUnlock(theirs);
    EXPECT_EQ(GlobalFree(theirs), nullptr);

    HGLOBAL ours = GlobalAlloc(GMEM_FIXED, 32);
    // The module frees the host's block. The second call gets the handle back, which shows that
    // the first one took effect for both sides.
    EXPECT_EQ(release(ours), nullptr);
    EXPECT_EQ(release(ours), ours);

    // Kernel handles cross modules the same way.
    auto makeEvent = reinterpret_cast<HANDLE (*)()>(GetProcAddress(module, "QfProbeMakeEvent"));
    ASSERT_NE(makeEvent, nullptr);
    HANDLE event = makeEvent();
    EXPECT_TRUE(SetEvent(event));
    // A timeout of zero only asks for the state: the event made by the module was signalled from
    // the host.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_FALSE(CloseHandle(event));
    // The function pointers above lead into the module, so it is unloaded after the last call
    // through them.
    FreeLibrary(module);
}
