// The check of the installed scanner model in the registry.
#pragma once

#include "win32/registry.h"

namespace batchscan {

// Results of CheckInstalledModel.
enum InstalledModel : int {
    MODEL_OTHER = 0,            // nothing to change
    MODEL_QF90_TRN = 1,         // Screen Image controls
    MODEL_QF90 = 2,             // Screen Image controls, Current Page only
    MODEL_QF70 = 3,             // Current Page only
    MODEL_NO_KEY = 4,           // the installation key cannot be opened
};

// The keys the utility checks, below "Software".
constexpr const char* kModelKey1 = "Orvane\\LumivueQF\\1.0\\Devices\\QF70/90";
constexpr const char* kModelKey2 = "Lumivue QF Devices";
constexpr const char* kModelKey3 = "OrvaneLumivueQF";

// Reads the "ProductId" value of hive\Software\key1\key2\key3.
int CheckInstalledModel(const char* key1, const char* key2, const char* key3, HKEY hive);

}  // namespace batchscan
