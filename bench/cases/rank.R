# Rank filters on a 1024 x 1024 double matrix.
M <- matrix(runif(1024 * 1024), 1024, 1024)
for (w in c(3L, 5L, 7L, 15L)) {
  bench_case(sprintf("median_filter w=%d", w), function() .Call("median_filter", M, w))
  bench_case(sprintf("order_filter w=%d k=1", w), function() .Call("order_filter", M, w, 1L))
}
