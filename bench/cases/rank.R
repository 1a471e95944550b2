# Rank filters on a 1024 x 1024 double matrix. The same case ids are timed for
# scipy.ndimage and OpenCV by bench/peers/rank.py.
M <- matrix(runif(1024 * 1024), 1024, 1024)
# w = 1 only copies: the cost of a fresh 1024 x 1024 result in R, which
# every case below pays too (its peer row is a numpy copy).
bench_case("median_filter w=1", function() .Call("median_filter", M, 1L))
# R's own arithmetic on the same matrix, for scale: it too allocates a fresh result.
bench_case("reference: R M + 0", function() M + 0)
for (w in c(3L, 5L, 7L, 15L, 31L))
  bench_case(sprintf("median_filter w=%d", w), function() .Call("median_filter", M, w))
for (w in seq(3L, 15L, by = 2L)) {
  for (k in unique(c(1L, (w * w + 1L) %/% 2L, w * w)))
    bench_case(sprintf("order_filter w=%d k=%d", w, k), function() .Call("order_filter", M, w, k))
}
for (w in c(3L, 5L, 7L, 11L, 15L, 21L, 31L))
  bench_case(sprintf("max_filter w=%d", w), function() .Call("max_filter", M, w))
bench_case("minmax_filter w=5 k=2", function() .Call("minmax_filter", M, 5L, 2L))
bench_case("minmax_filter w=15 k=10", function() .Call("minmax_filter", M, 15L, 10L))

# Interiors for peers.py to compare with scipy on a smaller matrix.
S <- matrix(runif(200 * 150), 200, 150)
bench_export("rank_input", S)
bench_export("rank_median_w5", .Call("median_filter", S, 5L))
bench_export("rank_order_w7_k10", .Call("order_filter", S, 7L, 10L))
bench_export("rank_max_w9", .Call("max_filter", S, 9L))
bench_export("rank_median_w21", .Call("median_filter", S, 21L))
