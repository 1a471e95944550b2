#include "core/blocks.h"
#include "core/interrupt.h"
#include "filters/comparator_network.h"
#include "filters/rank/kernels.h"
#include "filters/rank/nan_windows.h"
#include "filters/rank/order_keys.h"

#include <algorithm>
#include <utility>

namespace quorvel {

namespace {

// The values of `rows` rows of some columns as sorted keys, slid down a row
// at a time. The row leaving the block is the row that entered
// `rows` steps earlier, so the sorted rows are kept in a ring and only the
// entering row is ever sorted.
class SortedBlock {
 public:
  SortedBlock(MatrixView in, int rows, std::vector<int> columns)
      : in_(in), rows_(rows), cols_(int(columns.size())), size_(index_t(rows) * cols_), columns_(std::move(columns)),
        keys_(size_ + 1, INT64_MAX), next_(size_ + 1, INT64_MAX), ring_(size_), entering_(cols_),
        row_network_(merge_exchange_network(cols_)) {}

  // The block whose first row is `top`.
  void start(int top) {
    for (int r = 0; r < rows_; ++r) sorted_row(top + r, ring_.data() + slot(top + r));
    std::copy(ring_.begin(), ring_.end(), keys_.begin());
    std::sort(keys_.begin(), keys_.begin() + size_);
  }

  // Moves the block down by one: row `top` leaves, row `top + rows` enters.
  void slide(int top) {
    std::int64_t* ring_row = ring_.data() + slot(top);
    sorted_row(top + rows_, entering_.data());
    replace(ring_row, entering_.data());
    std::copy(entering_.begin(), entering_.end(), ring_row);
  }

  const std::int64_t* keys() const { return keys_.data(); }
  index_t size() const { return size_; }

 private:
  index_t slot(int row) const { return index_t(row % rows_) * cols_; }

  void sorted_row(int row, std::int64_t* dst) const {
    const double* p = in_.data + row;
    for (int c = 0; c < cols_; ++c) dst[c] = order_key(nan_as_infinity(p[index_t(columns_[c]) * in_.nrow]));
    // Branch-free: rows are random, a comparison sort would mispredict on
    // about every element.
    run_network<std::int64_t>(row_network_.data(), row_network_.size(), dst, 1);
  }

  // keys_ := keys_ without `leaving` (a sorted sub-multiset), merged with
  // `entering` (sorted), as runs copied between the 2 × cols events. Equal
  // keys are identical doubles, so which copy of a repeated value goes does
  // not matter. Both buffers end in a sentinel no key exceeds, which stops
  // every run.
  void replace(const std::int64_t* leaving, const std::int64_t* entering) {
    const std::int64_t* src = keys_.data();
    std::int64_t* dst = next_.data();
    int l = 0, e = 0;
    while (l < cols_ || e < cols_) {
      const bool enters = e < cols_ && (l == cols_ || entering[e] <= leaving[l]);
      const std::int64_t key = enters ? entering[e] : leaving[l];
      while (*src < key) *dst++ = *src++;
      // Entering: emit the key. Leaving: *src == key, skip it. Branch-free,
      // the choice is random.
      *dst = key;
      dst += enters;
      src += !enters;
      e += enters;
      l += !enters;
    }
    std::copy(src, static_cast<const std::int64_t*>(keys_.data() + size_), dst);
    next_[size_] = INT64_MAX;  // a last leaving key may have been parked there
    keys_.swap(next_);
  }

  MatrixView in_;
  int rows_, cols_;
  index_t size_;
  std::vector<int> columns_;
  std::vector<std::int64_t> keys_, next_, ring_, entering_;
  std::vector<Comparator> row_network_;
};

// The element of rank k (0-based) of the union of the sorted arrays a and b.
// Bisects, without branches, for t = how many of the k + 1 smallest come
// from b (ties counted to a): the largest t with b[t − 1] < a[k + 1 − t].
std::int64_t rank_of_union(const std::int64_t* a, index_t na, const std::int64_t* b, index_t nb, index_t k) {
  index_t t = std::max<index_t>(0, k + 1 - na);
  index_t open = std::min<index_t>(nb, k + 1) - t;  // candidates t + 1 .. t + open
  while (open > 0) {
    const index_t half = (open + 1) / 2, probe = t + half;
    const bool more = b[probe - 1] < a[k + 1 - probe];
    t = more ? probe : t;
    open = more ? open - half : half - 1;
  }
  const index_t s = k + 1 - t;
  const std::int64_t from_a = s > 0 ? a[s - 1] : INT64_MIN;
  const std::int64_t from_b = t > 0 ? b[t - 1] : INT64_MIN;
  return from_a > from_b ? from_a : from_b;
}

// Columns first..last, then more_first..more_last (either range may be empty).
std::vector<int> columns_of(int first, int last, int more_first = 0, int more_last = -1) {
  std::vector<int> columns;
  for (int c = first; c <= last; ++c) columns.push_back(c);
  for (int c = more_first; c <= more_last; ++c) columns.push_back(c);
  return columns;
}

}  // namespace

// `group` neighbouring columns of windows share w − group + 1 of their w
// columns: one sorted block of those is slid down for all of them, and each
// window adds a small sorted block of its own group − 1 columns. Wider groups
// save block updates but cost more per window.
void sorted_blocks_filter(MatrixView in, int w, index_t lo, index_t hi, bool snap, double* out, int group) {
  const int h = (w - 1) / 2;
  group = std::max(1, std::min(w - 1, group));
  for_each_block(h, in.ncol - h, group, [&](int j, int count) {
    SortedBlock shared(in, w, columns_of(j - h + group - 1, j + h));
    std::vector<SortedBlock> own;
    own.reserve(std::size_t(count));
    for (int g = 0; g < count; ++g) own.emplace_back(in, w, columns_of(j + g - h, j - h + group - 2, j + h + 1, j + g + h));
    for (int i = h; i < in.nrow - h; ++i) {
      poll_interrupt();  // a row of windows costs O(w²) here
      const int top = i - h;
      if (i == h) shared.start(top);
      else shared.slide(top - 1);
      for (int g = 0; g < count; ++g) {
        SortedBlock& mine = own[std::size_t(g)];
        if (i == h) mine.start(top);
        else mine.slide(top - 1);
        const index_t idx = i + index_t(j + g) * in.nrow;
        const double low = key_value(rank_of_union(shared.keys(), shared.size(), mine.keys(), mine.size(), lo));
        out[idx] = snap ? snap_to_nearer(in.data[idx], low,
                                         key_value(rank_of_union(shared.keys(), shared.size(), mine.keys(), mine.size(), hi)))
                        : low;
      }
    }
  });
}

}  // namespace quorvel
