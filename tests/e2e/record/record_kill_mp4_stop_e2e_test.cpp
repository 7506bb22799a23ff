// An MP4 take killed a moment after Stop, while it is being made one plain
// movie, is saved at the next start, with its History row.
#include "record_kill_e2e.h"

using namespace tw::test::record;

TEST_F(RecordKillE2E, AnMP4TakeKilledJustAfterStopIsSavedAtTheNextStart) {
    const KilledTake cases[] = {
        {"MP4 killed 0.05 s after Stop", false, 50},
        {"MP4 killed 0.2 s after Stop", false, 200},
    };
    for (const KilledTake& c : cases) ASSERT_NO_FATAL_FAILURE(killAndRecover(c));
}
