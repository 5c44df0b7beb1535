// The process's end, as the suite's modules tell one another of it.
#pragma once

// The process's end has begun: a module's handler at exit says so before it
// takes its own objects down, and every module's entry then takes on no more
// work, whatever thread of the application calls it.
void QfMarkProcessEnding();
bool QfProcessEnding();
