# Multistage median, linear filters, local variance and block tiling on a
# 1024 x 1024 double matrix. The peers of the same case ids are in
# bench/peers/neighbourhood.py; local_variance and block also have R peers.
M <- matrix(runif(1024 * 1024), 1024, 1024)
k5 <- matrix(runif(25), 5, 5)
k7 <- matrix(runif(49), 7, 7)

for (w in c(3L, 7L, 15L))
  bench_case(sprintf("average_filter w=%d", w), function() .Call("average_filter", M, w))
bench_case("binomial_filter2 w=5", function() .Call("binomial_filter2", M, 5L))
bench_case("sobel_filter", function() .Call("sobel_filter", M, 1L))
bench_case("gen_filter 5x5", function() .Call("gen_filter", M, c(5L, 5L), k5))
for (form in 0:1)
  bench_case(sprintf("m_median_filter w=7 form=%d", form), function() .Call("m_median_filter", M, 7L, form))

bench_case("local_variance w=7", function() .Call("local_variance", M, 7L))
bench_peer("local_variance w=7", "gen_filter 7x7 (limit 2.5x)", function() .Call("gen_filter", M, c(7L, 7L), k7))

# The goal is set against a copy that, like our result, R allocates afresh;
# numpy's copy in peers.py reuses pooled memory and is shown for reference.
bench_case("block 8x8 overlap 0", function() .Call("block", M, c(8L, 8L), c(0L, 0L)))
bench_peer("block 8x8 overlap 0", "R copy of 1024^2 doubles (limit 2x)", function() {
  x <- M
  x[1] <- 0
  x
})

# The peers check these results on the interior.
for (form in 0:1)
  bench_export(sprintf("m_median_w7_form%d", form), .Call("m_median_filter", M, 7L, form))
bench_export("neighbourhood_input", M)
bench_export("average_w7", .Call("average_filter", M, 7L))
bench_export("sobel_dir1", .Call("sobel_filter", M, 1L))
