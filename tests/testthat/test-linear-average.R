# average_filter: the running window mean (src/filters/linear/average.cpp).

test_that("average_filter matches its summation order bit for bit", {
  set.seed(11)
  for (shape in linear_shapes) for (kind in c("continuous", "normal", "few")) {
    M <- random_matrix(shape[1], shape[2], kind) * 1e3
    for (w in seq(1, min(shape), by = 2)) {
      info <- sprintf("%dx%d %s w=%d", shape[1], shape[2], kind, w)
      expect_identical(.Call("average_filter", M, as.integer(w)), average_ref(M, w), info = info)
    }
  }
})

test_that("a window as large as the matrix computes only the centre", {
  set.seed(13)
  M <- random_matrix(5, 5)
  out <- .Call("average_filter", M, 5L)
  expect_identical(out[-13], M[-13])
  expect_equal(out[13], mean(M))
})

test_that("average_filter with w = 1 runs its rule down the column", {
  M <- matrix(c(0.1, 0.7, 1e17, 1, 0.3, 0.2), 6, 1)
  out <- .Call("average_filter", M, 1L)
  expect_identical(out, average_ref(M, 1))
  expect_false(identical(out[4], M[4]))
})

test_that("NaN and infinities reach exactly the pixels whose window holds them", {
  M <- matrix(runif(64), 8, 8)
  M[4, 5] <- NaN
  reach <- nan_reach(M, 4, 5)
  expect_identical(is.na(.Call("average_filter", M, 3L)), reach | is.na(M))
  for (bad in c(Inf, -Inf)) {
    M[4, 5] <- bad
    out <- .Call("average_filter", M, 3L)
    expect_identical(out, average_ref(M, 3))
    expect_true(all(out[reach] == bad))
    expect_true(all(is.finite(out[!reach & !is.infinite(M)])))
  }
})

test_that("the running mean restarts after a NaN, bit for bit with its rule", {
  set.seed(18)
  for (rep in 1:5) {
    M <- random_matrix(13, 9, "normal")
    M[sample(length(M), 4)] <- c(NaN, NA, Inf, -Inf)
    for (w in c(1L, 3L, 5L)) expect_identical(.Call("average_filter", M, w), average_ref(M, w))
  }
})

# Integer input and the window checks: test-square-window.R.
