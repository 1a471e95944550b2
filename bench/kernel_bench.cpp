// Times the rank filters without R around them: the same dispatch and border
// copy as the entry points, into a result allocated (and faulted in) once.
// R's allocation of a fresh 1024 x 1024 result costs more than some of these
// kernels, and depends on the state of R's heap; the peers are timed the same
// way, writing into preallocated arrays (bench/peers/rank.py).
// The rows named after a kernel ("… pruned network", "… tiles", "… direct")
// time the alternatives on both sides of each threshold that picks a kernel.
// Usage: kernel_bench [case-filter-regex]; prints "case<TAB>quorvel<TAB>seconds".
#include "filters/multistage_median.h"
#include "filters/rank.h"
#include "filters/rank/kernels.h"
#include "filters/rank/nan_windows.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

using namespace quorvel;

namespace {

double median_seconds(const std::function<void()>& run) {
  using clock = std::chrono::steady_clock;
  run();  // warm-up
  std::vector<double> times;
  const auto start = clock::now();
  while (times.size() < 5 ||
         (std::chrono::duration<double>(clock::now() - start).count() < 2.0 && times.size() < 50)) {
    const auto t0 = clock::now();
    run();
    times.push_back(std::chrono::duration<double>(clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A matrix of uniform random values, and a result of its size; optionally
// with `missing` of its elements (at random places) NA, or all of them.
struct Input {
  std::vector<double> values, result;
  MatrixView view;
  explicit Input(int n, std::size_t missing = 0) : values(std::size_t(n) * n), result(values.size(), 0.0) {
    std::mt19937_64 rng(20261221);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (double& x : values) x = unit(rng);
    const double na = missing_value();
    if (missing >= values.size()) std::fill(values.begin(), values.end(), na);
    else
      for (std::size_t m = 0; m < missing; ++m) values[rng() % values.size()] = na;
    view = {values.data(), n, n};
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::regex filter(argc > 1 ? argv[1] : "");
  Input bench_input(1024);
  const MatrixView in = bench_input.view;

  auto time_on = [&](Input& data, const std::string& name, int w, const std::function<void(MatrixView, double*)>& kernel) {
    const std::string id = "kernel " + name;
    if (!std::regex_search(id, filter)) return;
    const int h = (w - 1) / 2;
    const double seconds = median_seconds([&] {
      kernel(data.view, data.result.data());
      copy_border_band(data.view, data.result.data(), h, h);
    });
    std::printf("%s\tquorvel\t%.9f\n", id.c_str(), seconds);
    std::fflush(stdout);
  };
  auto time_case = [&](const std::string& name, int w, const std::function<void(double*)>& kernel) {
    time_on(bench_input, name, w, [&](MatrixView, double* out) { kernel(out); });
  };
  auto order = [&](int w, index_t rank) {
    return [&in, w, rank](double* out) { order_statistic_filter(in, w, rank, out); };
  };
  char id[64];
  time_case("median_filter w=1", 1, order(1, 0));
  // Every odd size up to 31: no step from one size to the next may jump.
  for (int w = 3; w <= 31; w += 2) {
    std::snprintf(id, sizeof id, "median_filter w=%d", w);
    time_case(id, w, order(w, (index_t(w) * w - 1) / 2));
  }
  for (int w = 3; w <= 15; w += 2) {
    const index_t area = index_t(w) * w;
    for (index_t k : {index_t(1), (area + 1) / 2, area}) {
      std::snprintf(id, sizeof id, "order_filter w=%d k=%lld", w, static_cast<long long>(k));
      time_case(id, w, order(w, k - 1));
    }
  }
  // Other ranks of mid-size windows, and the snap pairs of minmax_filter.
  for (int w : {15, 31}) {
    const index_t area = index_t(w) * w;
    std::snprintf(id, sizeof id, "order_filter w=%d k=%lld", w, static_cast<long long>(area / 4));
    time_case(id, w, order(w, area / 4 - 1));
    std::snprintf(id, sizeof id, "minmax_filter w=%d k=%lld", w, static_cast<long long>(area / 4));
    time_case(id, w, [&in, w, area](double* out) { minmax_snap_filter(in, w, area / 4, out); });
  }
  // Large windows: the cost per interior pixel is what must not jump.
  // (every 16th size from 47, and both sides of the sorted blocks' group)
  for (int w : {47, 63, 79, 95, 111, 127, 143, 159, 175, 191, 193, 195, 207, 223, 239, 255}) {
    std::snprintf(id, sizeof id, "median_filter w=%d", w);
    time_case(id, w, order(w, (index_t(w) * w - 1) / 2));
  }
  // The 7 × 7 median's kernel (which the dispatcher picks) against the column
  // tiles (which it would take otherwise: "median_filter w=7 column tiles").
  time_case("median_filter w=7 network", 7, [&in](double* out) { median7x7_filter(in, out); });
  // The separable medians (which the dispatcher picks from
  // separable_median_min_w to separable_median_max_w) against the column tiles
  // ("median_filter w=N column tiles", also beyond the last size).
  for (int w = separable_median_min_w; w <= separable_median_max_w; w += 2) {
    std::snprintf(id, sizeof id, "median_filter w=%d separable network", w);
    time_case(id, w, [&in, w](double* out) { median_separable_filter(in, w, out); });
  }
  // The tile kernels on either side of the handover (column_tile_max_w).
  for (int w : {7, 9, 11, 13, 15, 17, 21, 25, 27, 31, 45, 63, 67, 69, 75, 77}) {
    const index_t mid = (index_t(w) * w - 1) / 2;
    std::snprintf(id, sizeof id, "median_filter w=%d column tiles", w);
    time_case(id, w, [&in, w, mid](double* out) { column_tile_filter(in, w, mid, mid, false, out); });
    std::snprintf(id, sizeof id, "median_filter w=%d binned tiles", w);
    time_case(id, w, [&in, w, mid](double* out) { binned_tile_filter(in, w, mid, mid, false, out); });
  }
  // The column tiles' side (column_tile_default_side) against smaller and
  // larger tiles.
  for (int w : {7, 15, 31})
    for (int side : {40, column_tile_default_side, 56}) {
      const index_t mid = (index_t(w) * w - 1) / 2;
      std::snprintf(id, sizeof id, "median_filter w=%d column tiles side=%d", w, side);
      time_case(id, w, [&in, w, mid, side](double* out) { column_tile_filter(in, w, mid, mid, false, out, side); });
    }
  for (int w : {47, 49, 125, 127, 129, 131, 193, 195, 255}) {
    const index_t mid = (index_t(w) * w - 1) / 2;
    std::snprintf(id, sizeof id, "median_filter w=%d binned tiles", w);
    time_case(id, w, [&in, w, mid](double* out) { binned_tile_filter(in, w, mid, mid, false, out); });
  }
  // Every odd size from 31 to 255, only when the filter names "sweep": the
  // step from one size to the next.
  if (argc > 1 && std::string(argv[1]).find("sweep") != std::string::npos)
    for (int w = 31; w <= 255; w += 2) {
      std::snprintf(id, sizeof id, "median_filter w=%d sweep", w);
      time_case(id, w, order(w, (index_t(w) * w - 1) / 2));
    }
  // Missing values: 1000 NA among the 1024² values, against the rows above.
  Input with_na(1024, 1000);
  for (int w : {3, 5, 7, 9, 15, 31, 63}) {
    const index_t mid = (index_t(w) * w - 1) / 2;
    std::snprintf(id, sizeof id, "median_filter w=%d 1000 NA", w);
    time_on(with_na, id, w, [w, mid](MatrixView m, double* out) { order_statistic_filter(m, w, mid, out); });
  }
  for (int w : {3, 15}) {
    std::snprintf(id, sizeof id, "order_filter w=%d k=1 1000 NA", w);
    time_on(with_na, id, w, [w](MatrixView m, double* out) { order_statistic_filter(m, w, 0, out); });
    std::snprintf(id, sizeof id, "max_filter w=%d 1000 NA", w);
    time_on(with_na, id, w, [w](MatrixView m, double* out) { running_max_filter(m, w, out); });
  }
  // An image of NA against one of numbers, 1000², w = 101.
  {
    Input numbers(1000), all_na(1000, std::size_t(1000) * 1000);
    const index_t mid = (index_t(101) * 101 - 1) / 2;
    auto median101 = [mid](MatrixView m, double* out) { order_statistic_filter(m, 101, mid, out); };
    time_on(numbers, "median_filter w=101 1000x1000", 101, median101);
    time_on(all_na, "median_filter w=101 1000x1000 all NA", 101, median101);
  }
  for (int w : {3, 5, 7, 11, 15, 21, 31}) {
    std::snprintf(id, sizeof id, "max_filter w=%d", w);
    time_case(id, w, [&in, w](double* out) { running_max_filter(in, w, out); });
  }

  // ---- thresholds: each alternative on both sides ----------------------------
  // network_max_w: a rank other than the median and the ends.
  for (int w : {network_max_w, network_max_w + 2}) {
    std::snprintf(id, sizeof id, "order_filter w=%d k=2 pruned network", w);
    time_case(id, w, [&in, w](double* out) { pruned_network_filter(in, w, 1, 1, false, out); });
    std::snprintf(id, sizeof id, "order_filter w=%d k=2 tiles", w);
    time_case(id, w, [&in, w](double* out) { column_tile_filter(in, w, 1, 1, false, out); });
  }
  // extremum_direct_max_w: the direct joins against the blocks at the largest
  // two sizes that have direct joins (beyond, the blocks are the only kernel).
  for (int w : {extremum_direct_max_w - 2, extremum_direct_max_w}) {
    std::snprintf(id, sizeof id, "max_filter w=%d direct", w);
    time_case(id, w, [&in, w](double* out) { extremum_filter(in, w, Extremum::max, out, w); });
    std::snprintf(id, sizeof id, "max_filter w=%d blocks", w);
    time_case(id, w, [&in, w](double* out) { extremum_filter(in, w, Extremum::max, out, 0); });
  }
  // The small medians' eight lanes (where the CPU has AVX-512: the plain rows
  // above) against four.
  time_case("median_filter w=3 four lanes", 3, [&in](double* out) { median3x3_filter_four_lanes(in, out); });
  time_case("median_filter w=5 four lanes", 5, [&in](double* out) { median5x5_filter_four_lanes(in, out); });
  time_case("median_filter w=7 four lanes", 7, [&in](double* out) { median7x7_filter_four_lanes(in, out); });
  time_case("median_filter w=9 four lanes", 9, [&in](double* out) { median_separable_filter_four_lanes(in, 9, out); });
  // The binned tiles against the sorted blocks (beyond binned_max_w), and
  // the sorted blocks' group around a fifth of w. A smaller matrix: the
  // sorted blocks are slow.
  Input large_windows(400);
  for (int w : {193, 195}) {
    const index_t mid = (index_t(w) * w - 1) / 2;
    const std::string at = "order_filter w=" + std::to_string(w) + " k=" + std::to_string(mid + 1) + " 400x400 ";
    time_on(large_windows, at + "binned tiles", w,
            [w, mid](MatrixView m, double* out) { binned_tile_filter(m, w, mid, mid, false, out); });
    for (int divisor : {4, 5, 6}) {
      const int group = w / divisor;
      const std::string which = divisor == 5 ? "" : " group=w/" + std::to_string(divisor);
      if (divisor != 5 && w == 193) continue;
      time_on(large_windows, at + "sorted blocks" + which, w,
              [w, mid, group](MatrixView m, double* out) { sorted_blocks_filter(m, w, mid, mid, false, out, group); });
    }
  }
  // multistage_network_limit: lines of 125 and 129 values through the network
  // and by selection.
  Input lines(256);
  for (int w : {63, 65})
    for (bool network : {true, false}) {
      std::snprintf(id, sizeof id, "m_median_filter w=%d form=1 256x256 %s", w, network ? "network" : "selection");
      time_on(lines, id, w, [w, network](MatrixView m, double* out) {
        multistage_median_interior(m, w, true, out, network ? std::size_t(1) << 20 : 0);
      });
    }
  return 0;
}
