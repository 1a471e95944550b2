# The sinc oracle: taps per output line, rows pass then columns pass.
sinc_taps_ref <- function(p, n, N) {
  if (N == 0) return(list(index = numeric(0), weight = numeric(0)))
  first <- if (N %% 2 == 1) floor(p + 0.5) - N %/% 2 else floor(p) - N %/% 2 + 1
  t <- first + 0:(N - 1)
  e <- (t - p) * pi
  list(index = mirror_index(t, n), weight = ifelse(e == 0, 1, sin(e) / e))
}

sinc_ref <- function(M, size, N) {
  H <- nrow(M)
  W <- ncol(M)
  inter <- matrix(0, H, size[2])
  p <- grid_ref(W, size[2])
  for (k in seq_len(size[2])) {
    tp <- sinc_taps_ref(p[k], W, N)
    for (j in seq_len(H)) {
      s <- 0
      for (m in seq_len(N)) s <- s + tp$weight[m] * M[j, tp$index[m] + 1]
      inter[j, k] <- s
    }
  }
  out <- matrix(0, size[1], size[2])
  q <- grid_ref(H, size[1])
  for (r in seq_len(size[1])) {
    tq <- sinc_taps_ref(q[r], H, N)
    for (k in seq_len(size[2])) {
      s <- 0
      for (m in seq_len(N)) s <- s + tq$weight[m] * inter[tq$index[m] + 1, k]
      out[r, k] <- s
    }
  }
  out
}

test_that("scale_sinc matches the two-pass oracle exactly", {
  set.seed(61)
  for (shape in list(c(5, 6), c(1, 4), c(4, 1), c(7, 3))) for (N in c(1L, 2L, 3L, 4L, 8L, 9L)) {
    M <- random_matrix(shape[1], shape[2], "normal")
    for (size in list(c(9L, 11L), c(3L, 2L), c(1L, 5L))) {
      expect_identical(.Call("scale_sinc", M, size, N), sinc_ref(M, size, N),
                       info = sprintf("%dx%d N=%d to %dx%d", shape[1], shape[2], N, size[1], size[2]))
    }
  }
})

test_that("taps reaching several periods beyond the border fold back", {
  set.seed(64)
  M <- random_matrix(3, 4)
  expect_identical(.Call("scale_sinc", M, c(4L, 5L), 25L), sinc_ref(M, c(4L, 5L), 25L))
  expect_identical(.Call("scale_sinc", matrix(2, 1, 1), c(2L, 3L), 6L), sinc_ref(matrix(2, 1, 1), c(2L, 3L), 6L))
})

test_that("scale_sinc to the source size returns the source up to rounding", {
  set.seed(62)
  M <- random_matrix(6, 7)
  for (N in c(1L, 4L, 7L)) expect_equal(.Call("scale_sinc", M, dim(M), N), M, tolerance = 1e-14)
})

test_that("the kernel is neither windowed nor normalised", {
  v <- 0.75
  half <- .Call("scale_sinc", matrix(v, 1, 2), c(1L, 3L), 2L)  # columns at 0, 0.5, 1
  expect_equal(half[1, 2], 4 * v / pi, tolerance = 1e-15)
  expect_identical(.Call("scale_sinc", matrix(runif(12), 3, 4), c(5L, 6L), 0L), matrix(0, 5, 6))
  # N = 3 at 2.5 reads 2, 3, 4; N = 4 at 2.5 reads 1, 2, 3, 4 (on 6 samples, grid step 0.5).
  reads <- function(N) {
    vapply(0:5, function(col) {
      M <- matrix(0, 1, 6)
      M[1, col + 1] <- NaN
      is.nan(.Call("scale_sinc", M, c(1L, 11L), N)[1, 6])
    }, TRUE)
  }
  expect_identical(which(reads(3L)) - 1L, 2:4)
  expect_identical(which(reads(4L)) - 1L, 1:4)
})

test_that("target sizes of 1 and 0 are defined", {
  set.seed(63)
  M <- random_matrix(4, 5)
  one <- .Call("scale_sinc", M, c(1L, 1L), 3L)
  expect_false(anyNA(one))
  expect_equal(one[1, 1], M[1, 1] + 2 * sin(pi) / pi * (M[2, 1] + M[1, 2]), tolerance = 1e-15)
  expect_identical(dim(.Call("scale_sinc", M, c(0L, 4L), 3L)), c(0L, 4L))
  expect_identical(dim(.Call("scale_sinc", M, c(4L, 0L), 3L)), c(4L, 0L))
  expect_identical(dim(.Call("scale_sinc", matrix(0, 3, 0), c(0L, 2L), 3L)), c(0L, 2L))
})

test_that("scale_sinc refuses arguments it cannot use", {
  M <- random_matrix(3, 4)
  cases <- list(
    list(quote(.Call("scale_sinc", matrix(1:12, 3, 4), c(5L, 6L), 3L)), "image must be a numeric matrix"),
    list(quote(.Call("scale_sinc", M, 5L, 3L)), "target size must have 2 elements"),
    list(quote(.Call("scale_sinc", M, c(5L, -6L), 3L)), "target size must be two non-negative integers"),
    list(quote(.Call("scale_sinc", M, c(5L, 6L), -1L)), "taps must be a non-negative integer"),
    list(quote(.Call("scale_sinc", M, c(5L, 6L), NA_integer_)), "taps must be a non-negative integer"),
    list(quote(.Call("scale_sinc", M, c(5L, 6L), 2147483647L)), "taps must be at most 1048576"),
    list(quote(.Call("scale_sinc", M, c(5L, 6L), integer(0))), "taps must not be empty"),
    list(quote(.Call("scale_sinc", matrix(0, 0, 4), c(5L, 6L), 3L)), "cannot resample an empty matrix"))
  for (case in cases) expect_refusal(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  expect_identical(names(attributes(.Call("scale_sinc", M, c(5L, 6L), 3L))), "dim")
})
