# The entry points that share the square-window frame: one table of the checks
# they share (order and messages), of the coercion of integer and logical
# input, of the fresh result, and of the border band each copies or zeroes.
square_window_calls <- list(
  median_filter = list(call = function(M, w) .Call("median_filter", M, w), band = "copied"),
  order_filter = list(call = function(M, w) .Call("order_filter", M, w, 1L), band = "copied"),
  max_filter = list(call = function(M, w) .Call("max_filter", M, w), band = "copied"),
  minmax_filter = list(call = function(M, w) .Call("minmax_filter", M, w, 0L), band = "copied"),
  m_median_filter = list(call = function(M, w) .Call("m_median_filter", M, w, 0L), band = "copied"),
  binomial_filter2 = list(call = function(M, w) .Call("binomial_filter2", M, w), band = "copied"),
  average_filter = list(call = function(M, w) .Call("average_filter", M, w), band = "copied"),
  local_variance = list(call = function(M, w) .Call("local_variance", M, w), band = "zeroed"))

test_that("every square-window entry point checks in the documented order with the same messages", {
  M <- matrix(runif(30), 3, 10)
  wide <- matrix(runif(30), 10, 3)
  cases <- list(
    list(1:9, 3L, "M must be a matrix"),
    list(1:9, 3, "M must be a matrix"),
    list(M, 3, "window size must be integer value"),
    list(M, factor(3), "window size must be integer value"),
    list(M, integer(0), "window size must not be empty"),
    list(M, NA_integer_, "window size must not be NA"),
    list(M, 5L, "window must not be bigger than (image) matrix"),
    list(wide, 5L, "window must not be bigger than (image) matrix"),
    list(M, 4L, "window must not be bigger than (image) matrix"),
    list(M, 2L, "only odd window size allowed"),
    list(M, 0L, "only odd window size allowed"),
    list(M, -1L, "window size must be at least 1"),
    list(M, -3L, "window size must be at least 1"),
    list(matrix("a", 3, 3), 1L, "M must be a numeric matrix"),
    list(matrix(list(1), 3, 3), 1L, "M must be a numeric matrix"))
  for (name in names(square_window_calls)) for (case in cases)
    expect_refusal(square_window_calls[[name]]$call(case[[1]], case[[2]]), case[[3]],
                   info = paste(name, deparse(case[[1]])[1], deparse(case[[2]])))
})

test_that("every square-window entry point coerces integer and logical input into a copy", {
  set.seed(51)
  image <- integer_image(7, 9)
  L <- matrix(runif(63) > 0.5, 7, 9)
  for (name in names(square_window_calls)) {
    f <- square_window_calls[[name]]$call
    out <- f(image$I, 3L)
    expect_identical(attributes(out), list(dim = c(7L, 9L)), info = name)
    expect_identical(out, f(image$D, 3L), info = name)
    expect_identical(f(L, 3L), f(L + 0, 3L), info = name)
    expect_identical(image$I, image$copy, info = name)
  }
})

test_that("every square-window entry point copies or zeroes the border band, NaN included", {
  set.seed(52)
  M <- random_matrix(9, 8, "normal")
  M[1, 3] <- NaN
  M[9, 8] <- NA
  M[5, 1] <- Inf
  for (w in c(3L, 5L)) {
    band <- border_band(9, 8, (w - 1) %/% 2)
    for (name in names(square_window_calls)) {
      out <- square_window_calls[[name]]$call(M, w)
      expected <- if (square_window_calls[[name]]$band == "copied") M[band] else rep(0, sum(band))
      expect_identical(out[band], expected, info = paste(name, w))
    }
  }
})
