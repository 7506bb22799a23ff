// GIF takes killed while they record and a moment after Stop are made a
// GIF at the next start, with their History row.
#include "record_kill_e2e.h"

using namespace tw::test::record;

TEST_F(RecordKillE2E, AGIFTakeKilledWhileItRecordsOrJustAfterStopIsSavedAtTheNextStart) {
    const KilledTake cases[] = {
        {"GIF killed while it records", true, -1},
        {"GIF killed 0.1 s after Stop", true, 100},
    };
    for (const KilledTake& c : cases) ASSERT_NO_FATAL_FAILURE(killAndRecover(c));
}
