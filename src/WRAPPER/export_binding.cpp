// Binding a module's exports by name from a bind table.
#include "bridge_state.h"

namespace devbridge {

int BindTable(HMODULE module, ExportBinding* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        rows[i].slot = GetProcAddress(module, rows[i].name);
        // A half-bound table would let a later call reach a null entry.
        if (!rows[i].slot && rows[i].required) {
            UnbindTable(rows, count);
            return DRV_ERR_FUNCTION_MISSING;
        }
    }
    return DRV_OK;
}

void UnbindTable(ExportBinding* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) rows[i].slot = nullptr;
}

}  // namespace devbridge
