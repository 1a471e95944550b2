#' Rotate an image
#'
#' Rotates `x` about its centre by `angle` radians (clockwise as displayed;
#' `angle = 30 * pi / 180` for 30 degrees) on a canvas of its size, by
#' evaluating a B-spline model of `degree`. Positions whose source lies
#' outside the image are white: 1 on image values, 255 (the native fill) on
#' matrices.
#'
#' With `sd > 0` every sampling position is also displaced by two normal draws
#' of standard deviation `sd` pixels; with `ratio` the second draw is scaled by
#' `ratio` and the displacement is turned with the image. `row_mask` and
#' `col_mask` damp the displacement per pixel: on image values 1 cancels it
#' and 0 leaves it whole (0..255 on matrices). [set.seed()] reproduces the
#' distortion, and every channel of an image value is displaced alike. With
#' `sd = 0` nothing is drawn.
#'
#' @inheritParams rescaling
#' @param angle The angle in radians.
#' @param row_mask,col_mask `NULL`, one number, or a matrix (or `greymap`) of
#'   the size of `x` damping the row and the column displacement.
#' @param ratio `NULL`, or the scale of the second (row) displacement relative
#'   to the first, for a displacement that differs along the two axes.
#' @return A value of the kind of `x` (an `indexmap` is expanded first).
#' @examples
#' x <- as_image(matrix(runif(64), 8))
#' rotate_image(x, 30 * pi / 180)
#' set.seed(3)
#' rotate_image(x, pi / 12, sd = 0.5, ratio = 2)
#' @export
rotate_image <- function(x, angle, degree = 3, sd = 0, row_mask = NULL, col_mask = NULL, ratio = NULL) {
  fn <- "rotate_image"
  input <- image_input(x, fn)
  angle <- check_number(angle, fn, "angle")
  degree <- check_whole(degree, fn, "degree", min = 1, max = 9)
  sd <- check_number(sd, fn, "sd", min = 0)
  row_mask <- check_mask(row_mask, input$dim, fn, "row_mask", mask_scale(input))
  col_mask <- check_mask(col_mask, input$dim, fn, "col_mask", mask_scale(input))
  if (!is.null(ratio)) ratio <- check_number(ratio, fn, "ratio", expected = "NULL or a finite number")
  row_mask <- zero_mask(row_mask, input$dim)
  col_mask <- zero_mask(col_mask, input$dim)
  f <- if (sd == 0) {
    function(m) .Call(C_rotate, m, spline_model(m, degree), angle, degree)
  } else if (is.null(ratio)) {
    function(m) .Call(C_rotate_2, m, spline_model(m, degree), angle, degree, sd, row_mask, col_mask)
  } else {
    function(m) .Call(C_rotate_3, m, spline_model(m, degree), angle, degree, sd, row_mask, col_mask, ratio)
  }
  with_fill(input, f, draws = sd > 0)
}
