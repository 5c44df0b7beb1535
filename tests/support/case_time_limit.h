#pragma once

namespace qftest {

// A case that is heavy for a reason (the whole road for every row of a long
// table) calls this first: it is then stopped only after `times` the case
// limit (QF_TEST_CASE_TIMEOUT, 120 s). The limit is wall time and a busy
// machine gives a case a fraction of a core, so a case keeps its processor
// time under a tenth of its limit (QF_TEST_CPU_LOG measures it).
void ExtendCaseTimeLimit(int times);

}  // namespace qftest
