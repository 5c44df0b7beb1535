/*
 * Exercises GetPrivateProfileStringA, GetPrivateProfileIntA and WritePrivateProfileStringA against
 * real files in a temporary folder. Several tests plant the same sample ini text, then read it
 * back through the calls, or change it and compare the raw bytes of the file with an expected text
 * edited by hand in the same way. Covered are matching without regard to case, defaults,
 * double-terminated name lists, cut buffers, line ends and threads writing at once. Each test
 * makes its own folder, so no state passes from one to the next.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"
#include "win32/files.h"

namespace {

// The tests rely on the irregular parts of this text: blanks around '=', a quoted value, a decimal
// comma, a key in capitals, and a second [Paper3] at the end. A change here also changes the name
// lists and the hand-counted replace lengths further down.
constexpr const char* kPaperIni =
    "; paper sizes in inches\r\n"
    "[Paper1]\r\n"
    "PaperName=A4\r\n"
    "PaperWidth=8.26\r\n"
    "PaperHeight=11.69\r\n"
    "\r\n"
    "[Paper3]\r\n"
    "PaperWidth = 8.5\r\n"
    "PaperEdge=2\r\n"
    "\r\n"
    "[custom1]\r\n"
    "PAPERNAME=\"My film\"\r\n"
    "PaperWidth=8,46\r\n"
    "PaperHeight=8.46\r\n"
    "PaperEdge=-1\r\n"
    "\r\n"
    "[Paper3]\r\n"
    "PaperHeight=99\r\n";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A value longer than 255 characters comes back cut, because the buffer holds 256 with the
// terminator.
std::string profileString(const char* section, const char* key, const char* fallback, const std::string& file) {
    char buffer[256];
    GetPrivateProfileStringA(section, key, fallback, buffer, sizeof buffer, file.c_str());
    return buffer;
}

// Steps from name to name by length plus one for the NUL. "Paper1\0Paper3\0" starts names at 0 and
// 7 and then reaches 14, so the loop ends the same way whether the length is given as 13 or 14. A
// length of 0 gives an empty list.
std::vector<std::string> listOf(const char* buffer, DWORD length) {
    std::vector<std::string> names;
    for (DWORD i = 0; i < length;) {
        names.emplace_back(buffer + i);
        i += static_cast<DWORD>(names.back().size()) + 1;
    }
    return names;
}

}  // namespace

TEST(ProfileStrings, ReadThePaperSizesTheSuiteNeeds) {
    qftest::TempFolder folder;
    const std::string ini = folder.write("paper.ini", kPaperIni);
    struct Case {
        const char* section;
        const char* key;
        const char* fallback;
        const char* expected;
    };
    // Quotes around a value are stripped, a decimal comma is passed through as text, trailing
    // blanks of a fallback are dropped, and a null fallback reads as an empty string.
    const Case cases[] = {
        {"Paper3", "PaperWidth", "8.26", "8.5"},
        {"paper3", "paperwidth", "8.26", "8.5"},
        {"Paper3", "PaperHeight", "11.69", "11.69"},  // only the first [Paper3] counts
        {"Custom1", "PaperName", "", "My film"},
        {"Custom1", "PaperWidth", "0", "8,46"},
        {"Custom2", "PaperWidth", "0", "0"},
        {"Paper7", "PaperWidth", "8.26  ", "8.26"},
        {"Paper1", "PaperEdge", nullptr, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(profileString(c.section, c.key, c.fallback, ini), c.expected) << c.section << "/" << c.key;

    // Both spellings of the number, "8,46" and "8.46", have to parse to the same 8.46, whatever
    // the decimal sign.
    for (const char* key : {"PaperWidth", "PaperHeight"}) {
        double inches = 0;
        ASSERT_TRUE(QfParseDecimal(profileString("Custom1", key, "0", ini).c_str(), &inches)) << key;
        EXPECT_DOUBLE_EQ(inches, 8.46) << key;
    }
    // The call returns an unsigned number, so the cast is needed to compare with -1. A missing key
    // gives the default, but a key whose text is no number, such as "A4", gives 0 and not the
    // default 7.
    EXPECT_EQ(static_cast<int>(GetPrivateProfileIntA("Paper3", "PaperEdge", -1, ini.c_str())), 2);
    EXPECT_EQ(static_cast<int>(GetPrivateProfileIntA("Custom1", "PaperEdge", 0, ini.c_str())), -1);
    EXPECT_EQ(static_cast<int>(GetPrivateProfileIntA("Paper1", "PaperEdge", -1, ini.c_str())), -1);
    EXPECT_EQ(static_cast<int>(GetPrivateProfileIntA("Paper1", "PaperName", 7, ini.c_str())), 0);
}

TEST(ProfileStrings, AMissingFileGivesTheDefaults) {
    qftest::TempFolder folder;
    const std::string ini = folder.file("absent.ini");
    EXPECT_EQ(profileString("Paper3", "PaperWidth", "8.26", ini), "8.26");
    EXPECT_EQ(static_cast<int>(GetPrivateProfileIntA("Paper3", "PaperEdge", -1, ini.c_str())), -1);
    // The buffer starts full of 'x', so the two NULs found afterwards must have been written by
    // the call: an empty list is double-terminated too.
    char names[8] = "xxxxxxx";
    EXPECT_EQ(GetPrivateProfileStringA(nullptr, nullptr, "", names, sizeof names, ini.c_str()), 0u);
    EXPECT_EQ(names[0], '\0');
    EXPECT_EQ(names[1], '\0');
}

TEST(ProfileStrings, ABareNameIsLookedUpInTheWindowsFolder) {
    qftest::TempFolder windows;
    qftest::ScopedEnv env("QF_WINDOWS_DIR", windows.path());
    windows.write("paper.ini", kPaperIni);
    EXPECT_EQ(profileString("Paper3", "PaperWidth", "8.26", "paper.ini"), "8.5");
    // The suite joins folders with '\'.
    windows.write("twain_32/OrvaneLumivueQF/paper.ini", "[Paper3]\nPaperWidth=7\n");
    EXPECT_EQ(profileString("Paper3", "PaperWidth", "8.26", windows.path() + "\\twain_32\\OrvaneLumivueQF\\paper.ini"),
              "7");
}

TEST(ProfileStrings, NullSectionOrKeyListsNamesDoubleTerminated) {
    qftest::TempFolder folder;
    const std::string ini = folder.write("paper.ini", kPaperIni);
    char buffer[256];
    DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", buffer, sizeof buffer, ini.c_str());
    // A repeated section is listed twice, although a lookup reads only the first one.
    EXPECT_EQ(listOf(buffer, n), (std::vector<std::string>{"Paper1", "Paper3", "custom1", "Paper3"}));
    EXPECT_EQ(buffer[n], '\0');
    n = GetPrivateProfileStringA("CUSTOM1", nullptr, "", buffer, sizeof buffer, ini.c_str());
    EXPECT_EQ(listOf(buffer, n), (std::vector<std::string>{"PAPERNAME", "PaperWidth", "PaperHeight", "PaperEdge"}));
    // A short buffer is cut and still ends with two NULs.
    char small[10];
    // The names do not fit, so 10 - 2 = 8 characters are kept ("PaperNam") and the last two places
    // hold the NULs.
    n = GetPrivateProfileStringA("Paper1", nullptr, "", small, sizeof small, ini.c_str());
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(small[8], '\0');
    EXPECT_EQ(small[9], '\0');
    // A long value is cut to the buffer.
    char four[4];
    EXPECT_EQ(GetPrivateProfileStringA("Paper1", "PaperHeight", "", four, sizeof four, ini.c_str()), 3u);
    EXPECT_STREQ(four, "11.");
}

TEST(ProfileStrings, WritesChangeOnlyWhatTheyMustAndKeepTheRest) {
    qftest::TempFolder folder;
    const std::string ini = folder.write("paper.ini", kPaperIni);
    ASSERT_TRUE(WritePrivateProfileStringA("CUSTOM1", "paperwidth", "9.00", ini.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("Paper3", "PaperName", "Letter", ini.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("Custom2", "PaperName", "New", ini.c_str()));
    std::string expected = kPaperIni;
    // The names were written as "CUSTOM1" and "paperwidth", yet the spelling in the file stays and
    // only the value changes. The 15 is the length of "PaperWidth=8,46".
    expected.replace(expected.find("PaperWidth=8,46"), 15, "PaperWidth=9.00");
    // A new key goes right after the last key of the first [Paper3], before the blank line that
    // ends the section.
    expected.replace(expected.find("PaperEdge=2\r\n"), 13, "PaperEdge=2\r\nPaperName=Letter\r\n");
    expected += "[Custom2]\r\nPaperName=New\r\n";
    EXPECT_EQ(readFile(ini), expected);

    // A null text deletes the key, a null key the whole section.
    ASSERT_TRUE(WritePrivateProfileStringA("Paper3", "PaperName", nullptr, ini.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("custom2", nullptr, nullptr, ini.c_str()));
    expected.replace(expected.find("PaperName=Letter\r\n"), 18, "");
    expected.erase(expected.find("[Custom2]"));
    EXPECT_EQ(readFile(ini), expected);
    ASSERT_TRUE(WritePrivateProfileStringA("Custom1", nullptr, nullptr, ini.c_str()));
    EXPECT_EQ(profileString("Custom1", "PaperWidth", "gone", ini), "gone");
    EXPECT_EQ(profileString("Paper1", "PaperName", "", ini), "A4");
}

TEST(ProfileStrings, AWriteCreatesAMissingFile) {
    qftest::TempFolder folder;
    const std::string ini = folder.file("new.ini");
    ASSERT_TRUE(WritePrivateProfileStringA("Custom1", "PaperWidth", "8.50", ini.c_str()));
    // A new file gets plain LF ends, while the existing CR LF file above kept its own for added
    // lines.
    EXPECT_EQ(readFile(ini), "[Custom1]\nPaperWidth=8.50\n");
    EXPECT_FALSE(WritePrivateProfileStringA("Custom1", "PaperWidth", "1", folder.file("no/such/dir.ini").c_str()));
}

TEST(ProfileStrings, ConcurrentWritersKeepEachOthersKeys) {
    qftest::TempFolder folder;
    const std::string ini = folder.write("paper.ini", "[Custom1]\n");
    std::vector<std::thread> writers;
    // Each write has to read, change and store the file as one step. If two threads overlapped,
    // one would store a text without the other's key and fewer than 4 * 10 = 40 names would
    // remain.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                std::string key = "K" + std::to_string(t) + "_" + std::to_string(i);
                EXPECT_TRUE(WritePrivateProfileStringA("Custom1", key.c_str(), "1", ini.c_str()));
            }
        });
    for (auto& writer : writers) writer.join();
    char buffer[2048];
    DWORD n = GetPrivateProfileStringA("Custom1", nullptr, "", buffer, sizeof buffer, ini.c_str());
    EXPECT_EQ(listOf(buffer, n).size(), 40u);
}
