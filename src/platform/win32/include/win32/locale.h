// The user's locale as Win32 reports it: the one value the suite asks for,
// the country code (LOCALE_ICOUNTRY), which picks Letter or A4 paper.
#pragma once

#include "win32/types.h"

using LCID = DWORD;
using LCTYPE = DWORD;

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCTYPE LOCALE_ICOUNTRY = 0x0005;

extern "C" {
// LOCALE_ICOUNTRY of the user's locale as decimal text: the telephone code of
// the region of LC_ALL, LC_TELEPHONE or LANG ("en_US.UTF-8" gives "1"), "0"
// for a region the table does not know. Returns the characters written with
// the NUL, the size needed when size is 0, and 0 for any other request.
int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int size);

// The country code as a number (1 for the United States and Canada).
int QfUserCountryCode();
}
