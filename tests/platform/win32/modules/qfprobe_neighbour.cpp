// The module that qfprobe finds beside itself.
#include "qf_export.h"

extern "C" QF_EXPORT int QfNeighbourAnswer() { return 7; }
