// Sense data of a CHECK CONDITION and its translation into driver error codes.
#pragma once

#include <cstddef>
#include <cstdint>

// The sense data of the last CHECK CONDITION: the command's operation code
// and 20 bytes of sense.
struct SenseRecord {
    uint8_t opcode;
    uint8_t sense[20];
};

// One row of the sense table: for a sense key, an ASC and ASCQ and the code they give.
struct SenseTableRow {
    uint8_t senseKey;
    uint8_t asc;
    uint8_t ascq;
    int32_t code;
};

// The rows, grouped by sense key and searched in order.
extern const SenseTableRow kSenseTable[];
extern const size_t kSenseTableRows;

// The code of a sense key, ASC and ASCQ (compared by its low four bits);
// 0 for sense key 0, -47 for a key or a pair the table does not list.
int32_t LookUpSense(uint8_t senseKey, uint8_t asc, uint8_t ascq);

// Keeps the sense data of a CHECK CONDITION and translates it: the last
// error becomes -47, and then the translation when it differs. Returns the
// translation.
int32_t RecordSenseData(uint8_t opcode, const uint8_t sense[20]);

// The translation of the kept sense data while the last error is -47 (else
// the last error): the table's code; for sense key 0, -83 (end of page) with
// the ILI bit and -47 without.
int32_t TranslateSenseData();

const SenseRecord& LastSenseRecord();
void ResetSenseRecord();

// The information field of the kept sense (bytes 3-6, big-endian): the bytes
// a read that ended early did not deliver.
uint32_t SenseInformation();
