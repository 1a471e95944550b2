# Linear filters. Only the Sobel magnitude holds an intensity constant (its
# limit of 255); the others run on image samples as they are.

#' Linear filters
#'
#' `binomial_filter()` smooths with binomial weights over a `w` x `w` window
#' (1 2 1 / 2 4 2 / 1 2 1 over 16 for `w = 3`); `average_filter()` takes the
#' window mean; `correlate()` the sum of the window weighted by `kernel`, not
#' mirrored (a correlation); pixels closer to the border than half the window
#' keep their values. `sobel_filter()` gives the magnitude of the Sobel
#' gradient in one direction, 0 on the outer rows and columns.
#'
#' An image value is filtered channel by channel (an `indexmap` is expanded
#' first) and keeps its class and name; a numeric or integer matrix gives a
#' numeric matrix. The native Sobel magnitude stops at 255, the top of 0..255
#' data; on image values it stops at 1, the top of their scale. Everything
#' else equals the native routines bit for bit.
#'
#' @param x An image value or a numeric matrix.
#' @param w The window size: an odd whole number, at least 1 and at most the
#'   smaller side of `x`.
#' @param direction `1` for the difference across columns (right minus left,
#'   which finds vertical edges), `2` for the difference across rows (top
#'   minus bottom, horizontal edges).
#' @param kernel A numeric matrix of weights with an odd number of rows and
#'   of columns, no larger than `x`; `kernel[i, j]` weights the pixel `i`
#'   rows below and `j` columns right of the window's top-left corner.
#' @return A value of the kind of `x`.
#' @examples
#' x <- as_image(matrix(runif(64), 8))
#' binomial_filter(x, 3)
#' average_filter(x, 3)
#' sobel_filter(x, 1)
#' correlate(matrix(runif(36), 6), matrix(c(0, -1, 0, -1, 4, -1, 0, -1, 0), 3))
#' @name linear-filters
NULL

#' @rdname linear-filters
#' @export
binomial_filter <- function(x, w) {
  input <- window_input(x, w, "binomial_filter")
  with_channels(input, function(m) .Call(C_binomial_filter2, m, input$w))
}

#' @rdname linear-filters
#' @export
average_filter <- function(x, w) {
  input <- window_input(x, w, "average_filter")
  with_channels(input, function(m) .Call(C_average_filter, m, input$w))
}

#' @rdname linear-filters
#' @export
sobel_filter <- function(x, direction) {
  input <- image_input(x, "sobel_filter")
  direction <- check_choice(direction, "sobel_filter", "direction", c(columns = 1L, rows = 2L))
  limit <- if (input$image) 1 else 255
  with_channels(input, function(m) {
    g <- .Call(C_sobel_filter, m, direction)
    if (limit < 255) g[!is.na(g) & g > limit] <- limit
    g
  })
}

#' @rdname linear-filters
#' @export
correlate <- function(x, kernel) {
  input <- image_input(x, "correlate")
  if (!is.matrix(kernel) || !(is.double(kernel) || is.integer(kernel)))
    arg_error("correlate", "kernel", "a numeric matrix", kernel)
  size <- dim(kernel)
  if (any(size %% 2L != 1L) || any(size > input$dim))
    arg_error("correlate", "kernel", sprintf(
      "a matrix with an odd number of rows (at most %d) and of columns (at most %d)",
      input$dim[[1]], input$dim[[2]]), kernel)
  kernel <- as_double_matrix(kernel)
  with_channels(input, function(m) .Call(C_gen_filter, m, size, kernel))
}
