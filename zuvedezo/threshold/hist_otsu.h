// Otsu split of a 256-bin histogram and the dark-border compensation of a
// histogram, for the page operations that shape their histogram first.
#pragma once

#include <cstdint>

namespace zthr {

// Best split t in [0, last_split] over the bins 0..last_bin (classes <= t and
// > t), sigma = w (N - w) (mean_low - mean_high)^2 in double precision. With
// later_wins a tie goes to the later split, else only a strictly larger sigma
// replaces the best one. -1 when no split has two non-empty classes.
int HistogramOtsu(const int64_t *h, int last_bin, int last_split, bool later_wins);

// Removes trunc(2 (width + height) * share) dark border pixels from the
// darkest `bins` bins and spreads the rest evenly over them (remainder to bin 0).
void CompensateBorder(int64_t *h, int bins, float share, uint32_t width, uint32_t height);

}  // namespace zthr
