#include "filters/multistage_median.h"
#include "core/interface.h"

#include <algorithm>
#include <type_traits>

#include "core/blocks.h"
#include "core/lanes.h"
#include "core/threads.h"
#include "core/total_order.h"
#include "core/window_frame.h"
#include "filters/comparator_network.h"

namespace quorvel {

namespace {

// Comparators after which wire (n − 1) / 2 holds the median of n values.
std::vector<Comparator> median_network(int n) { return selection_network(n, (n - 1) / 2, (n - 1) / 2); }

// Pixels per pass through the network: its steps are read once for all.
using Wide = Pack<2>;

// The median of the values at `offsets` around a centre.
class LineMedian {
 public:
  LineMedian(std::vector<index_t> offsets, std::size_t network_limit)
      : offsets_(std::move(offsets)),
        network_(offsets_.size() <= network_limit),
        steps_(network_ ? median_network(int(offsets_.size())) : std::vector<Comparator>()),
        scratch_(offsets_.size()),
        lane_scratch_(offsets_.size() * width<Wide>) {}

  bool fits_network() const { return network_; }

  // Values read and compared per pixel, roughly.
  index_t work() const { return index_t(offsets_.size() + steps_.size()); }

  template <class T>
  QUORVEL_LANE_INLINE T at(const double* centre) {
    if constexpr (std::is_same_v<T, double>) {
      if (fits_network()) return run<double>(centre, scratch_.data());
      const std::size_t n = offsets_.size();
      for (std::size_t m = 0; m < n; ++m) scratch_[m] = centre[offsets_[m]];
      return select_rank(scratch_.data(), index_t(n), index_t(n - 1) / 2);
    } else {
      return run<T>(centre, lane_scratch_.data());
    }
  }

 private:
  // x holds one value per lane for every wire, wire after wire.
  template <class T>
  QUORVEL_LANE_INLINE T run(const double* centre, double* x) {
    constexpr int lanes = width<T>;
    const std::size_t n = offsets_.size();
    const index_t* offsets = offsets_.data();
    for (std::size_t m = 0; m < n; ++m) store(x + m * lanes, load<T>(centre + offsets[m]));
    run_network<T, TotalOrder>(steps_.data(), steps_.size(), x, lanes);
    return load<T>(x + (n - 1) / 2 * lanes);
  }

  std::vector<index_t> offsets_;
  bool network_;
  std::vector<Comparator> steps_;
  std::vector<double> scratch_;
  std::vector<double> lane_scratch_;
};

// Offsets of the w pixels of the line through the centre with linear step
// `step`, or of the w − 1 pixels around it.
std::vector<index_t> line_offsets(int w, index_t step, bool with_centre = true) {
  const int h = (w - 1) / 2;
  std::vector<index_t> offsets;
  for (int k = -h; k <= h; ++k)
    if (k != 0 || with_centre) offsets.push_back(k * step);
  return offsets;
}

std::vector<index_t> joined(std::vector<index_t> a, const std::vector<index_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct FourLines {
  LineMedian horizontal, vertical, diagonal, anti;

  FourLines(int w, index_t nrow, std::size_t limit)
      : horizontal(line_offsets(w, nrow), limit),
        vertical(line_offsets(w, 1), limit),
        diagonal(line_offsets(w, nrow + 1), limit),
        anti(line_offsets(w, nrow - 1), limit) {}

  bool fits_network() const { return horizontal.fits_network(); }
  index_t work() const { return horizontal.work() + vertical.work() + diagonal.work() + anti.work(); }

  template <class T>
  QUORVEL_LANE_INLINE T at(const double* centre) {
    const T x = load<T>(centre);
    const T y1 = median_of_three(horizontal.at<T>(centre), vertical.at<T>(centre), x);
    const T y2 = median_of_three(diagonal.at<T>(centre), anti.at<T>(centre), x);
    return median_of_three(y1, y2, x);
  }
};

struct TwoWindows {
  LineMedian cross, diagonals;

  TwoWindows(int w, index_t nrow, std::size_t limit)
      : cross(joined(line_offsets(w, nrow), line_offsets(w, 1, false)), limit),
        diagonals(joined(line_offsets(w, nrow + 1), line_offsets(w, nrow - 1, false)), limit) {}

  bool fits_network() const { return cross.fits_network(); }
  index_t work() const { return cross.work() + diagonals.work(); }

  template <class T>
  QUORVEL_LANE_INLINE T at(const double* centre) {
    return median_of_three(cross.at<T>(centre), diagonals.at<T>(centre), load<T>(centre));
  }
};

template <class Form>
QUORVEL_LANE_INLINE void filter_interior(MatrixView in, int w, Form&& form, double* out) {
  const int h = (w - 1) / 2;
  if (!form.fits_network()) {
    // Lines this long gather from hundreds of columns, a cache miss a value:
    // a column of them can take a good part of a second.
    WorkPoll poll;
    constexpr int rows_per_poll = 16;
    for (int j = h; j < in.ncol - h; ++j) {
      const index_t column = index_t(j) * in.nrow;
      for_each_block(h, in.nrow - h, rows_per_poll, [&](int i0, int n) {
        for (int i = i0; i < i0 + n; ++i) out[column + i] = form.template at<double>(in.data + column + i);
        poll.add(index_t(n) * form.work());
      });
    }
    return;
  }
  for_each_interior_group<Wide>(in.nrow, in.ncol, h, h, form.work(), [&](index_t idx, auto pixels) QUORVEL_LAMBDA_INLINE {
    store(out + idx, form.template at<decltype(pixels)>(in.data + idx));
  });
}

}  // namespace

QUORVEL_AVX2_CLONES void multistage_median_interior(MatrixView in, int w, bool two_windows, double* out,
                                                    std::size_t network_limit) {
  if (two_windows)
    filter_interior(in, w, TwoWindows(w, in.nrow, network_limit), out);
  else
    filter_interior(in, w, FourLines(w, in.nrow, network_limit), out);
}

}  // namespace quorvel

using namespace quorvel;

QUORVEL_EXPORT SEXP m_median_filter(SEXP M, SEXP w, SEXP form) {
  QUORVEL_BEGIN
  int selected = 0;
  const SquareWindowCall call = square_window_call(M, w, [&] { selected = read_int(form, "form"); });
  // The filter draws nothing, but takes and gives back the generator state
  // around its work as the other distortions do.
  const RngScope rng;
  return square_window_result(call, BorderBand::copied, [&](MatrixView in, int size, double* out) {
    const int h = (size - 1) / 2;
    split_interior_columns(in, h, out, index_t(in.nrow) * 8 * size, [&](MatrixView slice, double* slice_out) {
      opaque_kernel(multistage_median_interior)(slice, size, selected != 0, slice_out, multistage_network_limit);
    });
  });
  QUORVEL_END
}
