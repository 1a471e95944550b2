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

# Integer input and the window checks: test-square-window.R.
