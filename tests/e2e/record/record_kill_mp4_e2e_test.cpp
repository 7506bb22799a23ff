// An MP4 take killed while it records is saved at the next start: one plain
// movie of what was recorded, with its History row.
#include "record_kill_e2e.h"

using namespace tw::test::record;

TEST_F(RecordKillE2E, AnMP4TakeKilledWhileItRecordsIsSavedAtTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(killAndRecover({"MP4 killed while it records", false, -1}));
}
