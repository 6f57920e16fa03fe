/*
 * Walks the quality up or down until a measured size lands in the window, with a map from quality
 * to size sparing repeated encodings.
 */
#include "imaging/quality_search.hpp"

#include <algorithm>
#include <map>

namespace kestrova {

QualitySearchResult search_quality(const std::function<std::size_t(int)>& encoded_size,
                                   double target_min, double target_max) {
    QualitySearchResult result;
    std::map<int, std::size_t> sizes;
    int quality = kStartQuality;
    for (int count = 1;; ++count) {
        auto known = sizes.find(quality);
        if (known == sizes.end())
            known = sizes.emplace(quality, encoded_size(quality)).first;
        result.steps.push_back(quality);
        // Dividing by a power of two is exact in a double: no rounding at the window's edges.
        const double kb = static_cast<double>(known->second) / 1024.0;
        // Repeats count as steps, so a search stuck at a bound (85, 90, 95, 95, ...) still ends.
        if ((target_min <= kb && kb <= target_max) || count >= kMaxEncodings) {
            result.quality = quality;
            return result;
        }
        // Unequal steps let the search land between two misses: 85 too large, 77 too small, then
        // 82.
        if (kb > target_max)
            quality = std::max(kQualityFloor, quality - kQualityStepDown);
        else
            quality = std::min(kQualityCeiling, quality + kQualityStepUp);
    }
}

}  // namespace kestrova
