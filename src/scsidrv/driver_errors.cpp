/*
 * Keeps the driver's last error code and turns codes into message text. A code is mapped to a
 * string identifier, the identifier is looked up in a constant table, and the text is copied into
 * the caller's buffer. The last error is the only state that changes; loading a message takes its
 * code as an argument and does not read or clear it.
 */
#include "driver_errors.h"

#include <atomic>
#include <cstring>
#include <iterator>

#include "scsidrv_records.h"

namespace {

// Until something else is recorded, the code maps to string 91, the one for a scanner that cannot
// be reached.
std::atomic<int32_t> lastDriverError{DRV_ERR_NO_COMMUNICATION};

struct DriverStringRow {
    int id;
    const char* text;
};

// Rows are found by identifier, not by position, so their order is free.
constexpr DriverStringRow kDriverStrings[] = {
    {91, "Cannot communicate with the scanner.Check the status.\nThe scanner driver will be closed."},
    {92, "An unrecoverable error in the scanner has occurred.\nTurn off the scanner and follow the instructions in "
         "the manual.\nThe scanner driver will be closed."},
    {93, "The necessary file may be missing or damaged,\nor the settings may be incorrect. Reinstall the scanner "
         "driver.\nThe scanner driver will be closed."},
    {94, "Running out of memory. Increase available memory.\nThe scanner driver will be closed."},
    {95, "The scanner driver will be closed."},
    {96, "The cover of the scanner is open. Please check the scanner and close the cover."},
    {97, "All film in the film carrier is scanned.\nIf there is more film to scan, set another film in the carrier, "
         "and click OK."},
    {98, "Film is jammed. Remove the film carrier, and reset."},
    {99, "Film Retriever not ready."},
    {100, "Manual Trimming is not supported for this Firmware"},
    {101, "The wrong scanner is selected for installation.\n Re-install the scanner driver and select the correct "
          "scanner."},
    {102, "The wrong controller is selected for installation.\n Re-install the scanner driver and select the "
          "correct controller."},
    {103, "The scanner reported a recovered error (a value was rounded) and did not complete the command.\n"
          "The page being scanned was not received. Scan it again."},
    {104, "The scanner kept a different scan area or resolution than the one asked for, so the scan did not "
          "start.\nChoose another scan area or resolution, and scan again."},
};

// Message of each code from -1 (index 0) to -87 (index 86).
constexpr uint8_t kMessageOfCode[87] = {
    92, 92, 91, 92, 92, 92, 92, 92, 92, 94,     // -1 .. -10
    92, 92, 92, 92, 92, 92, 92, 91, 91, 97,     // -11 .. -20
    98, 96, 92, 91, 95, 93, 92, 92, 92, 92,     // -21 .. -30
    92, 92, 92, 92, 92, 92, 94, 92, 92, 92,     // -31 .. -40
    92, 92, 92, 91, 91, 91, 91, 92, 91, 93,     // -41 .. -50
    92, 93, 93, 92, 93, 103, 92, 91, 92, 92,    // -51 .. -60
    92, 92, 92, 91, 92, 92, 92, 92, 92, 92,     // -61 .. -70
    92, 91, 91, 91, 91, 91, 91, 91, 91, 92,     // -71 .. -80
    91, 97, 95, 99, 100, 102, 104,              // -81 .. -87
};

}  // namespace

// Relaxed order is enough for a lone value; it does not make other data written before it visible
// to another thread.
void SetLastDriverError(int32_t code) { lastDriverError.store(code, std::memory_order_relaxed); }

int32_t GetLastDriverError() { return lastDriverError.load(std::memory_order_relaxed); }

int MessageIdForCode(int32_t code) {
    // Keeps the index within 0 to 86. Zero, positive codes and codes below -87 take the general
    // message; a new code needs both a table entry and a wider bound here.
    if (code > -1 || code < -87) return 91;  // the table's first row
    // Code -56 reads index 55 and gives 103; -87 reads the last entry and gives 104.
    return kMessageOfCode[-code - 1];
}

// The text is a literal, so it stays valid and must not be freed.
const char* DriverString(int id) {
    for (const auto& row : kDriverStrings)
        if (row.id == id) return row.text;
    return nullptr;
}

size_t LoadErrorMessage(int32_t code, char* buffer, size_t size) {
    return LoadDriverString(MessageIdForCode(code), buffer, size);
}

size_t LoadDriverString(int id, char* buffer, size_t size) {
    // Without room for even the terminator nothing is written.
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    const char* text = DriverString(id);
    if (!text) return 0;
    // Gives the full length when the text has no semicolon.
    size_t n = std::strcspn(text, ";");
    // Leaves room for the terminator: string 99 in a buffer of 10 becomes "Film Retr", and 9 is
    // returned.
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return n;
}
