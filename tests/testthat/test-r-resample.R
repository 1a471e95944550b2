skip_without_r_layer()

coefficients3 <- function(m) .Call("bspline_coefficients", m, 3L)
mask45 <- matrix(seq(0, 1, length.out = 20), 4, 5)

# R call and native call of every resampler, with and without jitter; the
# native call is run from the same seed.
resample_cases <- list(
  list(quote(bspline_coefficients(x, 5)), function(m, scale) .Call("bspline_coefficients", m, 5L)),
  list(quote(scale_spline(x, c(5, 13))), function(m, scale) .Call("scale_b", m, coefficients3(m), c(5L, 13L), 3L, 0)),
  list(quote(scale_spline(x, 6, degree = 1, sd = 0.4)), function(m, scale) .Call("scale_b", m, m, c(6L, 6L), 1L, 0.4)),
  list(quote(scale_spline(x, c(4, 5), sd = 0.3, row_mask = mask45)),
       function(m, scale) .Call("scale_b2", m, coefficients3(m), c(4L, 5L), 3L, 0.3, mask45 * scale, matrix(0, 4, 5))),
  list(quote(scale_bicubic(x, c(9, 4))), function(m, scale) .Call("scale_bicubic", m, c(9L, 4L), 0)),
  list(quote(scale_bicubic(x, c(4, 5), sd = 0.5, col_mask = mask45)),
       function(m, scale) .Call("scale_bicubic2", m, c(4L, 5L), 0.5, matrix(0, 4, 5), mask45 * scale)),
  list(quote(scale_sinc(x, c(10, 3), taps = 3)), function(m, scale) .Call("scale_sinc", m, c(10L, 3L), 3L)),
  list(quote(phase_grid(x, 2)), function(m, scale) .Call("scale_phase", m, .Call("bspline_coefficients", m, 2L), 2L)))

test_that("the resamplers equal the native routines, every channel from the same draws", {
  set.seed(31)
  for (case in resample_cases) {
    info <- deparse(case[[1]])
    for (x in list(random_matrix(6, 8), test_rgb(6, 8))) {
      scale <- if (is_image(x)) 255 else 1
      set.seed(7)
      got <- eval(case[[1]])
      after <- .Random.seed
      channels <- if (is_image(x)) x[intersect(c("grey", "red", "green", "blue"), names(x))] else list(x)
      for (k in seq_along(channels)) {
        set.seed(7)
        expected <- case[[2]](channels[[k]], scale)
        expect_identical(if (is_image(x)) got[[names(channels)[[k]]]] else got, expected, info = info)
        expect_identical(.Random.seed, after, info = info)
      }
    }
  }
})

test_that("a jittered rgbmap is displaced alike in every channel", {
  set.seed(32)
  g <- random_matrix(8, 8)
  x <- structure(list(red = g, green = g, blue = g, name = ""), class = "rgbmap")
  out <- scale_spline(x, c(7, 9), sd = 0.6)
  expect_identical(out$green, out$red)
  expect_identical(out$blue, out$red)
  set.seed(1)
  a <- rotate_image(x, 0.3, sd = 0.5)
  set.seed(1)
  b <- rotate_image(x, 0.3, sd = 0.5)
  expect_identical(a, b)
  expect_identical(a$blue, a$red)
})

# Rotation and the canvas jitter paint the outside 255 natively; image values
# get 1 there and the native values everywhere else.
fill_cases <- list(
  list(quote(rotate_image(x, pi / 5)), function(m, scale) .Call("rotate", m, coefficients3(m), pi / 5, 3L)),
  list(quote(rotate_image(x, -0.7, degree = 1)), function(m, scale) .Call("rotate", m, m, -0.7, 1L)),
  list(quote(rotate_image(x, 0.4, sd = 0.8, row_mask = 0.5)),
       function(m, scale) .Call("rotate_2", m, coefficients3(m), 0.4, 3L, 0.8, matrix(0.5 * scale, 7, 9), matrix(0, 7, 9))),
  list(quote(rotate_image(x, 0.4, sd = 0.8, ratio = 3)),
       function(m, scale) .Call("rotate_3", m, coefficients3(m), 0.4, 3L, 0.8, matrix(0, 7, 9), matrix(0, 7, 9), 3)),
  list(quote(jitter_spline(x, 1.5, sd = 0)), function(m, scale) .Call("scale_bw", m, coefficients3(m), 1.5, 3L, 0)),
  list(quote(jitter_spline(x, 0.9, degree = 4, sd = 0.7)),
       function(m, scale) .Call("scale_bw", m, .Call("bspline_coefficients", m, 4L), 0.9, 4L, 0.7)))

test_that("outside positions are 255 on matrices and 1 on image values", {
  set.seed(33)
  for (case in fill_cases) {
    info <- deparse(case[[1]])
    x <- random_matrix(7, 9)
    scale <- 1
    set.seed(5)
    got <- eval(case[[1]])
    set.seed(5)
    native <- case[[2]](x, scale)
    expect_identical(got, native, info = info)
    expect_true(any(native == 255), info = info)
    x <- test_rgb(7, 9)
    scale <- 255
    set.seed(5)
    got <- eval(case[[1]])
    for (ch in c("red", "green", "blue")) {
      set.seed(5)
      native <- case[[2]](x[[ch]], scale)
      outside <- native == 255
      expect_true(all(got[[ch]][outside] == 1), info = info)
      expect_identical(got[[ch]][!outside], native[!outside], info = info)
    }
  }
})

test_that("resamplers refuse bad arguments, naming the function and the argument", {
  m <- matrix(runif(30), 5, 6)
  expect_refusals(list(
    list(quote(rotate_image(m, NA)), "rotate_image(): `angle` must be a finite number, not NA"),
    list(quote(rotate_image(m, Inf)), "rotate_image(): `angle` must be a finite number, not Inf"),
    list(quote(rotate_image(m, 1, sd = NA)), "rotate_image(): `sd` must be a finite number of at least 0, not NA"),
    list(quote(rotate_image(m, 1, sd = -1)), "rotate_image(): `sd` must be a finite number of at least 0, not -1"),
    list(quote(rotate_image(m, 1, degree = 0)), "rotate_image(): `degree` must be a whole number between 1 and 9, not 0"),
    list(quote(rotate_image(m, 1, sd = 1, ratio = NA)), "rotate_image(): `ratio` must be NULL or a finite number, not NA"),
    list(quote(rotate_image(m, 1, sd = 1, row_mask = matrix(0, 6, 5))),
         "rotate_image(): `row_mask` must be NULL, a number or a numeric matrix with 5 rows and 6 columns, not a numeric matrix with 6 rows and 5 columns"),
    list(quote(scale_spline(m, 0)),
         "scale_spline(): `size` must be one or two whole numbers of at least 1 (rows, columns), not 0"),
    list(quote(scale_spline(m, c(3, 4, 5))),
         "scale_spline(): `size` must be one or two whole numbers of at least 1 (rows, columns), not a numeric vector of length 3"),
    list(quote(scale_spline(m, 4, degree = 10)), "scale_spline(): `degree` must be a whole number between 1 and 9, not 10"),
    list(quote(scale_bicubic(m, 4, sd = NaN)), "scale_bicubic(): `sd` must be a finite number of at least 0, not NaN"),
    list(quote(scale_bicubic(m, 4, col_mask = "a")),
         "scale_bicubic(): `col_mask` must be NULL, a number or a numeric matrix with 4 rows and 4 columns, not \"a\""),
    list(quote(scale_spline(m, c(5, 6), sd = 1, row_mask = matrix(c(0, NA), 5, 6))),
         "scale_spline(): `row_mask` must not hold missing values"),
    list(quote(scale_sinc(m, 4, taps = 0)), "scale_sinc(): `taps` must be a whole number of at least 1, not 0"),
    list(quote(jitter_spline(m, NA, sd = 1)), "jitter_spline(): `step` must be a finite number greater than 0, not NA"),
    list(quote(jitter_spline(m, 0, sd = 1)), "jitter_spline(): `step` must be a finite number greater than 0, not 0"),
    list(quote(jitter_spline(m, 1)), "argument \"sd\" is missing, with no default"),
    list(quote(bspline_coefficients(m, 1)), "bspline_coefficients(): `degree` must be a whole number between 2 and 9, not 1"),
    list(quote(phase_grid(list(1), 3)),
         "phase_grid(): `x` must be an image value (greymap, rgbmap or indexmap) or a numeric matrix, not a list of length 1")))
})
