skip_without_r_layer()

kernel <- matrix(c(0, -1, 0, -1, 4, -1, 0.5, -1, 0, 1, 2, 3, 4, 5, 6), 3)

linear_cases <- list(
  list(binomial_filter, list(w = 3), function(m) .Call("binomial_filter2", m, 3L)),
  list(binomial_filter, list(w = 5L), function(m) .Call("binomial_filter2", m, 5L)),
  list(average_filter, list(w = 3), function(m) .Call("average_filter", m, 3L)),
  list(average_filter, list(w = 1), function(m) .Call("average_filter", m, 1L)),
  list(correlate, list(kernel = kernel), function(m) .Call("gen_filter", m, dim(kernel), kernel)),
  list(correlate, list(kernel = matrix(1:3, 3)), function(m) .Call("gen_filter", m, c(3L, 1L), c(1, 2, 3))),
  list(local_variance, list(w = 3), function(m) .Call("local_variance", m, 3L)))

test_that("constant-free linear filters and the local variance equal the native routines", {
  set.seed(21)
  m <- random_matrix(8, 9, "normal")
  ints <- integer_image(7, 8)
  rgb <- test_rgb(7, 8)
  expect_native_cases(linear_cases, m, ints, rgb)
})

test_that("the Sobel magnitude stops at 255 on matrices and at 1 on image values", {
  step <- matrix(rep(c(0, 0, 0, 1, 1, 1), each = 6), 6)  # a vertical edge in 0..1
  for (direction in list(1, "columns", 2, "rows")) {
    native <- .Call("sobel_filter", step, if (direction %in% list(1, "columns")) 1L else 2L)
    expect_identical(sobel_filter(step, direction), native)
    image <- sobel_filter(as_image(step), direction)$grey
    expect_identical(image, pmin(native, 1))
    expect_identical(sobel_filter(step * 255, direction), pmin(native * 255, 255))
  }
  expect_equal(max(.Call("sobel_filter", step, 1L)), 4)
  expect_equal(max(sobel_filter(as_image(step), 1)$grey), 1)
  expect_equal(max(sobel_filter(step * 255, 1)), 255)
  na <- step
  na[3, 3] <- NA
  expect_identical(is.na(sobel_filter(as_image(na), 1)$grey), is.na(.Call("sobel_filter", na, 1L)))
})

test_that("linear filters refuse bad arguments, naming the function and the argument", {
  m <- matrix(runif(30), 5, 6)
  expect_refusals(list(
    list(quote(binomial_filter(m, 2)), "binomial_filter(): `w` must be an odd whole number of at least 1, not 2"),
    list(quote(average_filter(m, 7)),
         "average_filter(): `w` must be an odd whole number of at most 5 (the smaller side of `x`), not 7"),
    list(quote(sobel_filter(m, NA)), "sobel_filter(): `direction` must be 1 (\"columns\") or 2 (\"rows\"), not NA"),
    list(quote(sobel_filter(m, 3)), "sobel_filter(): `direction` must be 1 (\"columns\") or 2 (\"rows\"), not 3"),
    list(quote(correlate(m, c(1, 2, 3))), "correlate(): `kernel` must be a numeric matrix, not a numeric vector of length 3"),
    list(quote(correlate(m, matrix(1, 2, 3))),
         "correlate(): `kernel` must be a matrix with an odd number of rows (at most 5) and of columns (at most 6), not a numeric matrix with 2 rows and 3 columns"),
    list(quote(correlate(m, matrix(1, 7, 1))),
         "correlate(): `kernel` must be a matrix with an odd number of rows (at most 5) and of columns (at most 6), not a numeric matrix with 7 rows and 1 column"),
    list(quote(local_variance(m, 0)), "local_variance(): `w` must be an odd whole number of at least 1, not 0")))
})
