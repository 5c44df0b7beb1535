// Sense data to driver error code to message.
#include <gtest/gtest.h>

#include <cstring>

#include "driver_errors.h"
#include "scsidrv_records.h"
#include "sense_translation.h"

namespace {

struct SenseCase {
    uint8_t key, asc, ascq;
    bool ili;
    int32_t code;
    int message;
};

std::array<uint8_t, 20> Sense(const SenseCase& c) {
    std::array<uint8_t, 20> s{};
    s[0] = 0x70;
    s[2] = uint8_t(c.key | (c.ili ? 0x20 : 0));
    s[7] = 10;
    s[12] = c.asc;
    s[13] = c.ascq;
    return s;
}

class SenseTranslation : public ::testing::TestWithParam<SenseCase> {
protected:
    void SetUp() override { SetLastDriverError(DRV_ERR_NO_COMMUNICATION); }
};

TEST_P(SenseTranslation, SenseBecomesTheCodeAndItsMessage) {
    const SenseCase c = GetParam();
    const auto sense = Sense(c);
    SetLastDriverError(-3);  // whatever came before
    EXPECT_EQ(RecordSenseData(0x28, sense.data()), c.code);
    EXPECT_EQ(GetLastDriverError(), c.code);
    EXPECT_EQ(MessageIdForCode(GetLastDriverError()), c.message);
    EXPECT_EQ(LastSenseRecord().opcode, 0x28);
    EXPECT_EQ(std::memcmp(LastSenseRecord().sense, sense.data(), 20), 0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryRow, SenseTranslation,
    ::testing::Values(SenseCase{0x1, 0x37, 0x00, false, -56, 103}, SenseCase{0x2, 0x04, 0x03, false, -84, 99},
                      SenseCase{0x3, 0x3A, 0x00, false, -82, 97}, SenseCase{0x3, 0x80, 0x00, false, -21, 98},
                      SenseCase{0x4, 0x80, 0x01, false, -59, 92}, SenseCase{0x4, 0x80, 0x02, false, -60, 92},
                      SenseCase{0x4, 0x80, 0x03, false, -61, 92}, SenseCase{0x4, 0x80, 0x04, false, -62, 92},
                      SenseCase{0x5, 0x1A, 0x00, false, -65, 92}, SenseCase{0x5, 0x20, 0x00, false, -66, 92},
                      SenseCase{0x5, 0x24, 0x00, false, -67, 92}, SenseCase{0x5, 0x25, 0x00, false, -68, 92},
                      SenseCase{0x5, 0x26, 0x00, false, -69, 92}, SenseCase{0x5, 0x2C, 0x00, false, -70, 92},
                      SenseCase{0x5, 0x2C, 0x01, false, -71, 92}, SenseCase{0x5, 0x3A, 0x00, false, -82, 97},
                      SenseCase{0x5, 0x3D, 0x00, false, -72, 91}, SenseCase{0x6, 0x29, 0x00, false, -74, 91},
                      SenseCase{0x6, 0x2A, 0x00, false, -75, 91}, SenseCase{0xB, 0x00, 0x00, false, -76, 91},
                      SenseCase{0xB, 0x45, 0x00, false, -77, 91}, SenseCase{0xB, 0x47, 0x00, false, -78, 91},
                      SenseCase{0xB, 0x48, 0x00, false, -79, 91}, SenseCase{0xB, 0x49, 0x00, false, -80, 92},
                      SenseCase{0xB, 0x80, 0x00, false, -81, 91},
                      // Sense key 0: end of page with ILI, else untranslated.
                      SenseCase{0x0, 0x00, 0x00, true, -83, 95}, SenseCase{0x0, 0x00, 0x00, false, -47, 91},
                      // ASCQ compared by its low four bits.
                      SenseCase{0x3, 0x3A, 0x10, false, -82, 97}, SenseCase{0x5, 0x2C, 0x02, false, -47, 91},
                      SenseCase{0x5, 0x2C, 0x11, false, -71, 92},
                      // Keys without a list, keys above 11, pairs not listed.
                      SenseCase{0x7, 0x3A, 0x00, false, -47, 91}, SenseCase{0x8, 0x00, 0x00, false, -47, 91},
                      SenseCase{0x9, 0x00, 0x00, false, -47, 91}, SenseCase{0xA, 0x00, 0x00, false, -47, 91},
                      SenseCase{0xC, 0x00, 0x00, false, -47, 91}, SenseCase{0xF, 0x3A, 0x00, false, -47, 91},
                      SenseCase{0x2, 0x04, 0x01, false, -47, 91}, SenseCase{0x6, 0x28, 0x00, false, -47, 91},
                      // ILI beside a listed key does not change the row.
                      SenseCase{0x3, 0x3A, 0x00, true, -82, 97}));

TEST(SenseTranslationTable, EveryRowIsFoundByItsOwnKey) {
    for (size_t i = 0; i < kSenseTableRows; ++i) {
        const SenseTableRow& row = kSenseTable[i];
        EXPECT_EQ(LookUpSense(row.senseKey, row.asc, row.ascq), row.code) << i;
    }
    EXPECT_EQ(LookUpSense(0, 0x3A, 0), 0);
}

TEST(SenseTranslationTable, TranslationOnlyWhileTheLastErrorIsUntranslated) {
    const auto sense = Sense(SenseCase{0x3, 0x80, 0x00, false, 0, 0});
    EXPECT_EQ(RecordSenseData(0x1B, sense.data()), -21);
    // The last error is -21 now; a translation asked again answers it as it stands.
    SetLastDriverError(-44);
    EXPECT_EQ(TranslateSenseData(), -44);
    SetLastDriverError(DRV_ERR_NO_COMMUNICATION);
    EXPECT_EQ(TranslateSenseData(), -21);
}

TEST(SenseTranslationTable, TheResidueIsTheInformationField) {
    auto sense = Sense(SenseCase{0x0, 0, 0, true, 0, 0});
    sense[0] |= 0x80;
    sense[3] = 0x00;
    sense[4] = 0x01;
    sense[5] = 0x02;
    sense[6] = 0x03;
    EXPECT_EQ(RecordSenseData(0x28, sense.data()), DRV_ERR_END_OF_PAGE);
    EXPECT_EQ(SenseInformation(), 0x010203u);
}

}  // namespace
