// Longer takes with the computer's sound and a microphone, each recorded
// with a busy loop on every core: each sound of the saved movie is whole in
// every 20 ms window from its first picture to its last. A count of the
// sound that followed a busy machine's late readings drifted off by tens
// of milliseconds in takes this long, and the movie cut or padded it.
#include "record_sound_e2e.h"

using namespace tw::test::record;

TEST_F(RecordSoundE2E, LongerTakesOnABusyMachineHoldBothSoundsWhole) { recordWholeTakesOnABusyMachine(5, 9.0); }
