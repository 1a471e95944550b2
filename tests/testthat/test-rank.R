shapes <- list(c(9, 11), c(11, 9), c(5, 5), c(1, 7), c(7, 1), c(3, 12))

test_that("every rank filter matches its R oracle on random matrices", {
  set.seed(1)
  for (shape in shapes) for (kind in c("continuous", "few", "normal")) {
    M <- random_matrix(shape[1], shape[2], kind)
    for (w in seq(1, min(shape), by = 2)) {
      info <- sprintf("%dx%d %s w=%d", shape[1], shape[2], kind, w)
      expect_identical(.Call("median_filter", M, as.integer(w)), median_oracle(M, w), info = info)
      expect_identical(.Call("max_filter", M, as.integer(w)), max_oracle(M, w), info = info)
      for (k in unique(c(1, (w * w + 1) / 2, w * w)))
        expect_identical(.Call("order_filter", M, as.integer(w), as.integer(k)), order_oracle(M, w, k), info = info)
      for (k in unique(c(0, (w * w - 1) / 2, w * w - 1)))
        expect_identical(.Call("minmax_filter", M, as.integer(w), as.integer(k)), minmax_oracle(M, w, k), info = info)
    }
  }
})

test_that("order_filter takes every order of a small window", {
  set.seed(2)
  M <- random_matrix(6, 7, "few")
  for (k in 1:9) expect_identical(.Call("order_filter", M, 3L, k), order_oracle(M, 3, k))
})

test_that("w = 1 copies the input and w equal to both sizes computes only the centre", {
  set.seed(3)
  M <- random_matrix(5, 5)
  for (f in c("median_filter", "max_filter")) expect_identical(.Call(f, M, 1L), M)
  expect_identical(.Call("order_filter", M, 1L, 1L), M)
  expect_identical(.Call("minmax_filter", M, 1L, 0L), M)
  out <- .Call("median_filter", M, 5L)
  expect_identical(out[-13], M[-13])
  expect_identical(out[13], median(M))
})

test_that("windows holding NaN order it after every number", {
  values <- c(NaN, -1, -0.5, 0, 0, -Inf, Inf, 2, NA)
  set.seed(4)
  for (rep in 1:20) {
    M <- matrix(sample(values, 7 * 8, replace = TRUE), 7, 8)
    for (w in c(3L, 5L)) {
      expect_identical(is.na(.Call("median_filter", M, w)), is.na(median_oracle(M, w)))
      expect_same_values(.Call("median_filter", M, w), median_oracle(M, w))
      expect_same_values(.Call("order_filter", M, w, 2L), order_oracle(M, w, 2))
      expect_same_values(.Call("minmax_filter", M, w, 1L), minmax_oracle(M, w, 1))
      expect_same_values(.Call("max_filter", M, w), max_oracle(M, w))
    }
  }
})

test_that("max_filter keeps its running rule around NaN", {
  M <- matrix(0.5, 3, 3)
  M[1, 1] <- NaN
  expect_true(is.nan(.Call("max_filter", M, 3L)[2, 2]))
  M <- matrix(0.5, 3, 3)
  M[3, 2] <- NaN
  M[1, 3] <- 0.75
  expect_identical(.Call("max_filter", M, 3L)[2, 2], 0.75)
})

test_that("minmax_filter snaps an exact tie to the lower statistic", {
  M <- matrix(c(0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 1), 3, 3)
  expect_identical(.Call("minmax_filter", M, 3L, 0L)[2, 2], 0)
  M[2, 2] <- 0.6
  expect_identical(.Call("minmax_filter", M, 3L, 0L)[2, 2], 1)
})

test_that("the border band keeps the input exactly, NaN included", {
  M <- matrix(seq_len(42) / 7, 6, 7)
  M[1, 3] <- NaN
  M[6, 7] <- NA
  band <- border_band(6, 7, 2)
  for (f in c("median_filter", "max_filter")) expect_identical(.Call(f, M, 5L)[band], M[band])
})

test_that("integer input, dimnames and the argument itself", {
  set.seed(5)
  image <- integer_image(6, 8)
  I <- image$I
  D <- image$D
  out <- .Call("median_filter", I, 3L)
  expect_identical(attributes(out), list(dim = c(6L, 8L)))
  expect_identical(out, unname(.Call("median_filter", D, 3L)))
  expect_identical(.Call("order_filter", I, 3L, 2L), unname(.Call("order_filter", D, 3L, 2L)))
  expect_identical(.Call("max_filter", I, 3L), unname(.Call("max_filter", D, 3L)))
  expect_identical(.Call("minmax_filter", I, 3L, 1L), unname(.Call("minmax_filter", D, 3L, 1L)))
  expect_identical(I, image$copy)
})

# The checks every square-window entry point shares are in test-square-window.R.
test_that("the order and k are checked after the window, with their messages", {
  M <- matrix(runif(30), 3, 10)
  cases <- list(
    list(quote(.Call("order_filter", M, 3L, 0L)), "invalid order"),
    list(quote(.Call("order_filter", M, 3L, 10L)), "invalid order"),
    list(quote(.Call("order_filter", M, 3L, NA_integer_)), "invalid order"),
    list(quote(.Call("order_filter", M, 4L, 0L)), "window must not be bigger than (image) matrix"),
    list(quote(.Call("order_filter", M, 3L, integer(0))), "order must not be empty"),
    list(quote(.Call("minmax_filter", M, 3L, 9L)), "k must lie in 0..w*w-1"),
    list(quote(.Call("minmax_filter", M, 3L, -1L)), "k must lie in 0..w*w-1"),
    list(quote(.Call("minmax_filter", M, 3L, integer(0))), "k must not be empty"))
  for (case in cases) expect_refusal(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("an order given as a double is refused by R's accessor, not converted", {
  M <- matrix(runif(25), 5, 5)
  expect_error(.Call("order_filter", M, 3L, 2), "INTEGER")
  expect_error(.Call("minmax_filter", M, 3L, 1), "INTEGER")
})
