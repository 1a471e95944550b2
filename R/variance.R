#' Local variance
#'
#' The sample variance (divisor `w^2 - 1`) of the `w` x `w` window of every
#' pixel, a measure of local activity; pixels closer than `(w - 1) / 2` to the
#' border get 0, and `w = 1` gives `NaN` everywhere (a variance of one value).
#' An image value gives the variances of each channel as a value of its class
#' (an `indexmap` is expanded first); a matrix gives a numeric matrix. The
#' results are those of the native routine, bit for bit.
#'
#' @inheritParams rank-filters
#' @return A value of the kind of `x`.
#' @examples
#' local_variance(matrix(runif(49), 7), 3)
#' local_variance(as_image(matrix(runif(64), 8)), 5)
#' @export
local_variance <- function(x, w) {
  input <- window_input(x, w, "local_variance")
  with_channels(input, function(m) .Call(C_local_variance, m, input$w))
}
