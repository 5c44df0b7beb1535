/*
 * Finds the user's country number from the environment and hands it out as decimal text through
 * GetLocaleInfoA, which QfUserCountryCode parses back into an int; an unknown region gives 0.
 */
#include "win32/locale.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "qf_export.h"

namespace {

struct Region {
    const char* code;
    int country;
};

constexpr Region kRegions[] = {{"US", 1},  {"CA", 1},  {"PR", 1},  {"GB", 44}, {"JP", 81},
                               {"DE", 49}, {"FR", 33}, {"IT", 39}, {"ES", 34}, {"AU", 61}};

// The region of the first locale variable that is set; never through setlocale.
int RegionCountry() {
    const char* locale = nullptr;
    // The first non-empty variable decides alone: LC_ALL=C gives 0 even when LANG names a region.
    for (const char* name : {"LC_ALL", "LC_TELEPHONE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    if (!locale) return 0;
    const char* underscore = std::strchr(locale, '_');
    // Two characters must follow the underscore: "de_DE.UTF-8" compares "DE" and gives 49, while
    // "C" gives 0.
    if (!underscore || std::strlen(underscore) < 3) return 0;
    for (const Region& region : kRegions) {
        if (std::strncmp(underscore + 1, region.code, 2) == 0) return region.country;
    }
    return 0;
}

}  // namespace

extern "C" QF_EXPORT int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int size) {
    if (locale != LOCALE_USER_DEFAULT || type != LOCALE_ICOUNTRY || size < 0) return 0;
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%d", RegionCountry());
    // Size 0 asks for the room needed, terminator included: 3 for "49".
    if (size == 0) return length + 1;
    if (!data || size < length + 1) return 0;
    std::memcpy(data, text, static_cast<size_t>(length) + 1);
    return length + 1;
}

extern "C" QF_EXPORT int QfUserCountryCode() {
    char text[16] = {};
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, text, sizeof text) == 0) return 0;
    return std::atoi(text);
}
