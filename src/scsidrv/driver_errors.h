// The driver's last error and the table that gives every error code one
// message of the driver's string table.
#pragma once

#include <cstddef>
#include <cstdint>

// The last driver error; starts as -47.
void SetLastDriverError(int32_t code);
int32_t GetLastDriverError();

// The string identifier (91 to 104) that shows the message of a code.
int MessageIdForCode(int32_t code);

// The text of one string of the driver's string table; null for an unknown identifier.
const char* DriverString(int id);

// Loads the message of an error code into a buffer of `size` bytes (256 in
// the driver): the text ends at the first ';'; an unknown string gives an
// empty text. Returns the length of the text.
size_t LoadErrorMessage(int32_t code, char* buffer, size_t size);
// The same for a string of the table by its identifier.
size_t LoadDriverString(int id, char* buffer, size_t size);
