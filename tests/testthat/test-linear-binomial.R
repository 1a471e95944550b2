# binomial_filter2: separable binomial smoothing (src/filters/linear/binomial.cpp).

test_that("binomial_filter2 matches its summation order bit for bit", {
  set.seed(11)
  for (shape in linear_shapes) for (kind in c("continuous", "normal", "few")) {
    M <- random_matrix(shape[1], shape[2], kind) * 1e3
    for (w in seq(1, min(shape), by = 2)) {
      info <- sprintf("%dx%d %s w=%d", shape[1], shape[2], kind, w)
      expect_identical(.Call("binomial_filter2", M, as.integer(w)), binomial_ref(M, w), info = info)
    }
  }
})

test_that("binomial_filter2 weights 1 2 1 / 2 4 2 / 1 2 1 over 16 and keeps constants", {
  set.seed(12)
  M <- random_matrix(6, 7)
  k <- outer(c(1, 2, 1), c(1, 2, 1)) / 16
  out <- .Call("binomial_filter2", M, 3L)
  for (i in 2:5) for (j in 2:6) expect_equal(out[i, j], sum(k * M[(i - 1):(i + 1), (j - 1):(j + 1)]))
  C <- matrix(0.3, 9, 8)
  for (w in c(1L, 3L, 5L, 7L)) expect_identical(.Call("binomial_filter2", C, w), C)
})

test_that("a window as large as the matrix computes only the centre", {
  set.seed(13)
  M <- random_matrix(5, 5)
  out <- .Call("binomial_filter2", M, 5L)
  expect_identical(out[-13], M[-13])
})

test_that("NaN reaches exactly the pixels whose window holds it", {
  M <- matrix(runif(64), 8, 8)
  M[4, 5] <- NaN
  reach <- nan_reach(M, 4, 5)
  expect_identical(is.na(.Call("binomial_filter2", M, 3L)), reach | is.na(M))
})

test_that("windows whose sums would overflow halve every sum: the same bits, no Inf or NaN", {
  # The sums reach 255 * 4^510 = 2^1028 at w = 511, and the divisor 4^512
  # itself is beyond the double range at w = 513: before, Inf and NaN.
  expect_identical(.Call("binomial_filter2", matrix(255, 511, 511), 511L), matrix(255, 511, 511))
  expect_identical(.Call("binomial_filter2", matrix(1, 515, 513), 513L), matrix(1, 515, 513))
  # Halving commutes with scaling by powers of two: values 2^1010 times
  # larger (their documented sums would overflow at w = 9) give results 2^1010
  # times larger, bit for bit.
  set.seed(14)
  M <- random_matrix(21, 17, "normal")
  for (w in c(3L, 9L, 15L)) {
    expect_identical(.Call("binomial_filter2", M * 2^1010, w), binomial_ref(M, w) * 2^1010, info = paste("w =", w))
  }
  # One value near the double range switches the whole call to halved sums;
  # windows without it keep exactly the documented values.
  big <- M
  big[1, 1] <- 1e308
  out <- .Call("binomial_filter2", big, 5L)
  expected <- binomial_ref(M, 5L)
  expect_identical(out[-(1:5), ], expected[-(1:5), ])
  expect_identical(out[, -(1:5)], expected[, -(1:5)])
  expect_true(all(is.finite(out)))
  # Values at or below DBL_MAX / 4^(w - 1) keep the documented sums.
  edge <- M / max(abs(M)) * (.Machine$double.xmax / 4^8)
  expect_identical(.Call("binomial_filter2", edge, 9L), binomial_ref(edge, 9L))
})

# Integer input and the window checks: test-square-window.R.
