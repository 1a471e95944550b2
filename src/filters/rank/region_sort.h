// The sort behind the tile kernels: the inputs under a tile are sorted once,
// ties broken by position, so that every input has a distinct rank. Keys (as
// offsets from the least) travel with their places through two stable
// counting passes by the top bits of their spread; runs those bits leave
// tied are sorted again by the bits below. The sorted keys are then the
// values of the ranks.
#pragma once

#include "core/lanes.h"
#include "core/matrix_view.h"
#include "filters/rank/order_keys.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace quorvel {

// The keys of the `rows` × `cols` values whose first column starts at `data`
// (columns `nrow` apart), NaN read as +Inf, column after column into key[];
// their least and greatest into range[0] and range[1], and those of the
// numbers' keys (without ±Inf) into range[2] and range[3].
void gather_region_keys(const double* data, index_t nrow, int rows, int cols, std::int64_t* key,
                        std::int64_t* range);

// Place: what a tile kernel keeps of an input's position (an index, or its
// row and column packed).
template <class Place>
class RegionSort {
 public:
  explicit RegionSort(index_t capacity)
      : keys_(new std::uint64_t[std::size_t(capacity)]), spare_keys_(new std::uint64_t[std::size_t(capacity)]),
        places_(new Place[std::size_t(capacity)]), spare_places_(new Place[std::size_t(capacity)]),
        prefixes_(new std::uint32_t[std::size_t(capacity)]), spare_prefixes_(new std::uint32_t[std::size_t(capacity)]),
        counts_(new std::uint32_t[2 * max_radix]) {}

  // Sorts the `rows` × `cols` inputs of `in` whose top left one is
  // (top, left), NaN read as +Inf, each with its place place_of(r, c).
  // ranked(k, place) is called for every rank k as its place is found, and
  // again where ties move it (the last call holds): a kernel can note its
  // ranks by place on the way instead of in another pass.
  template <class PlaceOf, class Ranked>
  void sort(MatrixView in, int top, int left, int rows, int cols, PlaceOf&& place_of, Ranked&& ranked) {
    const index_t size = index_t(rows) * cols;
    std::uint64_t* key = keys_.get();
    std::int64_t range[4];
    gather_region_keys(in.data + top + index_t(left) * in.nrow, in.nrow, rows, cols,
                       reinterpret_cast<std::int64_t*>(key), range);
    least_ = range[0];
    const std::uint64_t low = std::uint64_t(range[0]), spread = std::uint64_t(range[1]) - low;
    if (spread == 0) {
      index_t p = 0;
      for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r, ++p) {
          key[p] = 0;
          places_[p] = place_of(r, c);
          ranked(p, places_[p]);
        }
      return;
    }
    const int digit_bits = digits_for(size);
    const std::int64_t finite_low = range[2], finite_high = range[3];
    if ((range[0] != finite_low || range[1] != finite_high) && finite_low <= finite_high) {
      // Infinities (NaN among them, read as +Inf) would leave the numbers in
      // a few of the top bits' values: those come from the numbers' range,
      // with the infinities below and above it.
      const std::uint64_t from = std::uint64_t(finite_low) - low,
                          span = std::uint64_t(finite_high) - std::uint64_t(finite_low);
      const int shift = std::max(0, bit_width(span) - 2 * digit_bits + 1);
      const std::uint64_t last = (span >> shift) + 2;
      sort_all<true>(rows, cols, low, digit_bits, shift > 0, place_of, ranked, [=](std::uint64_t x) QUORVEL_LAMBDA_INLINE {
        return x < from ? 0 : x - from > span ? last : ((x - from) >> shift) + 1;
      });
      return;
    }
    const int shift = std::max(0, bit_width(spread) - 2 * digit_bits);
    sort_all<false>(rows, cols, low, digit_bits, shift > 0, place_of, ranked,
                    [shift](std::uint64_t x) QUORVEL_LAMBDA_INLINE { return x >> shift; });
  }

  // The places in rank order.
  const Place* places() const { return places_.get(); }
  double value(index_t rank) const { return key_value(std::int64_t(keys_[rank] + std::uint64_t(least_))); }

 private:
  static constexpr int max_digit_bits = 11, max_radix = 1 << max_digit_bits;

  static int bit_width(std::uint64_t x) { return x == 0 ? 0 : 64 - __builtin_clzll(x); }

  // Digits of a little less than half the bits of the size each: two passes
  // then leave few ties among spread values, and the counts stay small (a bit
  // more measured a little slower).
  static int digits_for(index_t size) {
    return std::max(4, std::min(max_digit_bits, bit_width(std::uint64_t(size)) - 2));
  }

  static void starts(std::uint32_t* low, std::uint32_t* high, int radix) {
    std::uint32_t low_sum = 0, high_sum = 0;
    for (int d = 0; d < radix; ++d) {
      const std::uint32_t l = low[d], h = high[d];
      low[d] = low_sum;
      high[d] = high_sum;
      low_sum += l;
      high_sum += h;
    }
  }

  // Sorts the keys, turned into offsets from `low` on the way, with their
  // places, by two counting passes on the digits of prefix(offset) (below
  // 2^(2 digit_bits), in the offsets' order); when prefixes may tie, the runs
  // they leave tied are sorted by the keys. With Carry the prefixes are
  // worked out once and travel with the keys (for prefixes dearer than a
  // shift).
  template <bool Carry, class PlaceOf, class Ranked, class Prefix>
  void sort_all(int rows, int cols, std::uint64_t low, int digit_bits, bool may_tie, PlaceOf& place_of,
                Ranked& ranked, Prefix&& prefix) {
    const index_t size = index_t(rows) * cols;
    const int radix = 1 << digit_bits;
    const unsigned mask = unsigned(radix - 1);
    std::uint64_t* key = keys_.get();
    std::uint32_t* low_count = counts_.get();
    std::uint32_t* high_count = low_count + radix;
    std::uint32_t *prefixes = prefixes_.get(), *spare_prefixes = spare_prefixes_.get();
    std::fill(low_count, low_count + 2 * radix, 0u);
    for (index_t p = 0; p < size; ++p) {
      const std::uint64_t x = key[p] - low;
      key[p] = x;
      const std::uint32_t digits = std::uint32_t(prefix(x));
      if (Carry) prefixes[p] = digits;
      ++low_count[digits & mask];
      ++high_count[(digits >> digit_bits) & mask];
    }
    starts(low_count, high_count, radix);
    std::uint64_t* spare_key = spare_keys_.get();
    Place* spare_place = spare_places_.get();
    Place* places = places_.get();
    index_t p = 0;
    for (int c = 0; c < cols; ++c)
      for (int r = 0; r < rows; ++r, ++p) {
        const std::uint32_t digits = Carry ? prefixes[p] : std::uint32_t(prefix(key[p]));
        const std::uint32_t to = low_count[digits & mask]++;
        spare_key[to] = key[p];
        spare_place[to] = place_of(r, c);
        if (Carry) spare_prefixes[to] = digits;
      }
    for (index_t k = 0; k < size; ++k) {
      const std::uint32_t digits = Carry ? spare_prefixes[k] : std::uint32_t(prefix(spare_key[k]));
      const std::uint32_t to = high_count[(digits >> digit_bits) & mask]++;
      key[to] = spare_key[k];
      places[to] = spare_place[k];
      ranked(index_t(to), spare_place[k]);
      if (Carry) prefixes[to] = digits;
    }
    if (!may_tie) return;
    std::uint32_t run_prefix = Carry ? prefixes[0] : std::uint32_t(prefix(key[0]));
    index_t run = 0;
    for (index_t k = 1; k < size; ++k) {
      const std::uint32_t here = Carry ? prefixes[k] : std::uint32_t(prefix(key[k]));
      if (here != run_prefix) {
        if (k - run > 1) settle_run(run, k, ranked);
        run = k;
        run_prefix = here;
      }
    }
    if (size - run > 1) settle_run(run, size, ranked);
  }

  // Sorts the tied run first..end by its keys, and tells the ranks again.
  template <class Ranked>
  void settle_run(index_t first, index_t end, Ranked& ranked) {
    std::uint64_t* key = keys_.get();
    Place* places = places_.get();
    if (end - first == 2) {
      // The common tie of a pair, without a call.
      if (key[first + 1] < key[first]) {
        std::swap(key[first], key[first + 1]);
        std::swap(places[first], places[first + 1]);
      }
    } else {
      std::uint64_t lo = key[first], hi = key[first];
      for (index_t k = first + 1; k < end; ++k) {
        lo = std::min(lo, key[k]);
        hi = std::max(hi, key[k]);
      }
      sort_range(first, end, lo, hi - lo);
    }
    for (index_t k = first; k < end; ++k) ranked(k, places[k]);
  }

  // Sorts keys_[first..end) (with their places), which lie in
  // low..low + spread and come in position order, stably. A tied run spans
  // less than 2^shift, so each level looks at lower bits and recursion ends
  // within three levels.
  void sort_range(index_t first, index_t end, std::uint64_t low, std::uint64_t spread) {
    if (spread == 0) return;  // repeats of one value
    std::uint64_t* key = keys_.get() + first;
    Place* places = places_.get() + first;
    const index_t size = end - first;
    if (size <= 24) return insertion_sort(key, places, size);
    const int digit_bits = digits_for(size);
    const int shift = std::max(0, bit_width(spread) - 2 * digit_bits);
    radix_sort(key, places, spare_keys_.get() + first, spare_places_.get() + first, size, low, shift, digit_bits);
    if (shift == 0) return;
    for (index_t run = 0; run < size;) {
      const std::uint64_t prefix = (key[run] - low) >> shift;
      index_t run_end = run + 1;
      while (run_end < size && (key[run_end] - low) >> shift == prefix) ++run_end;
      if (run_end - run > 1) {
        std::uint64_t lo = key[run], hi = key[run];
        for (index_t k = run + 1; k < run_end; ++k) {
          lo = std::min(lo, key[k]);
          hi = std::max(hi, key[k]);
        }
        sort_range(first + run, first + run_end, lo, hi - lo);
      }
      run = run_end;
    }
  }

  // Two stable counting passes, by the low and the high digit of
  // (key − low_key) >> shift.
  void radix_sort(std::uint64_t* key, Place* places, std::uint64_t* spare_key, Place* spare_place, index_t size,
                  std::uint64_t low_key, int shift, int digit_bits) {
    const int radix = 1 << digit_bits;
    const unsigned mask = unsigned(radix - 1);
    std::uint32_t* low = counts_.get();
    std::uint32_t* high = low + radix;
    std::fill(low, low + 2 * radix, 0u);
    for (index_t k = 0; k < size; ++k) {
      const std::uint64_t x = (key[k] - low_key) >> shift;
      ++low[unsigned(x) & mask];
      ++high[unsigned(x >> digit_bits) & mask];
    }
    starts(low, high, radix);
    for (index_t k = 0; k < size; ++k) {
      const std::uint32_t to = low[unsigned((key[k] - low_key) >> shift) & mask]++;
      spare_key[to] = key[k];
      spare_place[to] = places[k];
    }
    for (index_t k = 0; k < size; ++k) {
      const std::uint32_t to = high[unsigned((spare_key[k] - low_key) >> shift >> digit_bits) & mask]++;
      key[to] = spare_key[k];
      places[to] = spare_place[k];
    }
  }

  static void insertion_sort(std::uint64_t* key, Place* places, index_t size) {
    for (index_t k = 1; k < size; ++k) {
      const std::uint64_t x = key[k];
      const Place p = places[k];
      index_t m = k;
      for (; m > 0 && x < key[m - 1]; --m) {
        key[m] = key[m - 1];
        places[m] = places[m - 1];
      }
      key[m] = x;
      places[m] = p;
    }
  }

  std::int64_t least_ = 0;
  std::unique_ptr<std::uint64_t[]> keys_, spare_keys_;
  std::unique_ptr<Place[]> places_, spare_places_;
  std::unique_ptr<std::uint32_t[]> prefixes_, spare_prefixes_, counts_;
};

}  // namespace quorvel
