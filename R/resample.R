# Resampling on a B-spline model, by cubic convolution and by a truncated
# sinc. The jittered resamplers draw from R's generator, so set.seed()
# reproduces a distortion; on image values every channel gets the same draws.

# Degree 1 needs no prefilter: its coefficients are the samples.
spline_model <- function(m, degree) {
  if (degree == 1L) m else .Call(C_bspline_coefficients, m, degree)
}

# Masks are given on the scale of `x`: 0..1 for image values, 0..255 for
# matrices, the scale of the native routines.
mask_scale <- function(input) if (input$image) 255 else 1

zero_mask <- function(mask, dims) if (is.null(mask)) matrix(0, dims[[1]], dims[[2]]) else mask

#' B-spline coefficients
#'
#' The coefficients of the B-spline of `degree` (2 to 9) that interpolates
#' `x`, with mirrored borders: the model the spline resamplers evaluate. They
#' compute it themselves; this is for looking at it or for other uses.
#'
#' @param x An image value or a numeric matrix.
#' @param degree The spline degree, 2 to 9.
#' @return A value of the kind of `x`, holding coefficients instead of
#'   samples (an `indexmap` is expanded first).
#' @examples
#' bspline_coefficients(matrix(runif(20), 4), 3)
#' @export
bspline_coefficients <- function(x, degree = 3) {
  input <- image_input(x, "bspline_coefficients")
  degree <- check_whole(degree, "bspline_coefficients", "degree", min = 2, max = 9)
  with_channels(input, function(m) .Call(C_bspline_coefficients, m, degree))
}

#' Rescale an image
#'
#' Rescale `x` to `size` (rows, columns), the first and last output samples
#' falling on the first and last source samples, by evaluating a B-spline
#' model of `degree` (`scale_spline()`), by cubic convolution
#' (`scale_bicubic()`, Keys' kernel with a = -0.5) or with a truncated,
#' unnormalised sinc of `taps` samples (`scale_sinc()`). `phase_grid()`
#' samples the spline at every half step shifted by a quarter, giving
#' 2 x height - 1 rows and 2 x width - 1 columns. Positions beyond the border
#' are served by mirroring.
#'
#' With `sd > 0` every sampling position is displaced by two normal draws
#' (column first) of standard deviation `sd` pixels, a small random
#' distortion that [set.seed()] reproduces. `row_mask` and `col_mask` damp the
#' row and column displacement per output pixel: on image values a mask
#' value of 1 cancels it and 0 leaves it whole (the native scale 0..255 on
#' matrices). Every channel of an image value is displaced alike.
#'
#' An `indexmap` is expanded through its palette first; other image values
#' keep their class and name. The results are those of the native routines.
#'
#' @param x An image value or a numeric matrix.
#' @param size The output size, c(rows, columns), or one number for both.
#' @param degree The spline degree, 1 (bilinear) to 9.
#' @param sd The standard deviation of the displacement, in source pixels.
#' @param row_mask,col_mask `NULL`, one number, or a matrix (or `greymap`) of
#'   the output size damping the row and the column displacement.
#' @param taps The number of source samples per output sample and axis.
#' @return A value of the kind of `x`.
#' @examples
#' x <- as_image(matrix(runif(64), 8))
#' scale_spline(x, c(12, 16))
#' scale_bicubic(x, 4)
#' scale_sinc(x, 16, taps = 6)
#' phase_grid(x)
#' set.seed(1)
#' a <- scale_spline(x, 10, sd = 0.3)
#' set.seed(1)
#' identical(a, scale_spline(x, 10, sd = 0.3))
#' @name rescaling
NULL

#' @rdname rescaling
#' @export
scale_spline <- function(x, size, degree = 3, sd = 0, row_mask = NULL, col_mask = NULL) {
  fn <- "scale_spline"
  input <- image_input(x, fn)
  size <- check_pair(size, fn, "size")
  degree <- check_whole(degree, fn, "degree", min = 1, max = 9)
  sd <- check_number(sd, fn, "sd", min = 0)
  row_mask <- check_mask(row_mask, size, fn, "row_mask", mask_scale(input))
  col_mask <- check_mask(col_mask, size, fn, "col_mask", mask_scale(input))
  if (is.null(row_mask) && is.null(col_mask)) {
    f <- function(m) .Call(C_scale_b, m, spline_model(m, degree), size, degree, sd)
  } else {
    row_mask <- zero_mask(row_mask, size)
    col_mask <- zero_mask(col_mask, size)
    f <- function(m) .Call(C_scale_b2, m, spline_model(m, degree), size, degree, sd, row_mask, col_mask)
  }
  with_channels(input, f, draws = sd > 0)
}

#' @rdname rescaling
#' @export
scale_bicubic <- function(x, size, sd = 0, row_mask = NULL, col_mask = NULL) {
  fn <- "scale_bicubic"
  input <- image_input(x, fn)
  size <- check_pair(size, fn, "size")
  sd <- check_number(sd, fn, "sd", min = 0)
  row_mask <- check_mask(row_mask, size, fn, "row_mask", mask_scale(input))
  col_mask <- check_mask(col_mask, size, fn, "col_mask", mask_scale(input))
  if (is.null(row_mask) && is.null(col_mask)) {
    f <- function(m) .Call(C_scale_bicubic, m, size, sd)
  } else {
    row_mask <- zero_mask(row_mask, size)
    col_mask <- zero_mask(col_mask, size)
    f <- function(m) .Call(C_scale_bicubic2, m, size, sd, row_mask, col_mask)
  }
  with_channels(input, f, draws = sd > 0)
}

#' @rdname rescaling
#' @export
scale_sinc <- function(x, size, taps = 4) {
  fn <- "scale_sinc"
  input <- image_input(x, fn)
  size <- check_pair(size, fn, "size")
  taps <- check_whole(taps, fn, "taps", min = 1)
  with_channels(input, function(m) .Call(C_scale_sinc, m, size, taps))
}

#' @rdname rescaling
#' @export
phase_grid <- function(x, degree = 3) {
  fn <- "phase_grid"
  input <- image_input(x, fn)
  degree <- check_whole(degree, fn, "degree", min = 1, max = 9)
  with_channels(input, function(m) .Call(C_scale_phase, m, spline_model(m, degree), degree))
}

#' Jitter an image on its own canvas
#'
#' Samples the B-spline model of `x` at positions `step` apart from the top
#' left (a step below 1 enlarges the top-left part, above 1 shrinks the image
#' towards it), each displaced by two normal draws of standard deviation `sd`
#' pixels, on a canvas of the size of `x`. Positions that fall outside the
#' source are white: 1 on image values, 255 (the native fill) on matrices.
#' [set.seed()] reproduces the distortion; every channel is displaced alike.
#'
#' @inheritParams rescaling
#' @param step The distance between sampling positions, in source pixels.
#' @return A value of the kind of `x` (an `indexmap` is expanded first).
#' @examples
#' x <- as_image(matrix(runif(64), 8))
#' set.seed(2)
#' jitter_spline(x, step = 1, sd = 0.5)
#' jitter_spline(matrix(runif(36), 6), step = 1.5, sd = 0)
#' @export
jitter_spline <- function(x, step, degree = 3, sd) {
  fn <- "jitter_spline"
  input <- image_input(x, fn)
  step <- check_number(step, fn, "step", expected = "a finite number greater than 0")
  if (step <= 0) arg_error(fn, "step", "a finite number greater than 0", step)
  degree <- check_whole(degree, fn, "degree", min = 1, max = 9)
  sd <- check_number(sd, fn, "sd", min = 0)
  with_fill(input, function(m) .Call(C_scale_bw, m, spline_model(m, degree), step, degree, sd),
            draws = sd > 0)
}
