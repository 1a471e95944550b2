spline_coefficients <- function(M, degree) {
  if (degree == 1) M else .Call("bspline_coefficients", M, as.integer(degree))
}

test_that("scale_b reproduces the jittered grid of R's own draws exactly", {
  set.seed(21)
  M <- random_matrix(5, 4, "normal")
  for (degree in 1:4) for (size in list(c(7L, 6L), c(3L, 2L), c(5L, 4L))) {
    C <- spline_coefficients(M, degree)
    set.seed(300 + degree)
    got <- .Call("scale_b", M, C, size, as.integer(degree), 0.8)
    after <- .Random.seed
    set.seed(300 + degree)
    want <- jittered_grid_ref(grid_ref(4, size[2]), grid_ref(5, size[1]), 0.8,
                              function(x, y) spline_value_ref(C, x, y, degree))
    info <- sprintf("degree %d, %dx%d", degree, size[1], size[2])
    expect_identical(got, want, info = info)
    expect_identical(after, .Random.seed, info = info)  # 2 draws per element, no more
  }
})

test_that("scale_b without jitter samples the end-to-end grid", {
  set.seed(22)
  M <- random_matrix(4, 4)
  C <- spline_coefficients(M, 3)
  out <- .Call("scale_b", M, C, c(7L, 7L), 3L, 0)
  pos <- seq(0, 3, by = 0.5)
  want <- outer(pos, pos, Vectorize(function(y, x) spline_value_ref(C, x, y, 3)))
  expect_identical(out, want)
  expect_equal(out[c(1, 3, 5, 7), c(1, 3, 5, 7)], M, tolerance = 1e-12)
})

test_that("scale_b2 damps the draws by its masks and always draws twice per element", {
  set.seed(23)
  M <- random_matrix(4, 5)
  C <- spline_coefficients(M, 3)
  size <- c(6L, 7L)
  row_mask <- matrix(runif(42, 0, 255), 6, 7)
  col_mask <- matrix(runif(42, 0, 255), 6, 7)
  set.seed(5)
  got <- .Call("scale_b2", M, C, size, 3L, 1.5, row_mask, col_mask)
  set.seed(5)
  want <- jittered_grid_ref(grid_ref(5, 7), grid_ref(4, 6), 1.5, function(x, y) spline_value_ref(C, x, y, 3),
                            factor_x = mask_factor(col_mask), factor_y = mask_factor(row_mask))
  expect_identical(got, want)

  zero <- matrix(0, 6, 7)
  full <- matrix(255, 6, 7)
  set.seed(6)
  plain <- .Call("scale_b", M, C, size, 3L, 1.5)
  set.seed(6)
  expect_identical(.Call("scale_b2", M, C, size, 3L, 1.5, zero, zero), plain)
  set.seed(6)
  expected_seed <- seed_after_draws(2 * 42)
  still <- .Call("scale_b2", M, C, size, 3L, 1.5, full, full)
  expect_identical(.Random.seed, expected_seed)
  expect_identical(still, .Call("scale_b", M, C, size, 3L, 0))
})

test_that("scale_b2 reads larger masks at the output element", {
  set.seed(24)
  M <- random_matrix(3, 4)
  C <- spline_coefficients(M, 2)
  big_row <- matrix(runif(8 * 9, 0, 255), 8, 9)
  big_col <- matrix(runif(8 * 9, 0, 255), 8, 9)
  set.seed(7)
  got <- .Call("scale_b2", M, C, c(5L, 6L), 2L, 0.6, big_row, big_col)
  set.seed(7)
  want <- .Call("scale_b2", M, C, c(5L, 6L), 2L, 0.6, big_row[1:5, 1:6], big_col[1:5, 1:6])
  expect_identical(got, want)
})

test_that("scale_bw keeps the canvas and paints positions outside the source 255", {
  set.seed(25)
  M <- random_matrix(5, 7)
  C <- spline_coefficients(M, 3)
  expect_equal(.Call("scale_bw", M, C, 1, 3L, 0), M, tolerance = 1e-12)
  half <- .Call("scale_bw", M, C, 2, 3L, 0)
  outside <- outer(0:4 > 2, 0:6 > 3, `|`)
  expect_true(all(half[outside] == 255))
  expect_equal(half[1:3, 1:4], M[c(1, 3, 5), c(1, 3, 5, 7)], tolerance = 1e-12)

  for (step in c(0.7, 1.3)) {
    set.seed(8)
    got <- .Call("scale_bw", M, C, step, 3L, 0.9)
    set.seed(8)
    want <- jittered_grid_ref((0:6) * step, (0:4) * step, 0.9, function(x, y) {
      if (x >= 0 && x <= 6 && y >= 0 && y <= 4) spline_value_ref(C, x, y, 3) else 255
    })
    expect_identical(got, want, info = sprintf("step %g", step))
  }
})

test_that("scale_phase samples half steps shifted by a quarter, without touching the generator", {
  set.seed(26)
  M <- random_matrix(3, 5)
  for (degree in c(1, 3)) {
    C <- spline_coefficients(M, degree)
    seed <- .Random.seed
    out <- .Call("scale_phase", M, C, as.integer(degree))
    expect_identical(.Random.seed, seed)
    expect_identical(dim(out), c(5L, 9L))
    want <- outer(0.25 + (0:4) / 2, 0.25 + (0:8) / 2,
                  Vectorize(function(y, x) spline_value_ref(C, x, y, degree)))
    expect_identical(out, want)
  }
  # One row: one output row, at position 0.25 (defined, not NaN).
  row <- random_matrix(1, 4)
  out <- .Call("scale_phase", row, spline_coefficients(row, 3), 3L)
  expect_identical(dim(out), c(1L, 7L))
  expect_false(anyNA(out))
})

test_that("a target size of 1 samples position 0 and a size of 0 draws nothing", {
  set.seed(27)
  M <- random_matrix(4, 6)
  C <- spline_coefficients(M, 3)
  one <- .Call("scale_b", M, C, c(1L, 3L), 3L, 0)
  expect_identical(one, matrix(vapply(c(0, 2.5, 5), function(x) spline_value_ref(C, x, 0, 3), 0), 1, 3))
  expect_equal(.Call("scale_b", M, C, c(1L, 1L), 3L, 0)[1, 1], M[1, 1], tolerance = 1e-12)
  seed <- .Random.seed
  for (size in list(c(0L, 5L), c(5L, 0L), c(0L, 0L))) {
    empty <- .Call("scale_b", M, C, size, 3L, 1)
    expect_identical(dim(empty), size)
    expect_identical(.Random.seed, seed)
  }
})

test_that("positions of any size stay defined: NaN, infinite and huge jitter", {
  set.seed(28)
  M <- random_matrix(4, 5)
  C <- spline_coefficients(M, 3)
  expect_true(all(is.nan(.Call("scale_b", M, C, c(3L, 3L), 3L, NaN))))
  expect_true(all(is.nan(.Call("scale_b", M, C, c(3L, 3L), 3L, Inf))))
  # Huge positions sit on a sample: degree 1 returns the mirrored sample itself.
  set.seed(9)
  huge <- .Call("scale_b", M, M, c(6L, 6L), 1L, 1e300)
  expect_true(all(huge %in% M))
  set.seed(9)
  far <- .Call("scale_b", M, C, c(6L, 6L), 3L, 1e6)
  set.seed(9)
  want <- jittered_grid_ref(grid_ref(5, 6), grid_ref(4, 6), 1e6, function(x, y) spline_value_ref(C, x, y, 3))
  expect_identical(far, want)
  for (degree in 2:9) {
    set.seed(10)
    expect_false(anyNA(.Call("scale_b", M, spline_coefficients(M, degree), c(5L, 5L), as.integer(degree), 1e18)))
  }
})

test_that("the spline scalers refuse a bad degree before drawing", {
  M <- random_matrix(3, 3)
  mask <- matrix(0, 3, 3)
  set.seed(29)
  seed <- .Random.seed
  for (degree in list(0L, 10L, -1L, NA_integer_)) {
    expect_refusal(.Call("scale_b", M, M, c(3L, 3L), degree, 1), "Invalid spline degree\n")
    expect_refusal(.Call("scale_bw", M, M, 1, degree, 1), "Invalid spline degree\n")
    expect_refusal(.Call("scale_b2", M, M, c(3L, 3L), degree, 1, mask, mask),
                     "Invalid spline degree\n")
    expect_refusal(.Call("scale_phase", M, M, degree), "Invalid spline degree\n")
  }
  expect_identical(.Random.seed, seed)
})

test_that("the spline scalers refuse arguments they cannot use", {
  M <- random_matrix(3, 4)
  mask <- matrix(0, 5, 6)
  cases <- list(
    list(quote(.Call("scale_b", 1:12, M, c(5L, 6L), 3L, 1)), "M must be a matrix"),
    list(quote(.Call("scale_b", M, M[, 1:3], c(5L, 6L), 3L, 1)), "coefficients must have the dimensions of M"),
    list(quote(.Call("scale_b", M, t(M), c(5L, 6L), 3L, 1)), "coefficients must have the dimensions of M"),
    list(quote(.Call("scale_b", M, matrix(1:12, 3, 4), c(5L, 6L), 3L, 1)), "coefficients must be a numeric matrix"),
    list(quote(.Call("scale_b", M, as.vector(M), c(5L, 6L), 3L, 1)), "coefficients must be a numeric matrix"),
    list(quote(.Call("scale_b", M, M, 5L, 3L, 1)), "target size must have 2 elements"),
    list(quote(.Call("scale_b", M, M, c(5L, -1L), 3L, 1)), "target size must be two non-negative integers"),
    list(quote(.Call("scale_b", M, M, c(NA, 6L), 3L, 1)), "target size must be two non-negative integers"),
    list(quote(.Call("scale_b", M, M, c(5L, 6L), 3L, numeric(0))), "sd must not be empty"),
    list(quote(.Call("scale_b", matrix(0, 0, 4), matrix(0, 0, 4), c(5L, 6L), 3L, 1)),
         "cannot resample an empty matrix"),
    list(quote(.Call("scale_b2", M, M, c(5L, 6L), 3L, 1, mask[, 1:5], mask)),
         "row mask must have at least 5 rows and 6 columns"),
    list(quote(.Call("scale_b2", M, M, c(5L, 6L), 3L, 1, mask, mask[1:4, ])),
         "column mask must have at least 5 rows and 6 columns"),
    list(quote(.Call("scale_b2", M, M, c(5L, 6L), 3L, 1, mask > 0, mask)), "row mask must be a numeric matrix"),
    list(quote(.Call("scale_bw", M, M[1:2, ], 1, 3L, 1)), "coefficients must have the dimensions of M"),
    list(quote(.Call("scale_phase", matrix(0, 0, 3), matrix(0, 0, 3), 3L)), "cannot resample an empty matrix"))
  set.seed(30)
  seed <- .Random.seed
  for (case in cases) expect_refusal(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  expect_identical(.Random.seed, seed)
  expect_error(.Call("scale_b", M, M, c(5, 6), 3L, 1))  # a double size: R's own type refusal
})

test_that("argument 1 serves only for its size", {
  set.seed(32)
  M <- random_matrix(3, 4)
  C <- spline_coefficients(M, 3)
  want <- .Call("scale_b", M, C, c(5L, 6L), 3L, 0)
  expect_identical(.Call("scale_b", matrix(NA_integer_, 3, 4), C, c(5L, 6L), 3L, 0), want)
  expect_identical(.Call("scale_phase", matrix(TRUE, 3, 4), C, 3L), .Call("scale_phase", M, C, 3L))
})

test_that("the results are fresh matrices with only their dim", {
  M <- matrix(runif(12), 3, 4, dimnames = list(letters[1:3], LETTERS[1:4]))
  mask <- matrix(0, 5, 6)
  results <- list(.Call("scale_b", M, M, c(5L, 6L), 1L, 0), .Call("scale_bw", M, M, 1, 1L, 0),
                  .Call("scale_b2", M, M, c(5L, 6L), 1L, 0, mask, mask), .Call("scale_phase", M, M, 1L))
  for (out in results) expect_identical(names(attributes(out)), "dim")
})

test_that("scale_bw with a non-finite or huge step paints everything outside 255", {
  set.seed(31)
  M <- random_matrix(3, 4)
  C <- spline_coefficients(M, 3)
  for (step in c(NaN, Inf, -Inf)) expect_identical(.Call("scale_bw", M, C, step, 3L, 0), matrix(255, 3, 4))
  huge <- .Call("scale_bw", M, C, 1e300, 3L, 0)
  expect_true(all(huge[-1] == 255))
  expect_equal(huge[1, 1], M[1, 1], tolerance = 1e-12)
  mask <- matrix(NaN, 3, 4)
  expect_true(all(is.nan(.Call("scale_b2", M, C, c(3L, 4L), 3L, 1, mask, mask))))
})

# Results of 2^31 - 1 elements, a column and a row of them: 16 GiB each, so
# only where asked for (QUORVEL_BIG_TESTS=1, and run on its own: make test
# runs suites side by side) and where that memory is free.
available_memory <- function() {
  info <- tryCatch(readLines("/proc/meminfo"), error = function(e) character())
  kb <- as.numeric(sub("^MemAvailable:\\s*([0-9]+) kB$", "\\1", grep("^MemAvailable:", info, value = TRUE)))
  if (length(kb) == 1 && !is.na(kb)) kb * 1024 else 0
}

test_that("scale_b gives a result of 2^31 - 1 elements in either orientation", {
  skip_if_not(identical(Sys.getenv("QUORVEL_BIG_TESTS"), "1"), "set QUORVEL_BIG_TESTS=1 to run it")
  n <- 2^31 - 1
  # One result at a time (8 n bytes), the resampler's scratch (at most a
  # sixteenth of it) and room for R itself.
  need <- 8 * n * (1 + 1 / 16) + 4 * 2^30
  skip_if(available_memory() < need, sprintf("needs %.1f GB of free memory", need / 1e9))
  M <- matrix(c(1, 3, 2, 5, 4, 8), 3, 2)
  C <- spline_coefficients(M, 3)
  for (size in list(c(n, 1), c(1, n))) {
    size <- as.integer(size)
    out <- .Call("scale_b", M, C, size, 3L, 0)
    along <- if (size[1] == n) function(k) out[k, 1] else function(k) out[1, k]
    small <- .Call("scale_b", M, C, pmin(size, 2L), 3L, 0)
    info <- sprintf("%d x %d", size[1], size[2])
    expect_identical(dim(out), size, info = info)
    expect_false(anyNA(out), info = info)
    # The ends of the grid fall on the ends of the source line; the first
    # element is the same sum as in the small result.
    expect_identical(along(1), small[1, 1], info = info)
    expect_equal(along(n), small[nrow(small), ncol(small)], tolerance = 1e-9, info = info)
    expect_equal(along(2^30), if (size[1] == n) M[2, 1] else (M[1, 1] + M[1, 2]) / 2, tolerance = 1e-6,
                 info = info)
    rm(out)
    gc()
  }
})
