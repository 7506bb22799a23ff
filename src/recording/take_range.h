#pragma once
// A part of a take: where it starts and how long it lasts on the movie's
// timeline. Ends chosen in seconds are kept to 1/600 s.
#include "media/media.h"

#include <cmath>

namespace tw {

struct TakeRange {
    media::Nanos start = 0;
    media::Nanos duration = 0;

    media::Nanos end() const { return start + duration; }
    double startSeconds() const { return double(start) / media::kSecond; }
    double seconds() const { return double(duration) / media::kSecond; }

    // From a start and an end in seconds, each kept to 1/600 s.
    static TakeRange fromSeconds(double start, double end) {
        auto tick = [](double s) { return media::Nanos(std::llround(s * 600.0)) * media::kSecond / 600; };
        return TakeRange{tick(start), tick(end) - tick(start)};
    }
    friend bool operator==(const TakeRange&, const TakeRange&) = default;
};

} // namespace tw
