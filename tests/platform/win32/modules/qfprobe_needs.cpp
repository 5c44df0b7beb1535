// A module that needs its neighbour at load time, found beside it ($ORIGIN).
#include "qf_export.h"

extern "C" int QfNeighbourAnswer();

extern "C" QF_EXPORT int QfNeedsAnswer() { return QfNeighbourAnswer() + 1; }
