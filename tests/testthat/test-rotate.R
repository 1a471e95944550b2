# Rotation oracle: base positions in the documented operation order, then the
# displacement `move(j, i, x, y)` (which draws), the range test and the value.
rotate_ref <- function(C, angle, degree, move = function(j, i, x, y) c(x, y)) {
  H <- nrow(C)
  W <- ncol(C)
  co <- cos(angle)
  si <- sin(angle)
  cx <- (W - 1) * 0.5
  cy <- 0.5 * (H - 1)
  X0 <- cx - (co * cx + si * cy)
  Y0 <- cy - (co * cy - cx * si)
  out <- matrix(0, H, W)
  # A position within 16 ulps of the image size outside the range is clamped.
  slack <- 16 * .Machine$double.eps * max(W, H)
  clamp <- function(v, top) if (v < 0 && v >= -slack) 0 else if (v > top && v <= top + slack) top else v
  for (i in 0:(W - 1)) {
    a <- i * co + X0
    b <- Y0 - i * si
    for (j in 0:(H - 1)) {
      p <- move(j, i, j * si + a, j * co + b)
      x <- if (is.na(p[1])) p[1] else clamp(p[1], W - 1)
      y <- if (is.na(p[2])) p[2] else clamp(p[2], H - 1)
      inside <- !is.na(x) && !is.na(y) && x >= 0 && x <= W - 1 && y >= 0 && y <= H - 1
      out[j + 1, i + 1] <- if (inside) spline_value_ref(C, x, y, degree) else 255
    }
  }
  out
}

masked_move <- function(sd, row_mask, col_mask) function(j, i, x, y) {
  d1 <- rnorm(1, 0, sd)
  d2 <- rnorm(1, 0, sd)
  c(x + (1 - col_mask[j + 1, i + 1] / 255) * d1, y + (1 - row_mask[j + 1, i + 1] / 255) * d2)
}

turned_move <- function(sd, row_mask, col_mask, angle, f) function(j, i, x, y) {
  d1 <- rnorm(1, 0, sd)
  d2 <- rnorm(1, 0, sd)
  co <- cos(angle)
  sm <- sin(-angle)
  ex <- d1 * co + (f * sm) * d2
  ey <- (f * co) * d2 - sm * d1
  c(x + (1 - col_mask[j + 1, i + 1] / 255) * ex, y + (1 - row_mask[j + 1, i + 1] / 255) * ey)
}

coefficients3 <- function(M) .Call("bspline_coefficients", M, 3L)

test_that("rotate follows the documented positions, range test and fill", {
  set.seed(41)
  for (shape in list(c(6, 7), c(5, 5), c(1, 4), c(4, 1))) {
    M <- random_matrix(shape[1], shape[2])
    for (degree in c(1, 3)) for (angle in c(0.3, -1.1, pi / 2, 2.5)) {
      C <- if (degree == 1) M else coefficients3(M)
      expect_identical(.Call("rotate", M, C, angle, as.integer(degree)), rotate_ref(C, angle, degree),
                       info = sprintf("%dx%d degree %d angle %g", shape[1], shape[2], degree, angle))
    }
  }
})

test_that("rotate matches the oracle on images of whole and partial groups of rows", {
  # Rows run in groups of four side by side where their taps lie inside, lane
  # by lane near the edges and in the last, overlapping group of a column.
  set.seed(48)
  for (shape in list(c(64, 64), c(23, 30))) {
    M <- random_matrix(shape[1], shape[2])
    for (degree in 1:4) for (angle in c(30 * pi / 180, -2.5)) {
      C <- if (degree == 1) M else .Call("bspline_coefficients", M, degree)
      expect_identical(.Call("rotate", M, C, angle, degree), rotate_ref(C, angle, degree),
                       info = sprintf("%dx%d degree %d angle %g", shape[1], shape[2], degree, angle))
    }
  }
})

test_that("rotate by 0 returns the source; by pi/4 fills the corners", {
  set.seed(42)
  M <- random_matrix(7, 7)
  C <- coefficients3(M)
  expect_equal(.Call("rotate", M, C, 0, 3L), M, tolerance = 1e-12)
  quarter <- .Call("rotate", M, C, pi / 4, 3L)
  expect_identical(quarter[c(1, 7), c(1, 7)], matrix(255, 2, 2))
  expect_equal(quarter[4, 4], M[4, 4], tolerance = 1e-12)
})

test_that("quarter turns are whole permutations of the source", {
  # Exact positions of output (j, i) for cos and sin in {-1, 0, 1}; sizes
  # whose difference is even keep them on whole pixels.
  permuted <- function(M, turns) {
    H <- nrow(M); W <- ncol(M)
    co <- round(cos(turns * pi / 2)); si <- round(sin(turns * pi / 2))
    cx <- (W - 1) / 2; cy <- (H - 1) / 2
    out <- matrix(255, H, W)
    for (i in 0:(W - 1)) for (j in 0:(H - 1)) {
      x <- j * si + i * co + cx - (co * cx + si * cy)
      y <- j * co - i * si + cy - (co * cy - cx * si)
      if (x >= 0 && x <= W - 1 && y >= 0 && y <= H - 1) out[j + 1, i + 1] <- M[y + 1, x + 1]
    }
    out
  }
  set.seed(44)
  for (shape in list(c(9, 9), c(10, 10), c(7, 9), c(10, 8), c(64, 64))) {
    M <- random_matrix(shape[1], shape[2])
    for (degree in c(1L, 3L)) for (turns in 0:4) {
      C <- if (degree == 1L) M else coefficients3(M)
      out <- .Call("rotate", M, C, turns * pi / 2, degree)
      expected <- permuted(M, turns)
      info <- sprintf("%dx%d degree %d, %d quarter turns", shape[1], shape[2], degree, turns)
      expect_identical(out == 255, expected == 255, info = info)
      expect_equal(out, expected, tolerance = 1e-12, info = info)
    }
  }
})

test_that("a quarter turn moves the corners clockwise", {
  set.seed(43)
  M <- random_matrix(4, 4)
  out <- .Call("rotate", M, coefficients3(M), pi / 2, 3L)
  expect_equal(out[1, 1], M[4, 1], tolerance = 1e-12)
  expect_equal(out[1, 4], M[1, 1], tolerance = 1e-12)
})

test_that("rotate_2 and rotate_3 reproduce R's draws exactly, two per element", {
  set.seed(44)
  M <- random_matrix(5, 6)
  C <- coefficients3(M)
  row_mask <- matrix(runif(30, 0, 255), 5, 6)
  col_mask <- matrix(runif(30, 0, 255), 5, 6)
  for (angle in c(0.4, -2)) {
    set.seed(1)
    got <- .Call("rotate_2", M, C, angle, 3L, 0.7, row_mask, col_mask)
    after <- .Random.seed
    set.seed(1)
    expect_identical(got, rotate_ref(C, angle, 3, masked_move(0.7, row_mask, col_mask)))
    expect_identical(after, .Random.seed)
    for (f in c(1, 2.5)) {
      set.seed(2)
      got <- .Call("rotate_3", M, C, angle, 3L, 0.7, row_mask, col_mask, f)
      after <- .Random.seed
      set.seed(2)
      expect_identical(got, rotate_ref(C, angle, 3, turned_move(0.7, row_mask, col_mask, angle, f)))
      expect_identical(after, .Random.seed)
    }
  }
})

test_that("undamped or unjittered rotations equal rotate, and still draw", {
  set.seed(45)
  M <- random_matrix(5, 4)
  C <- coefficients3(M)
  zero <- matrix(0, 5, 4)
  full <- matrix(255, 5, 4)
  plain <- .Call("rotate", M, C, 0.6, 3L)
  expect_identical(.Call("rotate_2", M, C, 0.6, 3L, 0, zero, zero), plain)
  expect_identical(.Call("rotate_3", M, C, 0.6, 3L, 0, zero, zero, 2), plain)
  set.seed(3)
  expected_seed <- seed_after_draws(2 * 20)
  expect_identical(.Call("rotate_2", M, C, 0.6, 3L, 1, full, full), plain)
  expect_identical(.Random.seed, expected_seed)
  set.seed(3)
  expect_identical(.Call("rotate_3", M, C, 0.6, 3L, 1, full, full, 3), plain)
  expect_identical(.Random.seed, expected_seed)
  # Ratio 1 turns the draws: same seed, different displacements from rotate_2.
  set.seed(4)
  two <- .Call("rotate_2", M, C, 0.6, 3L, 1, zero, zero)
  set.seed(4)
  three <- .Call("rotate_3", M, C, 0.6, 3L, 1, zero, zero, 1)
  expect_false(identical(two, three))
})

test_that("non-finite angles, draws and huge jitter fail the range test", {
  set.seed(46)
  M <- random_matrix(4, 5)
  C <- coefficients3(M)
  zero <- matrix(0, 4, 5)
  expect_identical(.Call("rotate", M, C, NaN, 3L), matrix(255, 4, 5))
  expect_identical(.Call("rotate", M, C, Inf, 3L), matrix(255, 4, 5))
  expect_identical(.Call("rotate_2", M, C, 0.2, 3L, NaN, zero, zero), matrix(255, 4, 5))
  expect_identical(.Call("rotate_2", M, C, 0.2, 3L, Inf, zero, zero), matrix(255, 4, 5))
  expect_identical(.Call("rotate_3", M, C, 0.2, 3L, 1, zero, zero, NaN), matrix(255, 4, 5))
  set.seed(5)
  far <- .Call("rotate_2", M, C, 0.2, 3L, 1e300, zero, zero)
  expect_identical(far, matrix(255, 4, 5))
  set.seed(5)
  wide <- .Call("rotate_3", M, C, 0.2, 3L, 1e6, zero, zero, 1e10)
  expect_true(all(wide == 255))
})

test_that("the rotations refuse a bad degree before drawing and bad arguments clearly", {
  M <- random_matrix(3, 4)
  mask <- matrix(0, 3, 4)
  set.seed(47)
  seed <- .Random.seed
  for (degree in list(0L, 10L, NA_integer_)) {
    expect_refusal(.Call("rotate", M, M, 1, degree), "Invalid spline degree\n")
    expect_refusal(.Call("rotate_2", M, M, 1, degree, 1, mask, mask), "Invalid spline degree\n")
    expect_refusal(.Call("rotate_3", M, M, 1, degree, 1, mask, mask, 1), "Invalid spline degree\n")
  }
  cases <- list(
    list(quote(.Call("rotate", as.vector(M), M, 1, 3L)), "M must be a matrix"),
    list(quote(.Call("rotate", M, M[, 1:3], 1, 3L)), "coefficients must have the dimensions of M"),
    list(quote(.Call("rotate", M, matrix(1L, 3, 4), 1, 3L)), "coefficients must be a numeric matrix"),
    list(quote(.Call("rotate", M, M, numeric(0), 3L)), "angle must not be empty"),
    list(quote(.Call("rotate_2", M, M, 1, 3L, 1, mask[-1, ], mask)), "row mask must have at least 3 rows and 4 columns"),
    list(quote(.Call("rotate_2", M, M, 1, 3L, 1, mask, "mask")), "column mask must be a numeric matrix"),
    list(quote(.Call("rotate_3", M, M, 1, 3L, 1, mask, mask, numeric(0))), "ratio must not be empty"))
  for (case in cases) expect_refusal(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  expect_identical(.Random.seed, seed)
})

test_that("rotations of an empty matrix are empty and results carry only dim", {
  empty <- matrix(0, 0, 3)
  expect_identical(dim(.Call("rotate", empty, empty, 1, 3L)), c(0L, 3L))
  M <- matrix(runif(12), 3, 4, dimnames = list(letters[1:3], LETTERS[1:4]))
  expect_identical(names(attributes(.Call("rotate", M, M, 1, 1L))), "dim")
})
