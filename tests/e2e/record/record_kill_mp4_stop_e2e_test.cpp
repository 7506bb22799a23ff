// An MP4 take killed a moment after Stop, while it is being made one plain
// movie or saved (moved, or copied to another disk), is saved at the next
// start, with its History row, once.
#include "record_kill_e2e.h"
#include "support/other_disk.h"
#include "support/own_mounts.h"

using namespace tw::test::record;

namespace {
// A tmpfs of the test's own stands for another disk: entered before main.
const bool kOwnMounts = tw::test::enterOwnMountNamespace();
} // namespace

TEST_F(RecordKillE2E, AnMP4TakeKilledJustAfterStopIsSavedAtTheNextStart) {
    std::vector<KilledTake> cases = {
        {"MP4 killed 0.05 s after Stop", false, 50},
        {"MP4 killed 0.2 s after Stop", false, 200},
    };
    tw::test::OtherDisk disk;
    tw::test::makeOtherDisk(disk, kOwnMounts, QStringLiteral("other-disk"));
    if (!disk.folder.isEmpty())
        cases.push_back({"MP4 saved to another disk, killed 0.2 s after Stop", false, 200, SIGKILL, disk.folder});
    else
        std::fprintf(stderr, "the take saved to another disk is left out: %s\n", qPrintable(disk.why));
    for (const KilledTake& c : cases) ASSERT_NO_FATAL_FAILURE(killAndRecover(c));
}
