/*
 * Checks that the folder, message, environment and number functions keep Win32's conventions on
 * top of a POSIX system. Much of this concerns buffers: what is returned when the text fits, when
 * it does not, and which error is left behind. Settings are changed through scoped objects and
 * files are made in temporary folders, so a test's changes end with it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "temp_folder.h"
#include "win32/files.h"
#include "win32/registry.h"

TEST(Folders, WindowsAndSystemFoldersFollowTheEnvironment) {
    qftest::TempFolder windows;
    qftest::ScopedEnv env("QF_WINDOWS_DIR", windows.path());
    char buffer[MAX_PATH];
    EXPECT_EQ(GetWindowsDirectoryA(buffer, sizeof buffer), windows.path().size());
    EXPECT_EQ(std::string(buffer), windows.path());
    // The 9 is the length of "/system32". On success the returned length leaves out the
    // terminator.
    EXPECT_EQ(GetSystemDirectoryA(buffer, sizeof buffer), windows.path().size() + 9);
    EXPECT_EQ(std::string(buffer), windows.path() + "/system32");
    char tiny[4];
    // When the buffer is too small, the result is the size needed including the terminator, one
    // more than the length returned on success. A caller can tell the two apart by comparing with
    // its buffer size.
    EXPECT_EQ(GetWindowsDirectoryA(tiny, sizeof tiny), windows.path().size() + 1);
}

TEST(Folders, TempPathEndsWithASlash) {
    char buffer[MAX_PATH];
    {
        qftest::ScopedEnv env("TMPDIR", "/var/tmp");
        // "/var/tmp" has 8 characters and the added slash makes 9, not counting the terminator.
        EXPECT_EQ(GetTempPathA(sizeof buffer, buffer), 9u);
        EXPECT_STREQ(buffer, "/var/tmp/");
    }
    {
        // A variable that is set but empty counts as not set, and the folder falls back to /tmp/.
        qftest::ScopedEnv env("TMPDIR", "");
        GetTempPathA(sizeof buffer, buffer);
        EXPECT_STREQ(buffer, "/tmp/");
    }
}

TEST(Folders, TempFileNamesFollowWin32) {
    qftest::TempFolder folder;
    char name[MAX_PATH];
    // Two cuts happen here: the prefix keeps three characters, so "iopx" becomes "iop", and the
    // number keeps its low 16 bits, so 0x1ABCD becomes ABCD.
    EXPECT_EQ(GetTempFileNameA(folder.path().c_str(), "iopx", 0x1ABCD, name), 0xABCDu);
    EXPECT_EQ(std::string(name), folder.path() + "/iopABCD.tmp");
    struct stat info;
    EXPECT_NE(stat(name, &info), 0) << "a given number only makes the name";

    std::set<std::string> made;
    for (int i = 0; i < 20; ++i) {
        // With number zero the function picks a number and creates the file, which keeps a later
        // call from choosing that name again. The folder is passed with a trailing slash to check
        // that it is not doubled.
        UINT number = GetTempFileNameA((folder.path() + "/").c_str(), "iop", 0, name);
        ASSERT_NE(number, 0u);
        EXPECT_EQ(stat(name, &info), 0) << "a zero number creates the file";
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(std::string(name).rfind(folder.path() + "/iop", 0), 0u);
        made.insert(name);
    }
    EXPECT_EQ(made.size(), 20u);
    EXPECT_EQ(GetTempFileNameA(folder.file("missing").c_str(), "iop", 0, name), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(SystemMessages, KnownCodesHaveTextsAndUnknownOnesFail) {
    const DWORD known[] = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,    ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER,
                           ERROR_MORE_DATA,      ERROR_NO_MORE_ITEMS,    ERROR_BADDB,          ERROR_CANTWRITE,
                           ERROR_KEY_DELETED,    ERROR_KEY_HAS_CHILDREN, ERROR_BAD_PATHNAME,   ERROR_TIMEOUT};
    for (DWORD code : known) {
        char text[260] = "";
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                 text, sizeof text, nullptr);
        EXPECT_GT(n, 0u) << code;
        // The result counts the characters written without the terminator.
        EXPECT_EQ(n, strlen(text));
    }
    char text[260];
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0xDEAD, 0, text, sizeof text, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    char small[8];
    // A text that does not fit is refused, not cut short: this message has 42 characters and the
    // buffer holds 8.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, small, sizeof small,
                             nullptr),
              0u);
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, text, sizeof text, nullptr);
    // The text ends at the full stop, without the line break that Windows puts after its system
    // messages.
    EXPECT_STREQ(text, "The system cannot find the file specified.");
}

TEST(Environment, SetAndGetFollowWin32) {
    ASSERT_TRUE(SetEnvironmentVariableA("QF_FILES_TEST", "value"));
    char buffer[16];
    EXPECT_EQ(GetEnvironmentVariableA("QF_FILES_TEST", buffer, sizeof buffer), 5u);
    EXPECT_STREQ(buffer, "value");
    char small[3];
    // "value" needs 5 characters and a terminator, so the short buffer gets 6 as the size to
    // provide, where the successful call above returned 5.
    EXPECT_EQ(GetEnvironmentVariableA("QF_FILES_TEST", small, sizeof small), 6u);
    // A null value removes the variable, so the next read fails with its own error code and is not
    // taken for an empty value.
    ASSERT_TRUE(SetEnvironmentVariableA("QF_FILES_TEST", nullptr));
    EXPECT_EQ(GetEnvironmentVariableA("QF_FILES_TEST", buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    // A name containing '=' could not be told apart from its value in the environment, so it is
    // refused.
    EXPECT_FALSE(SetEnvironmentVariableA("A=B", "x"));
}

TEST(InstallDirectory, ComesFromTheRegistryElseTheWindowsFolder) {
    qftest::TempRegistry registry;
    qftest::TempFolder windows;
    qftest::ScopedEnv env("QF_WINDOWS_DIR", windows.path());
    char folder[MAX_PATH];
    // The temporary registry has no entry yet, so the path is built from the Windows folder.
    ASSERT_TRUE(QfInstallDirectory(folder, sizeof folder));
    EXPECT_EQ(std::string(folder), windows.path() + "/twain_32/OrvaneLumivueQF");

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE,
                            "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\Lumivue QF\\OrvaneLumivueQF", &key),
              ERROR_SUCCESS);
    const char installed[] = "/opt/scanner";
    // The size passed includes the terminator: 12 characters and one more, 13 bytes in all.
    RegSetValueExA(key, "InstallDirectory", 0, REG_SZ, reinterpret_cast<const BYTE*>(installed), sizeof installed);
    RegCloseKey(key);
    // The Windows folder is still set, so this shows that the registry entry takes precedence.
    ASSERT_TRUE(QfInstallDirectory(folder, sizeof folder));
    EXPECT_STREQ(folder, "/opt/scanner");
    char tiny[4];
    // A path that does not fit is reported as a failure, so a caller is not given a shortened
    // path.
    EXPECT_FALSE(QfInstallDirectory(tiny, sizeof tiny));
}

TEST(Decimals, AcceptBothSeparatorsWithoutTheLocale) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // A comma and a point are equal as separators, but a second one or trailing letters make the
    // whole text invalid. The words inf and nan are refused although strtod would accept them, and
    // so is 1e999, which is beyond the range of a double.
    const Case cases[] = {
        {"8.46", true, 8.46},  {"8,46", true, 8.46},  {" 11.69 ", true, 11.69}, {"-1", true, -1},
        {"+2,5", true, 2.5},   {"8.", true, 8},       {",5", true, 0.5},        {"1e2", true, 100},
        {"", false, 0},        {"abc", false, 0},     {"8.4.6", false, 0},      {"8,46mm", false, 0},
        {"inf", false, 0},     {"nan", false, 0},     {"1e999", false, 0},      {"-", false, 0},
    };
    for (const Case& c : cases) {
        // The starting value is one that no case yields, so the check after a failure shows that
        // the output was left untouched.
        double value = -123;
        EXPECT_EQ(QfParseDecimal(c.text, &value), c.ok) << c.text;
        if (c.ok) EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        else EXPECT_EQ(value, -123) << c.text;
    }
}
