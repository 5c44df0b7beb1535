// Numbers in text, independent of the process's locale: files, the registry
// and the fields may carry either separator, and the host's locale is never
// changed to read them.
#pragma once

#include <string>
#include <string_view>

// The number at the start of the text, like atof: leading blanks skipped,
// '.' or ',' as the decimal separator, 0 when there is none.
double ReadDecimal(std::string_view text);
// The value with the given number of decimals and '.' as the separator, for
// files and the registry.
std::string WriteDecimal(double value, int decimals);
