// The strings of the utility's windows: captions, list items, tool tips.
#pragma once

namespace batchscan {

// The text of a string id of the windows, else of the core's table, else "".
const char* UiString(int id);

}  // namespace batchscan
