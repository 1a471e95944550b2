coefficients_of <- function(M, degree) .Call("bspline_coefficients", M, as.integer(degree))

# Evaluates the spline of C at integer-grid positions: a same-size scale_b
# without jitter samples exactly (x = k, y = r).
at_samples <- function(M, C, degree) .Call("scale_b", M, C, dim(M), as.integer(degree), 0)

shapes <- list(c(6, 7), c(1, 9), c(9, 1), c(2, 5), c(3, 3), c(1, 1), c(4, 90), c(81, 3))

test_that("bspline_coefficients follows the prefilter operation for operation", {
  set.seed(11)
  for (shape in shapes) for (degree in 2:9) {
    M <- random_matrix(shape[1], shape[2], "normal")
    expect_identical(coefficients_of(M, degree), bspline_ref(M, degree),
                     info = sprintf("%dx%d degree %d", shape[1], shape[2], degree))
  }
})

test_that("the spline of every degree reproduces the samples at integer positions", {
  set.seed(12)
  for (shape in shapes) for (degree in 2:9) {
    M <- random_matrix(shape[1], shape[2])
    expect_equal(at_samples(M, coefficients_of(M, degree), degree), M, tolerance = 1e-10,
                 info = sprintf("%dx%d degree %d", shape[1], shape[2], degree))
  }
})

test_that("degree 1 on the samples is the bilinear blend", {
  set.seed(13)
  M <- random_matrix(4, 5)
  expect_identical(at_samples(M, M, 1), M)
  mid <- .Call("scale_b", M, M, c(7L, 9L), 1L, 0)
  expect_equal(mid[2, 2], mean(M[1:2, 1:2]), tolerance = 1e-15)
  expect_equal(mid[1, 4], (M[1, 2] + M[1, 3]) / 2, tolerance = 1e-15)
})

test_that("a constant image has constant coefficients and a constant spline everywhere", {
  M <- matrix(0.625, 5, 8)
  for (degree in 2:9) {
    C <- coefficients_of(M, degree)
    expect_equal(C, M, tolerance = 1e-13)
    set.seed(degree)
    far <- .Call("scale_b", M, C, c(6L, 6L), as.integer(degree), 7)  # positions well outside
    expect_equal(far, matrix(0.625, 6, 6), tolerance = 1e-12)
  }
})

test_that("the spline matches the B-spline definition at mirrored, jittered positions", {
  set.seed(14)
  M <- random_matrix(5, 6, "normal")
  for (degree in 1:9) {
    C <- if (degree == 1) M else coefficients_of(M, degree)
    set.seed(100 + degree)
    got <- .Call("scale_b", M, C, c(4L, 5L), as.integer(degree), 3)
    set.seed(100 + degree)
    want <- jittered_grid_ref(grid_ref(6, 5), grid_ref(5, 4), 3, function(x, y) spline_value_ref(C, x, y, degree))
    expect_equal(got, want, tolerance = 1e-12, info = sprintf("degree %d", degree))
  }
})

test_that("the taps of a position are the documented sample indices", {
  # A NaN coefficient poisons exactly the outputs whose taps include its column.
  used <- function(degree) {
    vapply(0:7, function(col) {
      C <- matrix(0, 3, 8)
      C[, col + 1] <- NaN
      out <- .Call("scale_b", C, C, c(3L, 15L), as.integer(degree), 0)  # column 7 samples x = 3.5
      is.nan(out[2, 8])
    }, TRUE)
  }
  expect_identical(which(used(2)) - 1L, 3:5)
  expect_identical(which(used(3)) - 1L, 2:5)
})

test_that("bspline_coefficients refuses a degree outside 2 to 9", {
  M <- random_matrix(3, 3)
  for (degree in c(1L, 10L, 0L, -3L, NA_integer_))
    expect_refusal(coefficients_of(M, degree), "Invalid spline degree\n")
})

test_that("bspline_coefficients refuses what is not a double matrix", {
  expect_refusal(coefficients_of(matrix(1:6, 2, 3), 3), "image must be a numeric matrix")
  expect_refusal(coefficients_of(runif(6), 3), "image must be a numeric matrix")
  expect_refusal(.Call("bspline_coefficients", matrix(0, 2, 2), integer(0)),
                   "degree must not be empty")
  expect_error(.Call("bspline_coefficients", matrix(0, 2, 2), 3))
})

test_that("bspline_coefficients returns a fresh matrix with only its dim", {
  M <- matrix(runif(12), 3, 4, dimnames = list(letters[1:3], LETTERS[1:4]))
  copy <- M + 0
  C <- coefficients_of(M, 3)
  expect_identical(attributes(C), list(dim = c(3L, 4L)))
  expect_identical(M, copy)
  expect_identical(dim(coefficients_of(matrix(0, 0, 4), 3)), c(0L, 4L))
})
