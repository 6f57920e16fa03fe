#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace kestrova {

inline constexpr int kConversionQuality = 85;
inline constexpr int kStartQuality = 85;
inline constexpr int kQualityStepDown = 8;
inline constexpr int kQualityFloor = 10;
inline constexpr int kQualityStepUp = 5;
inline constexpr int kQualityCeiling = 95;
inline constexpr int kMaxEncodings = 20;

struct QualitySearchResult {
    // The quality whose encoding is to be written.
    int quality = 0;
    // The quality of every step's encoding, in order (at most kMaxEncodings).
    std::vector<int> steps;
};

// The size search: start at 85; an encoding above the window lowers the quality by 8 (not
// below 10), one below raises it by 5 (not above 95); the first encoding inside the window
// [target_min, target_max] KB (1 KB = 1024 bytes, exact fractions, both ends included) is the
// one to write, else the 20th. `encoded_size(q)` returns the byte length of the encoding at
// quality q. Encoding is deterministic, so it is asked once per distinct quality; later steps
// at the same quality reuse the size.
QualitySearchResult search_quality(const std::function<std::size_t(int)>& encoded_size,
                                   double target_min, double target_max);

}  // namespace kestrova
