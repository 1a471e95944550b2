test_that("scale_bicubic reproduces the jittered grid of R's own draws exactly", {
  set.seed(51)
  for (shape in list(c(5, 6), c(1, 5), c(4, 1), c(2, 2))) {
    M <- random_matrix(shape[1], shape[2], "normal")
    for (size in list(c(7L, 9L), c(3L, 4L), c(1L, 2L))) {
      set.seed(400)
      got <- .Call("scale_bicubic", M, size, 0.9)
      after <- .Random.seed
      set.seed(400)
      want <- jittered_grid_ref(grid_ref(shape[2], size[2]), grid_ref(shape[1], size[1]), 0.9,
                                function(x, y) cubic_value_ref(M, x, y))
      info <- sprintf("%dx%d to %dx%d", shape[1], shape[2], size[1], size[2])
      expect_identical(got, want, info = info)
      expect_identical(after, .Random.seed, info = info)
    }
  }
})

test_that("scale_bicubic without jitter interpolates: same size returns the source exactly", {
  set.seed(52)
  M <- random_matrix(6, 5, "normal")
  expect_identical(.Call("scale_bicubic", M, dim(M), 0), M)
  up <- .Call("scale_bicubic", M, c(11L, 9L), 0)
  pos_r <- grid_ref(6, 11)
  pos_c <- grid_ref(5, 9)
  expect_identical(up, outer(pos_r, pos_c, Vectorize(function(y, x) cubic_value_ref(M, x, y))))
  # Half-way between samples the weights are (-1, 9, 9, -1) / 16.
  expect_equal(up[4, 3], sum(c(-1, 9, 9, -1) / 16 * M[1:4, 2]), tolerance = 1e-14)
})

test_that("a constant image stays constant and one row interpolates along the row", {
  set.seed(53)
  expect_equal(.Call("scale_bicubic", matrix(0.3, 4, 5), c(6L, 7L), 2), matrix(0.3, 6, 7), tolerance = 1e-14)
  row <- random_matrix(1, 6)
  out <- .Call("scale_bicubic", row, c(4L, 11L), 0)
  line <- vapply(grid_ref(6, 11), function(x) cubic_value_ref(row, x, 0), 0)
  for (r in 1:4) expect_identical(out[r, ], line)
})

test_that("scale_bicubic2 damps the draws by its masks and always draws twice per element", {
  set.seed(54)
  M <- random_matrix(4, 5)
  size <- c(6L, 8L)
  row_mask <- matrix(runif(48, 0, 255), 6, 8)
  col_mask <- matrix(runif(48, 0, 255), 6, 8)
  set.seed(6)
  got <- .Call("scale_bicubic2", M, size, 1.2, row_mask, col_mask)
  set.seed(6)
  want <- jittered_grid_ref(grid_ref(5, 8), grid_ref(4, 6), 1.2, function(x, y) cubic_value_ref(M, x, y),
                            factor_x = mask_factor(col_mask), factor_y = mask_factor(row_mask))
  expect_identical(got, want)

  zero <- matrix(0, 6, 8)
  full <- matrix(255, 6, 8)
  set.seed(7)
  plain <- .Call("scale_bicubic", M, size, 1.2)
  set.seed(7)
  expect_identical(.Call("scale_bicubic2", M, size, 1.2, zero, zero), plain)
  set.seed(7)
  expected_seed <- seed_after_draws(2 * 48)
  expect_identical(.Call("scale_bicubic2", M, size, 1.2, full, full), .Call("scale_bicubic", M, size, 0))
  expect_identical(.Random.seed, expected_seed)
})

test_that("positions of any size stay defined", {
  set.seed(55)
  M <- random_matrix(4, 5)
  expect_true(all(is.nan(.Call("scale_bicubic", M, c(3L, 3L), NaN))))
  expect_true(all(is.nan(.Call("scale_bicubic", M, c(3L, 3L), Inf))))
  set.seed(8)
  expect_true(all(.Call("scale_bicubic", M, c(5L, 5L), 1e300) %in% M))  # on a sample, mirrored
  set.seed(8)
  far <- .Call("scale_bicubic", M, c(5L, 5L), 1e6)
  set.seed(8)
  expect_identical(far, jittered_grid_ref(grid_ref(5, 5), grid_ref(4, 5), 1e6, function(x, y) cubic_value_ref(M, x, y)))
})

test_that("target sizes of 1 and 0", {
  set.seed(56)
  M <- random_matrix(4, 6)
  expect_identical(.Call("scale_bicubic", M, c(1L, 1L), 0), M[1, 1, drop = FALSE])
  seed <- .Random.seed
  expect_identical(dim(.Call("scale_bicubic", M, c(0L, 3L), 1)), c(0L, 3L))
  expect_identical(dim(.Call("scale_bicubic2", M, c(3L, 0L), 1, matrix(0, 3, 0), matrix(0, 3, 0))), c(3L, 0L))
  expect_identical(.Random.seed, seed)
})

test_that("the bicubic scalers refuse arguments they cannot use", {
  M <- random_matrix(3, 4)
  mask <- matrix(0, 5, 6)
  cases <- list(
    list(quote(.Call("scale_bicubic", matrix(1:12, 3, 4), c(5L, 6L), 1)), "image must be a numeric matrix"),
    list(quote(.Call("scale_bicubic", as.vector(M), c(5L, 6L), 1)), "image must be a numeric matrix"),
    list(quote(.Call("scale_bicubic", M, 5L, 1)), "target size must have 2 elements"),
    list(quote(.Call("scale_bicubic", M, c(-5L, 6L), 1)), "target size must be two non-negative integers"),
    list(quote(.Call("scale_bicubic", matrix(0, 3, 0), c(5L, 6L), 1)), "cannot resample an empty matrix"),
    list(quote(.Call("scale_bicubic", M, c(5L, 6L), numeric(0))), "sd must not be empty"),
    list(quote(.Call("scale_bicubic2", M, c(5L, 6L), 1, mask[1:4, ], mask)),
         "row mask must have at least 5 rows and 6 columns"),
    list(quote(.Call("scale_bicubic2", M, c(5L, 6L), 1, mask, as.vector(mask))), "column mask must be a numeric matrix"))
  set.seed(57)
  seed <- .Random.seed
  for (case in cases) expect_refusal(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  expect_identical(.Random.seed, seed)
  out <- .Call("scale_bicubic", matrix(runif(12), 3, 4, dimnames = list(NULL, letters[1:4])), c(5L, 6L), 0)
  expect_identical(names(attributes(out)), "dim")
})
