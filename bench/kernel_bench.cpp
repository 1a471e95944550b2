// Times the rank filters without R around them: the same dispatch and border
// copy as the entry points, into a result allocated (and faulted in) once.
// R's allocation of a fresh 1024 x 1024 result costs more than some of these
// kernels, and depends on the state of R's heap; the peers are timed the same
// way, writing into preallocated arrays (bench/peers/rank.py).
// Usage: kernel_bench [case-filter-regex]; prints "case<TAB>quorvel<TAB>seconds".
#include "filters/rank.h"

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

}  // namespace

int main(int argc, char** argv) {
  const std::regex filter(argc > 1 ? argv[1] : "");
  const int n = 1024;
  std::vector<double> input(std::size_t(n) * n), result(input.size(), 0.0);
  std::mt19937_64 rng(20261221);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (double& x : input) x = unit(rng);
  const MatrixView in{input.data(), n, n};

  auto time_case = [&](const std::string& name, int w, const std::function<void(double*)>& kernel) {
    const std::string id = "kernel " + name;
    if (!std::regex_search(id, filter)) return;
    const int h = (w - 1) / 2;
    const double seconds = median_seconds([&] {
      kernel(result.data());
      copy_border_band(in, result.data(), h, h);
    });
    std::printf("%s\tquorvel\t%.9f\n", id.c_str(), seconds);
    std::fflush(stdout);
  };
  auto order = [&](int w, index_t rank) {
    return [&in, w, rank](double* out) { order_statistic_filter(in, w, rank, out); };
  };
  char id[64];
  time_case("median_filter w=1", 1, order(1, 0));
  for (int w : {3, 5, 7, 15, 31}) {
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
  for (int w : {3, 5, 7, 11, 15, 21, 31}) {
    std::snprintf(id, sizeof id, "max_filter w=%d", w);
    time_case(id, w, [&in, w](double* out) { running_max_filter(in, w, out); });
  }
  return 0;
}
