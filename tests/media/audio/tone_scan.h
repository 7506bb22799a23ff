#pragma once
// Holes and splices in recorded sound, found in 20 ms windows of steady
// tones. A sound plays a pair of tones whose periods never line up for long
// (their ratio is near the golden one), so no gap put in and no piece cut
// out of it leaves both tones' phases as they were; each window's level and
// phase of each tone tell where one was.
#include <string>
#include <vector>

namespace tw::test {

struct TonePair {
    double low = 0;
    double high = 0;
};
// The tones of the computer's sound and of the microphone in the tests.
inline constexpr TonePair kComputerTones{440, 712};
inline constexpr TonePair kMicrophoneTones{1000, 1618};
// Each tone is played at this amplitude: both sounds' four tones together
// stay clear of full scale.
inline constexpr double kToneAmplitude = 0.2;

struct ToneScan {
    int windows = 0;  // 20 ms windows scanned
    int holes = 0;    // windows where a tone of the pair is missing or weak
    int splices = 0;  // places where a tone's phase jumps
    std::string faults;  // where and what, the first few

    bool clean() const { return windows > 0 && holes == 0 && splices == 0; }
};

// Scans one channel of sound at `rate` samples a second for the pair, in
// every 20 ms window (one every 10 ms) that lies wholly from `from` to `to`
// seconds. A window is a hole where a tone's level is under half of
// `level`; a splice where a tone's phase, 30 ms on, is not what its last
// 30 ms foretold (a steady drift of its pitch foretells itself).
ToneScan scanTones(const std::vector<float>& sound, int rate, TonePair tones, double level, double from, double to);

// The first moment from `from` on where both tones of the pair sound at
// `level` (half of it at least) for 100 ms; a negative number when none.
double toneStart(const std::vector<float>& sound, int rate, TonePair tones, double level, double from = 0);

} // namespace tw::test
