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
# Large windows: the per-interior-pixel cost is what must not jump
# (tools/bench-table prints it for these rows).
for (w in c(63L, 127L, 193L, 195L, 255L))
  bench_case(sprintf("median_filter w=%d", w), function() .Call("median_filter", M, w))
# Missing values: 1000 NA at random places, against the rows without; an
# image of NA against one of numbers at w = 101.
MNA <- M
MNA[sample(length(M), 1000)] <- NA
for (w in c(3L, 5L, 7L, 9L, 15L, 31L, 63L))
  bench_case(sprintf("median_filter w=%d 1000 NA", w), function() .Call("median_filter", MNA, w))
for (w in c(3L, 15L)) {
  bench_case(sprintf("order_filter w=%d k=1 1000 NA", w), function() .Call("order_filter", MNA, w, 1L))
  bench_case(sprintf("max_filter w=%d 1000 NA", w), function() .Call("max_filter", MNA, w))
}
N <- M[1:1000, 1:1000]
A <- matrix(NA_real_, 1000, 1000)
bench_case("median_filter w=101 1000x1000", function() .Call("median_filter", N, 101L))
bench_case("median_filter w=101 1000x1000 all NA", function() .Call("median_filter", A, 101L))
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
