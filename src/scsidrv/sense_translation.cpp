/*
 * Keeps the sense data of the latest CHECK CONDITION and turns it into a driver error code.
 * RecordSenseData stores the bytes, then TranslateSenseData picks out the sense key, ASC and ASCQ
 * and has LookUpSense search the table. The result is shared through the driver's last error as
 * well as returned, so the order in which that error is set and read matters.
 */
#include "sense_translation.h"

#include <cstring>

#include "driver_errors.h"
#include "scsidrv_records.h"

namespace {

SenseRecord senseRecord{};

}  // namespace

const SenseTableRow kSenseTable[] = {
    {0x1, 0x37, 0x00, -56},
    {0x2, 0x04, 0x03, DRV_ERR_RETRIEVER_NOT_READY},
    {0x3, 0x3A, 0x00, DRV_ERR_NO_PAPER},
    {0x3, 0x80, 0x00, DRV_ERR_FILM_JAMMED},
    {0x4, 0x80, 0x01, -59},
    {0x4, 0x80, 0x02, -60},
    {0x4, 0x80, 0x03, -61},
    {0x4, 0x80, 0x04, -62},
    {0x5, 0x1A, 0x00, -65},
    {0x5, 0x20, 0x00, -66},
    {0x5, 0x24, 0x00, -67},
    {0x5, 0x25, 0x00, -68},
    {0x5, 0x26, 0x00, -69},
    {0x5, 0x2C, 0x00, -70},
    {0x5, 0x2C, 0x01, -71},
    {0x5, 0x3A, 0x00, DRV_ERR_NO_PAPER},
    {0x5, 0x3D, 0x00, -72},
    {0x6, 0x29, 0x00, -74},
    {0x6, 0x2A, 0x00, -75},
    {0xB, 0x00, 0x00, -76},
    {0xB, 0x45, 0x00, -77},
    {0xB, 0x47, 0x00, -78},
    {0xB, 0x48, 0x00, -79},
    {0xB, 0x49, 0x00, -80},
    {0xB, 0x80, 0x00, -81},
};
const size_t kSenseTableRows = sizeof kSenseTable / sizeof kSenseTable[0];

int32_t LookUpSense(uint8_t senseKey, uint8_t asc, uint8_t ascq) {
    if (senseKey == 0) return 0;
    for (size_t i = 0; i < kSenseTableRows; ++i) {
        const SenseTableRow& row = kSenseTable[i];
        // Only the caller's ASCQ is masked, so table rows must keep theirs within 0 to 0Fh: an
        // ASCQ of 83h matches a row with 03h.
        if (row.senseKey == senseKey && row.asc == asc && row.ascq == (ascq & 0x0F)) return row.code;
    }
    return DRV_ERR_NO_COMMUNICATION;
}

int32_t TranslateSenseData() {
    if (GetLastDriverError() != DRV_ERR_NO_COMMUNICATION) return GetLastDriverError();
    // Byte 2 holds the key in its low four bits and ILI in bit 5, so 20h means key 0 with ILI set
    // and ends as DRV_ERR_END_OF_PAGE.
    const uint8_t key = senseRecord.sense[2] & 0x0F;
    const bool ili = (senseRecord.sense[2] & 0x20) != 0;
    const uint8_t asc = senseRecord.sense[12];
    const uint8_t ascq = senseRecord.sense[13] & 0x0F;
    const int32_t code = LookUpSense(key, asc, ascq);
    if (code != 0) return code;
    return ili ? DRV_ERR_END_OF_PAGE : DRV_ERR_NO_COMMUNICATION;
}

int32_t RecordSenseData(uint8_t opcode, const uint8_t sense[20]) {
    // Must come before TranslateSenseData, which would otherwise return an older error without
    // looking at the new sense bytes.
    SetLastDriverError(DRV_ERR_NO_COMMUNICATION);
    senseRecord.opcode = opcode;
    std::memcpy(senseRecord.sense, sense, sizeof senseRecord.sense);
    const int32_t code = TranslateSenseData();
    if (code != DRV_ERR_NO_COMMUNICATION) SetLastDriverError(code);
    return code;
}

// Refers to the live record, so its contents change with the next RecordSenseData or
// ResetSenseRecord.
const SenseRecord& LastSenseRecord() { return senseRecord; }

void ResetSenseRecord() { senseRecord = SenseRecord{}; }

uint32_t SenseInformation() {
    // Bytes 00 00 02 00 give 512.
    const uint8_t* p = &senseRecord.sense[3];
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
