// The driver's message table and texts.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver_errors.h"
#include "scsidrv_records.h"

namespace {

TEST(DriverMessages, EveryCodeShowsItsMessage) {
    const std::map<int, std::vector<int>> rows = {
        {91, {-3, -18, -19, -24, -44, -45, -46, -47, -49, -58, -64, -72, -73, -74, -75, -76, -77, -78, -79, -81}},
        {93, {-26, -50, -52, -53, -55}},
        {94, {-10, -37}},
        {95, {-25, -83}},
        {96, {-22}},
        {97, {-20, -82}},
        {98, {-21}},
        {99, {-84}},
        {100, {-85}},
        {102, {-86}},
        {103, {-56}},
        {104, {-87}},
    };
    std::map<int, int> expected;
    for (int code = -1; code >= -87; --code) expected[code] = 92;
    for (const auto& [message, codes] : rows)
        for (int code : codes) expected[code] = message;
    for (const auto& [code, message] : expected) EXPECT_EQ(MessageIdForCode(code), message) << code;
    for (int code : {0, 1, 5, -88, -1000}) EXPECT_EQ(MessageIdForCode(code), 91) << code;
}

TEST(DriverMessages, TextsOfTheStringTable) {
    EXPECT_STREQ(DriverString(91),
                 "Cannot communicate with the scanner.Check the status.\nThe scanner driver will be closed.");
    EXPECT_STREQ(DriverString(95), "The scanner driver will be closed.");
    EXPECT_STREQ(DriverString(99), "Film Retriever not ready.");
    EXPECT_STREQ(DriverString(100), "Manual Trimming is not supported for this Firmware");
    EXPECT_STREQ(DriverString(102), "The wrong controller is selected for installation.\n Re-install the scanner "
                                    "driver and select the correct controller.");
    for (int id = 91; id <= 104; ++id) EXPECT_NE(DriverString(id), nullptr) << id;
    EXPECT_EQ(DriverString(90), nullptr);
    EXPECT_EQ(DriverString(105), nullptr);
}

// A recovered error (sense 1/37/00) stops the command it came with; its
// message says so instead of sending the user to switch the scanner off.
TEST(DriverMessages, ARecoveredErrorSaysWhatHappened) {
    EXPECT_EQ(MessageIdForCode(-56), 103);
    const std::string text = DriverString(103);
    EXPECT_NE(text.find("recovered error"), std::string::npos) << text;
    EXPECT_EQ(text.find("unrecoverable"), std::string::npos) << text;
}

// A window the scanner did not keep as it was set names that cause and what
// to do; the scanner is not broken and the driver stays open. A window
// refused for a field of its data (-69) keeps the scanner-error text.
TEST(DriverMessages, AWindowNotKeptSaysWhatToDo) {
    ASSERT_EQ(MessageIdForCode(DRV_ERR_WINDOW_NOT_KEPT), 104);
    ASSERT_NE(DriverString(104), nullptr);
    char buffer[256];
    const std::string text(buffer, LoadErrorMessage(DRV_ERR_WINDOW_NOT_KEPT, buffer, sizeof buffer));
    EXPECT_EQ(text, DriverString(104)) << "whole, within the driver's buffer";
    for (const char* part : {"scan area or resolution", "Choose another"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    for (const char* part : {"unrecoverable", "will be closed", "Turn off"})
        EXPECT_EQ(text.find(part), std::string::npos) << part << " in " << text;
    EXPECT_EQ(MessageIdForCode(-69), 92);
}

TEST(DriverMessages, LoadErrorMessageFillsTheBuffer) {
    char buffer[256];
    EXPECT_EQ(LoadErrorMessage(-41, buffer, sizeof buffer), std::strlen(DriverString(92)));
    EXPECT_STREQ(buffer, DriverString(92));
    // A refused automatic page size (1) shows message 91.
    LoadErrorMessage(1, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, DriverString(91));
    char small[10];
    EXPECT_EQ(LoadErrorMessage(-82, small, sizeof small), 9u);
    EXPECT_STREQ(small, "All film ");
}

TEST(DriverMessages, TheLastErrorStartsAsNoCommunication) {
    EXPECT_EQ(GetLastDriverError(), DRV_ERR_NO_COMMUNICATION);
    SetLastDriverError(-83);
    EXPECT_EQ(GetLastDriverError(), -83);
}

}  // namespace
