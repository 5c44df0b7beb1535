/*
 * Sets an error on one thread and checks that a new thread reads none.
 */
#include <gtest/gtest.h>

#include <thread>

#include "win32/types.h"

TEST(LastError, IsKeptPerThread) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    // Starts nonzero so that ERROR_SUCCESS can only come from the thread's own read.
    DWORD seenByOther = 1;
    std::thread([&] { seenByOther = GetLastError(); }).join();
    EXPECT_EQ(seenByOther, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}
