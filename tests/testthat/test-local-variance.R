# Plain R transcription of the two-pass variance, in window-table order.
variance_ref <- function(M, w) {
  n <- w * w
  window_reference(M, w, function(win, x) {
    v <- as.vector(win)
    total <- 0
    for (value in v) total <- total + value
    mean <- total / n
    ss <- 0
    for (value in v) ss <- ss + (value - mean)^2
    ss / (n - 1)
  }, band = matrix(0, nrow(M), ncol(M)))
}

test_that("local_variance matches the two-pass formula bit for bit", {
  set.seed(31)
  shapes <- list(c(9, 11), c(11, 9), c(5, 5), c(1, 7), c(7, 1), c(3, 12), c(16, 13), c(41, 8))
  for (shape in shapes) for (kind in c("continuous", "normal", "few", "sorted")) {
    M <- random_matrix(shape[1], shape[2], kind) * 100
    for (w in seq(1, min(shape), by = 2)) {
      info <- sprintf("%dx%d %s w=%d", shape[1], shape[2], kind, w)
      expect_identical(.Call("local_variance", M, as.integer(w)), variance_ref(M, w), info = info)
    }
  }
})

test_that("w = 1 gives NaN everywhere, a constant gives 0 everywhere", {
  M <- matrix(runif(20), 4, 5)
  out <- .Call("local_variance", M, 1L)
  expect_true(all(is.nan(out)))
  expect_identical(dim(out), c(4L, 5L))
  expect_identical(.Call("local_variance", matrix(0.25, 6, 6), 3L), matrix(0, 6, 6))
})

test_that("a window as large as the matrix gives the sample variance at the centre only", {
  set.seed(32)
  M <- random_matrix(5, 5)
  out <- .Call("local_variance", M, 5L)
  expect_equal(out[3, 3], var(as.vector(M)))
  expect_identical(out[-13], rep(0, 24))
})

test_that("eight 0s and one 1 give 1/9", {
  M <- matrix(0, 3, 3)
  M[1, 2] <- 1
  expect_equal(.Call("local_variance", M, 3L)[2, 2], 1 / 9)
})

test_that("NaN spoils the windows that hold it and nothing in the band", {
  M <- matrix(runif(49), 7, 7)
  M[4, 4] <- NaN
  M[1, 7] <- NA
  out <- .Call("local_variance", M, 3L)
  hit <- matrix(FALSE, 7, 7)
  hit[3:5, 3:5] <- TRUE
  hit[2, 6] <- TRUE  # its window reaches the NA in the corner
  expect_identical(is.na(out), hit)
  expect_identical(out[border_band(7, 7, 1)], rep(0, 24))
})

test_that("integer input, dimnames and the argument itself", {
  set.seed(33)
  image <- integer_image(8, 10)
  I <- image$I
  D <- image$D
  out <- .Call("local_variance", I, 5L)
  expect_identical(attributes(out), list(dim = c(8L, 10L)))
  expect_identical(out, .Call("local_variance", D, 5L))
  expect_identical(I, image$copy)
})

# Its checks, those of every square-window entry point, are in test-square-window.R.
