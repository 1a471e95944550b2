# Rank filters over square windows. They hold no intensity constants, so on
# image values they run on the samples as they are.

#' Rank filters
#'
#' Replace every pixel by a rank statistic of the `w` x `w` window centred on
#' it: the median, the `k`-th smallest value, the maximum, or (`minmax_filter`)
#' whichever of the `k`-th smallest and `k`-th largest value is nearer to the
#' pixel itself, which sharpens edges. `multistage_median()` takes medians
#' over the lines through the centre instead of the whole window, which keeps
#' thin lines and fine detail. Pixels closer than `(w - 1) / 2` to the border
#' keep their values. Missing values sort after every number.
#'
#' An image value is filtered channel by channel (an `indexmap` is expanded
#' through its palette first) and keeps its class, name and other elements; a
#' numeric or integer matrix gives a numeric matrix. The results are those of
#' the native routines, bit for bit.
#'
#' @param x An image value or a numeric matrix.
#' @param w The window size: an odd whole number, at least 1 and at most the
#'   smaller side of `x`.
#' @param k `order_filter()`: the order, 1 (minimum) to `w^2` (maximum).
#'   `minmax_filter()`: the rank counted from either end, 0 (minimum and
#'   maximum) to `w^2 - 1`.
#' @param form `multistage_median()`: `0` or `"lines"` for the median of the
#'   medians of the horizontal, vertical and both diagonal lines; `1` or
#'   `"windows"` for that of the cross and the diagonal cross.
#' @return A value of the kind of `x`.
#' @examples
#' x <- as_image(matrix(runif(64), 8))
#' median_filter(x, 3)
#' m <- matrix(runif(49), 7)
#' order_filter(m, 3, 1)       # the minimum of every 3 x 3 window
#' max_filter(m, 3)
#' minmax_filter(m, 3, 0)
#' multistage_median(m, 5, "lines")
#' @name rank-filters
NULL

#' @rdname rank-filters
#' @export
median_filter <- function(x, w) {
  input <- window_input(x, w, "median_filter")
  with_channels(input, function(m) .Call(C_median_filter, m, input$w))
}

#' @rdname rank-filters
#' @export
order_filter <- function(x, w, k) {
  input <- window_input(x, w, "order_filter")
  k <- check_whole(k, "order_filter", "k", min = 1, max = input$w^2)
  with_channels(input, function(m) .Call(C_order_filter, m, input$w, k))
}

#' @rdname rank-filters
#' @export
max_filter <- function(x, w) {
  input <- window_input(x, w, "max_filter")
  with_channels(input, function(m) .Call(C_max_filter, m, input$w))
}

#' @rdname rank-filters
#' @export
minmax_filter <- function(x, w, k) {
  input <- window_input(x, w, "minmax_filter")
  k <- check_whole(k, "minmax_filter", "k", min = 0, max = input$w^2 - 1)
  with_channels(input, function(m) .Call(C_minmax_filter, m, input$w, k))
}

#' @rdname rank-filters
#' @export
multistage_median <- function(x, w, form) {
  input <- window_input(x, w, "multistage_median")
  form <- check_choice(form, "multistage_median", "form", c(lines = 0L, windows = 1L))
  with_channels(input, function(m) .Call(C_m_median_filter, m, input$w, form))
}
