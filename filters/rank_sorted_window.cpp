#include "filters/rank_kernels.h"

#include <algorithm>

namespace quorvel {

namespace {

// One window's values as sorted keys, slid down a column a row at a time.
// The row leaving the window is the row that entered w steps earlier, so the
// sorted rows are kept in a ring and only the entering row is ever sorted.
class SortedWindow {
 public:
  SortedWindow(MatrixView in, int w)
      : in_(in), w_(w), area_(index_t(w) * w), keys_(area_ + 1, INT64_MAX), next_(area_ + 1, INT64_MAX),
        rows_(area_), entering_(w), row_network_(merge_exchange_network(w)) {}

  // The window of column j whose top row is `top`.
  void start(int j, int top) {
    for (int r = 0; r < w_; ++r) sorted_row(top + r, j, &rows_[slot(top + r)]);
    std::copy(rows_.begin(), rows_.end(), keys_.begin());
    std::sort(keys_.begin(), keys_.begin() + area_);
  }

  // Moves the window of column j down by one: `top` leaves, `top + w` enters.
  void slide(int j, int top) {
    std::int64_t* ring_row = &rows_[slot(top)];
    sorted_row(top + w_, j, entering_.data());
    replace(ring_row, entering_.data());
    std::copy(entering_.begin(), entering_.end(), ring_row);
  }

  double at(index_t rank) const { return key_value(keys_[rank]); }

 private:
  index_t slot(int row) const { return index_t(row % w_) * w_; }

  // Keys of row `row`, columns j − h..j + h, sorted.
  void sorted_row(int row, int j, std::int64_t* dst) const {
    const int h = (w_ - 1) / 2;
    const double* p = in_.data + row + index_t(j - h) * in_.nrow;
    for (int c = 0; c < w_; ++c) dst[c] = order_key(p[index_t(c) * in_.nrow]);
    sort_row(dst);
  }

  // Branch-free: the rows are random, so a comparison sort would mispredict
  // on about every element.
  void sort_row(std::int64_t* v) const {
    for (const auto& [a, b] : row_network_) {
      const std::int64_t x = v[a], y = v[b];
      v[a] = x < y ? x : y;
      v[b] = x < y ? y : x;
    }
  }

  // keys_ := keys_ without `leaving` (a sorted sub-multiset), merged with
  // `entering` (sorted), as runs copied between the 2w events. Equal keys are
  // identical doubles, so which copy of a repeated value goes does not matter.
  // Both buffers end in a sentinel no key exceeds, which stops every run.
  void replace(const std::int64_t* leaving, const std::int64_t* entering) {
    const std::int64_t* src = keys_.data();
    std::int64_t* dst = next_.data();
    int l = 0, e = 0;
    while (l < w_ || e < w_) {
      const bool enters = e < w_ && (l == w_ || entering[e] <= leaving[l]);
      const std::int64_t key = enters ? entering[e] : leaving[l];
      while (*src < key) *dst++ = *src++;
      if (enters) {
        *dst++ = key;
        ++e;
      } else {
        ++src;  // *src == key: the leaving value is in the window
        ++l;
      }
    }
    std::copy(src, static_cast<const std::int64_t*>(keys_.data() + area_), dst);
    keys_.swap(next_);
  }

  MatrixView in_;
  int w_;
  index_t area_;
  std::vector<std::int64_t> keys_, next_, rows_, entering_;
  std::vector<WirePair> row_network_;
};

}  // namespace

void sorted_window_filter(MatrixView in, int w, index_t lo, index_t hi, bool snap, double* out) {
  const int h = (w - 1) / 2;
  SortedWindow window(in, w);
  for (int j = h; j < in.ncol - h; ++j) {
    const index_t column = index_t(j) * in.nrow;
    window.start(j, 0);
    for (int i = h; i < in.nrow - h; ++i) {
      if (i > h) window.slide(j, i - h - 1);
      const double low = window.at(lo);
      out[column + i] = snap ? snap_to_nearer(in.data[column + i], low, window.at(hi)) : low;
    }
  }
}

}  // namespace quorvel
