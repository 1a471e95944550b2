/*
 * Copies a region of a column-major matrix into order keys packed without gaps, NaN taken as +Inf,
 * and notes in the same pass the least and greatest key, both overall and among finite values.
 * Groups of four rows keep their extremes per lane, leftover rows keep theirs in scalars, and the
 * two are joined at the end.
 */
#include "filters/rank/region_sort.h"

#include "filters/rank/nan_windows.h"

#include <cstring>
#include <limits>

namespace quorvel {

namespace {

typedef std::int64_t i64x4 __attribute__((vector_size(32)));

}  // namespace

QUORVEL_AVX2_CLONES void gather_region_keys(const double* data, index_t nrow, int rows, int cols, std::int64_t* key,
                                            std::int64_t* range) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::int64_t below = order_key(-inf), above = order_key(inf);
  // Each extreme starts at the opposite end of the range, so a region without finite values leaves
  // range[2] at INT64_MAX above range[3] at INT64_MIN.
  i64x4 low = i64x4{} + INT64_MAX, high = i64x4{} + INT64_MIN, finite_low = low, finite_high = high;
  std::int64_t least = INT64_MAX, greatest = INT64_MIN, finite_least = INT64_MAX, finite_greatest = INT64_MIN;
  for (int c = 0; c < cols; ++c, key += rows) {
    const double* src = data + index_t(c) * nrow;
    int r = 0;
    for (; r + 4 <= rows; r += 4) {
      const i64x4 bits = (i64x4)nan_as_infinity(load<v4d>(src + r));
      // The comparison gives all ones in negative lanes, so only their lower 63 bits flip: −2 has
      // the larger magnitude bits and ends up below −1.
      const i64x4 k = bits ^ ((i64x4)(bits < 0) & INT64_MAX);  // order_key, four at once
      low = k < low ? k : low;
      high = k > high ? k : high;
      const i64x4 finite = (i64x4)(k != below) & (i64x4)(k != above);
      finite_low = (finite & (k < finite_low)) != 0 ? k : finite_low;
      finite_high = (finite & (k > finite_high)) != 0 ? k : finite_high;
      std::memcpy(key + r, &k, sizeof k);
    }
    for (; r < rows; ++r) {
      const std::int64_t k = order_key(nan_as_infinity(src[r]));
      least = std::min(least, k);
      greatest = std::max(greatest, k);
      if (k != below && k != above) {
        finite_least = std::min(finite_least, k);
        finite_greatest = std::max(finite_greatest, k);
      }
      key[r] = k;
    }
  }
  for (int l = 0; l < 4; ++l) {
    least = std::min(least, low[l]);
    greatest = std::max(greatest, high[l]);
    finite_least = std::min(finite_least, finite_low[l]);
    finite_greatest = std::max(finite_greatest, finite_high[l]);
  }
  range[0] = least;
  range[1] = greatest;
  range[2] = finite_least;
  range[3] = finite_greatest;
}

}  // namespace quorvel
