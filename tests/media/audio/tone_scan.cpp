/*
 * Checks recorded sound for a steady pair of tones: where they are missing, where their phase
 * breaks, and when they begin. windows() measures each tone's level and phase in short overlapping
 * Hann windows, and scanTones and toneStart both judge that list. Samples are taken as one
 * channel, and times are seconds from the first sample.
 */
#include "tone_scan.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

namespace tw::test {

namespace {

constexpr double kWindow = 0.020;
constexpr double kHop = 0.010;
// Windows three hops apart never overlap, so one wholly before a seam and
// one wholly after it are always found.
constexpr int kApart = 3;
constexpr double kPhaseJump = 20.0;  // degrees
constexpr size_t kShown = 8;

struct Window {
    double at = 0;
    double level[2] = {0, 0};
    double phase[2] = {0, 0};  // radians, against the sound's own first sample
};

double wrap(double radians) { return std::remainder(radians, 2 * M_PI); }

std::vector<Window> windows(const std::vector<float>& sound, int rate, TonePair tones, double from, double to) {
    std::vector<Window> out;
    const auto n = size_t(std::lround(kWindow * rate));
    std::vector<double> hann(n);
    double weight = 0;
    for (size_t i = 0; i < n; ++i) weight += hann[i] = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1));
    const double hz[2] = {tones.low, tones.high};
    for (int k = 0;; ++k) {
        const double at = std::max(0.0, from) + k * kHop;
        const auto first = size_t(std::lround(at * rate));
        // The small slack keeps a last window that fits exactly: 0 to 0.05 s gives four, starting
        // at 0, 0.01, 0.02 and 0.03.
        if (at + kWindow > to + 1e-9 || first + n > sound.size()) break;
        Window w;
        w.at = at;
        for (int t = 0; t < 2; ++t) {
            const double step = 2 * M_PI * hz[t] / rate;
            std::complex<double> sum;
            for (size_t i = 0; i < n; ++i)
                sum += hann[i] * double(sound[first + i]) * std::polar(1.0, -step * double(first + i));
            // A real sine splits evenly between positive and negative frequency, hence the 2.
            // Dividing by the window's sum makes a sine of amplitude 0.25 read about 0.25.
            w.level[t] = 2 * std::abs(sum) / weight;
            w.phase[t] = std::arg(sum);
        }
        out.push_back(w);
    }
    return out;
}

} // namespace

ToneScan scanTones(const std::vector<float>& sound, int rate, TonePair tones, double level, double from, double to) {
    ToneScan scan;
    const std::vector<Window> all = windows(sound, rate, tones, from, to);
    scan.windows = int(all.size());
    const double hz[2] = {tones.low, tones.high};
    std::vector<bool> weak(all.size(), false);
    char line[160];
    for (size_t k = 0; k < all.size(); ++k) {
        for (int t = 0; t < 2; ++t) {
            if (all[k].level[t] >= level / 2) continue;
            if (!weak[k] && scan.holes < int(kShown)) {
                std::snprintf(line, sizeof line, "hole at %.3f s: %.0f Hz at %.3f\n", all[k].at, hz[t], all[k].level[t]);
                scan.faults += line;
            }
            weak[k] = true;
        }
        // Counts windows, not gaps: a long silence adds one for each window it weakens, even when
        // both tones are gone.
        scan.holes += weak[k];
    }
    // A seam shows in several neighbouring windows: counted once.
    int lastSeam = -100;
    for (int k = kApart; k + kApart < int(all.size()); ++k) {
        // The phase of a missing tone is noise, so a jump beside a hole is left to the hole count.
        if (weak[size_t(k - kApart)] || weak[size_t(k)] || weak[size_t(k + kApart)]) continue;
        for (int t = 0; t < 2; ++t) {
            // A steady drift cancels and a jump stays: phases of 10, 12 and 14 degrees give 0,
            // while 10, 10 and 100 give 90.
            const double off = wrap(all[size_t(k + kApart)].phase[t] - 2 * all[size_t(k)].phase[t] +
                                    all[size_t(k - kApart)].phase[t]) * 180 / M_PI;
            if (std::abs(off) <= kPhaseJump) continue;
            // Both tones share lastSeam and each bad window moves it on, so one seam counts once.
            // A new one must lie at least seven windows, 70 ms, after the last bad one.
            if (k - lastSeam > 2 * kApart) {
                if (scan.splices < int(kShown)) {
                    std::snprintf(line, sizeof line, "splice near %.3f s: %.0f Hz's phase off by %.0f degrees\n",
                                  all[size_t(k)].at + kWindow, hz[t], off);
                    scan.faults += line;
                }
                ++scan.splices;
            }
            lastSeam = k;
        }
    }
    return scan;
}

double toneStart(const std::vector<float>& sound, int rate, TonePair tones, double level, double from) {
    const std::vector<Window> all = windows(sound, rate, tones, from, double(sound.size()) / rate);
    int run = 0;
    for (size_t k = 0; k < all.size(); ++k) {
        run = all[k].level[0] >= level / 2 && all[k].level[1] >= level / 2 ? run + 1 : 0;
        // Ten good windows in a row are needed, so a short click is passed over. If the tenth is k
        // = 14, the answer is the start of window 14 + 1 - 10 = 5.
        if (run == int(0.1 / kHop)) return all[k + 1 - size_t(run)].at;
    }
    return -1;
}

} // namespace tw::test
